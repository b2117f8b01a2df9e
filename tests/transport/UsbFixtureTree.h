#pragma once
// A throw-away sysfs and /dev tree with USB serial devices in it, laid out as
// Linux lays them out, for the USB device listing and the port finder:
//
//   sys/devices/pci0000:00/0000:00:14.0/usb1/1-<n>/          the USB device
//       idVendor idProduct bcdDevice product serial busnum devnum authorized
//   sys/devices/.../1-<n>/1-<n>:1.0/bInterfaceNumber         its interface
//   sys/bus/usb/devices/1-<n>, 1-<n>:1.0                     links to both
//   sys/class/tty/<port>/device -> ../../../devices/.../1-<n>:1.0
//   dev/<port> -> the pseudo-terminal of a simulated controller (optional)
//
// Header-only so that test folders share it without a library of their own.

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "platform/UsbDevices.h"

namespace tevo::test {

class CUsbFixtureTree {
 public:
  struct Device {
    std::string vendor = "1cbe";  // as the kernel prints them: lower-case hex
    std::string product = "0002";
    std::string revision = "0100";
    std::string productText = "USB Serial Device";  // empty: no product file
    std::string serial;                             // empty: no serial file
  };

  CUsbFixtureTree() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tevo-usb-XXXXXX").string();
    if (::mkdtemp(pattern.data())) root_ = pattern;
    std::filesystem::create_directories(Sys() + "/class/tty");
    std::filesystem::create_directories(Sys() + "/bus/usb/devices");
    std::filesystem::create_directories(Dev());
  }
  ~CUsbFixtureTree() {
    std::error_code ignored;
    if (!root_.empty()) std::filesystem::remove_all(root_, ignored);
  }
  CUsbFixtureTree(const CUsbFixtureTree&) = delete;
  CUsbFixtureTree& operator=(const CUsbFixtureTree&) = delete;

  std::string Root() const { return root_; }
  std::string Sys() const { return root_ + "/sys"; }
  std::string Dev() const { return root_ + "/dev"; }
  std::unique_ptr<IUsbDevices> Devices() const { return CUsbDevices::Open(Sys(), Dev()); }

  // Adds a USB device at the next bus position with one serial port,
  // `port`, whose device node links to `nodeTarget` (none when empty).
  // Returns the device's folder.
  std::string AddPort(const std::string& port, const std::string& nodeTarget, const Device& device) {
    const std::string folder = AddDevice(device);
    const std::string position = std::filesystem::path(folder).filename().string();
    const std::string interface = folder + "/" + position + ":1.0";
    std::filesystem::create_directories(interface);
    Write(interface + "/bInterfaceNumber", "00");
    std::filesystem::create_directory_symlink(Relative(interface, Sys() + "/bus/usb/devices"),
                                              Sys() + "/bus/usb/devices/" + position + ":1.0");
    const std::string tty = Sys() + "/class/tty/" + port;
    std::filesystem::create_directories(tty);
    std::filesystem::create_directory_symlink(Relative(interface, tty), tty + "/device");
    if (!nodeTarget.empty()) LinkNode(port, nodeTarget);
    return folder;
  }
  std::string AddPort(const std::string& port, const std::string& nodeTarget) {
    return AddPort(port, nodeTarget, Device{});
  }

  // Adds a USB device without a serial port. Returns its folder.
  std::string AddDevice(const Device& device) {
    const int n = ++devices_;
    const std::string position = "1-" + std::to_string(n);
    const std::string folder = Sys() + "/devices/pci0000:00/0000:00:14.0/usb1/" + position;
    std::filesystem::create_directories(folder);
    Write(folder + "/idVendor", device.vendor);
    Write(folder + "/idProduct", device.product);
    Write(folder + "/bcdDevice", device.revision);
    if (!device.productText.empty()) Write(folder + "/product", device.productText);
    if (!device.serial.empty()) Write(folder + "/serial", device.serial);
    Write(folder + "/busnum", "1");
    Write(folder + "/devnum", std::to_string(n + 1));
    Write(folder + "/authorized", "1");
    std::filesystem::create_directory_symlink(Relative(folder, Sys() + "/bus/usb/devices"),
                                              Sys() + "/bus/usb/devices/" + position);
    return folder;
  }

  // The port's sysfs entry goes, as when its device is unplugged.
  void RemovePort(const std::string& port) {
    std::filesystem::remove_all(Sys() + "/class/tty/" + port);
  }
  void LinkNode(const std::string& port, const std::string& target) {
    std::filesystem::remove(Dev() + "/" + port);
    std::filesystem::create_symlink(target, Dev() + "/" + port);
  }

  static void Write(const std::string& path, const std::string& text) {
    std::ofstream(path) << text << "\n";
  }
  static std::string ReadLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
  }

 private:
  static std::string Relative(const std::string& target, const std::string& from) {
    return std::filesystem::relative(target, from).string();
  }

  std::string root_;
  int devices_ = 0;
};

}  // namespace tevo::test
