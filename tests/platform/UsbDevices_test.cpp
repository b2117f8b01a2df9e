// The USB device listing on a sysfs tree built by the test, the port name
// rule, and the device restart (reset node, then the authorisation switch).

#include "platform/UsbDevices.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/transport/UsbFixtureTree.h"

namespace tevo {
namespace {

namespace fs = std::filesystem;
using test::CUsbFixtureTree;

struct Expected {
  const char* className;
  const char* hardwareId;
  const char* friendlyName;
  const char* instanceId;
};

void ExpectList(const std::vector<UsbDevice>& got, const std::vector<Expected>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE("entry " + std::to_string(i));
    EXPECT_EQ(got[i].className, want[i].className);
    EXPECT_EQ(got[i].hardwareId, want[i].hardwareId);
    EXPECT_EQ(got[i].friendlyName, want[i].friendlyName);
    EXPECT_EQ(got[i].instanceId, want[i].instanceId);
  }
}

TEST(UsbDevicesTest, ListsDevicesThenTheirPortsInOrder) {
  CUsbFixtureTree tree;
  CUsbFixtureTree::Device card;
  card.productText = "Laser Card";
  card.serial = "A1";
  const std::string cardFolder = tree.AddPort("ttyACM10", "", card);
  CUsbFixtureTree::Device bare;  // no product text, no serial number, lower-case hex
  bare.revision = "01a0";
  bare.productText = "";
  tree.AddPort("ttyACM2", "", bare);
  CUsbFixtureTree::Device receiver;
  receiver.vendor = "046d";
  receiver.product = "c52b";
  receiver.revision = "1201";
  receiver.productText = "Receiver";
  tree.AddDevice(receiver);
  // A USB-serial adapter: its port sits below the interface.
  const std::string adapter = tree.AddDevice(CUsbFixtureTree::Device{"0403", "6001", "0600", "FT232R", ""});
  fs::create_directories(adapter + "/1-4:1.0/ttyUSB0");
  CUsbFixtureTree::Write(adapter + "/1-4:1.0/bInterfaceNumber", "01");
  fs::create_directories(tree.Sys() + "/class/tty/ttyUSB0");
  fs::create_directory_symlink("../../../devices/pci0000:00/0000:00:14.0/usb1/1-4/1-4:1.0/ttyUSB0",
                               tree.Sys() + "/class/tty/ttyUSB0/device");
  // Terminals that are not on a USB device: a platform serial port, and one
  // with no device at all.
  fs::create_directories(tree.Sys() + "/devices/platform/serial8250");
  fs::create_directories(tree.Sys() + "/class/tty/ttyS0");
  fs::create_directory_symlink("../../../devices/platform/serial8250", tree.Sys() + "/class/tty/ttyS0/device");
  fs::create_directories(tree.Sys() + "/class/tty/tty1");

  std::vector<UsbDevice> devices(3);  // whatever was there is replaced
  ASSERT_EQ(tree.Devices()->List(&devices), USB_OK);
  ExpectList(devices, {
      {"USB", "USB\\VID_1CBE&PID_0002&REV_0100", "Laser Card", "USB\\VID_1CBE&PID_0002\\A1"},
      {"USB", "USB\\VID_1CBE&PID_0002&REV_01A0", "USB Device", "USB\\VID_1CBE&PID_0002\\1-2"},
      {"USB", "USB\\VID_046D&PID_C52B&REV_1201", "Receiver", "USB\\VID_046D&PID_C52B\\1-3"},
      {"USB", "USB\\VID_0403&PID_6001&REV_0600", "FT232R", "USB\\VID_0403&PID_6001\\1-4"},
      {"Ports", "USB\\VID_1CBE&PID_0002&REV_01A0", "USB Device (ttyACM2)", "USB\\VID_1CBE&PID_0002&MI_00\\1-2"},
      {"Ports", "USB\\VID_1CBE&PID_0002&REV_0100", "Laser Card (ttyACM10)", "USB\\VID_1CBE&PID_0002&MI_00\\A1"},
      {"Ports", "USB\\VID_0403&PID_6001&REV_0600", "FT232R (ttyUSB0)", "USB\\VID_0403&PID_6001&MI_01\\1-4"},
  });
  // A port is located at its USB device, which is what a restart acts on.
  EXPECT_EQ(devices[5].location, fs::canonical(cardFolder).string());
  EXPECT_EQ(devices[0].location, devices[5].location);
  EXPECT_EQ(devices[6].location, fs::canonical(adapter).string());
}

TEST(UsbDevicesTest, ListWithoutTerminalsFailsAndWithoutUsbBusFindsPortsOnly) {
  std::vector<UsbDevice> devices(2);
  EXPECT_EQ(CUsbDevices::Open("/nonexistent-sysfs", "/dev")->List(&devices), USB_NOT_FOUND);
  EXPECT_TRUE(devices.empty());

  CUsbFixtureTree tree;
  tree.AddPort("ttyACM0", "");
  fs::remove_all(tree.Sys() + "/bus");
  ASSERT_EQ(tree.Devices()->List(&devices), USB_OK);
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0].className, "Ports");
}

TEST(UsbDevicesTest, PortNameRule) {
  const struct {
    const char* name;
    bool ok;
  } cases[] = {
      {"ttyACM0", true},           {"ttyUSB12", true},          {"ttyS", true},
      {"ttyUSB1234567890", true},  // 16 characters
      {"ttyUSB12345678901", false},  // 17
      {"tty", false},              {"", false},                 {"COM12", false},
      {"TTYACM0", false},          {"ttyACM-0", false},         {"tty ACM0", false},
      {"ttyACM0)", false},         {"rfcomm0", false},
  };
  for (const auto& c : cases) EXPECT_EQ(CUsbDevices::IsPortName(c.name), c.ok) << c.name;
}

TEST(UsbDevicesTest, RootsComeFromTheEnvironment) {
  CUsbFixtureTree tree;
  tree.AddPort("ttyACM0", "");
  EXPECT_EQ(CUsbDevices::Open(tree.Sys(), "/x/dev")->PortDevicePath("ttyACM0"), "/x/dev/ttyACM0");

  ::setenv(CUsbDevices::kSysfsRootVariable, tree.Sys().c_str(), 1);
  ::setenv(CUsbDevices::kDevRootVariable, tree.Dev().c_str(), 1);
  auto moved = CUsbDevices::FromEnvironment();
  std::vector<UsbDevice> devices;
  EXPECT_EQ(moved->List(&devices), USB_OK);
  EXPECT_EQ(devices.size(), 2u);
  EXPECT_EQ(moved->PortDevicePath("ttyACM0"), tree.Dev() + "/ttyACM0");

  ::setenv(CUsbDevices::kDevRootVariable, "", 1);  // empty counts as unset
  ::unsetenv(CUsbDevices::kSysfsRootVariable);
  EXPECT_EQ(CUsbDevices::FromEnvironment()->PortDevicePath("ttyACM0"), "/dev/ttyACM0");
  ::unsetenv(CUsbDevices::kDevRootVariable);
}

// The reset node of the fixture is a plain file, which refuses the reset
// request; the restart then goes through the authorisation switch.
TEST(UsbDevicesTest, RestartFallsBackToTheAuthorisationSwitch) {
  enum Node { kNoNode, kPlainNode };
  enum Switch { kNoSwitch, kSwitch };
  const struct {
    Node node;
    Switch authorisation;
    int result;
  } cases[] = {
      {kNoNode, kSwitch, USB_OK},
      {kPlainNode, kSwitch, USB_OK},
      {kPlainNode, kNoSwitch, USB_NOT_SUPPORTED},
      {kNoNode, kNoSwitch, USB_NOT_FOUND},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "node " << c.node << " switch " << c.authorisation);
    CUsbFixtureTree tree;
    const std::string folder = tree.AddPort("ttyACM0", "");
    if (c.node == kPlainNode) {
      fs::create_directories(tree.Dev() + "/bus/usb/001");
      CUsbFixtureTree::Write(tree.Dev() + "/bus/usb/001/002", "");  // busnum 1, devnum 2
    }
    // The switch as a pipe, so that the test sees both writes in order.
    fs::remove(folder + "/authorized");
    int pipe = -1;
    if (c.authorisation == kSwitch) {
      ASSERT_EQ(::mkfifo((folder + "/authorized").c_str(), 0600), 0);
      pipe = ::open((folder + "/authorized").c_str(), O_RDWR | O_NONBLOCK);
      ASSERT_GE(pipe, 0);
    }
    auto devices = tree.Devices();
    std::vector<UsbDevice> list;
    ASSERT_EQ(devices->List(&list), USB_OK);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(devices->Restart(list[1]), c.result);
    if (pipe >= 0) {
      char written[8] = {};
      EXPECT_EQ(::read(pipe, written, sizeof written), 2);
      EXPECT_STREQ(written, "01");  // off, then on again
      ::close(pipe);
    }
  }
  EXPECT_EQ(CUsbDevices::Open("/nonexistent", "/dev")->Restart(UsbDevice{}), USB_NOT_FOUND);
}

}  // namespace
}  // namespace tevo
