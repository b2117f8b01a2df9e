#pragma once
// The USB devices present on the PC and the serial ports they provide, as the
// device setup of the system lists them, and the restart of a USB device.
//
// Each listed entry carries what the port search matches on: a class name, a
// hardware id, a friendly name and an instance id. A USB device is listed
// once as itself (class "USB") and once more for each serial port it
// provides (class "Ports"); both carry the device's hardware id, so only the
// class name tells the port from the device.
//
//   class name     "USB" for the device, "Ports" for a serial port
//   hardware id    "USB\VID_1CBE&PID_0002&REV_0100": vendor, product and
//                  release of the device, upper-case hexadecimal
//   friendly name  the device's product text ("USB Device" when it has none);
//                  for a port followed by " (<port name>)", e.g.
//                  "Controller (ttyACM0)"
//   instance id    "USB\VID_1CBE&PID_0002\<unit>" for the device,
//                  "USB\VID_1CBE&PID_0002&MI_00\<unit>" for a port (MI: the
//                  number of the device's interface that provides the port);
//                  <unit> is the device's serial number, else its bus
//                  position
//
// List order: devices in the order of their bus positions, then ports in the
// order of their names, numbers within names compared by value (ttyACM2
// before ttyACM10).
//
// Linux: devices are the entries of <sysfs>/bus/usb/devices that hold an
// idVendor file; ports are the entries of <sysfs>/class/tty whose "device"
// link leads into such a device (<port>/device/.. or <port>/device/../..).
// The sysfs root is TEVO_SYSFS_ROOT (default /sys) and the device root
// TEVO_DEV_ROOT (default /dev), so that tests can build a tree of their own.
//
// Thread rules: List, Restart and PortDevicePath may be called from any
// thread, also at the same time.

#include <memory>
#include <string>
#include <vector>

namespace tevo {

enum UsbDeviceResult : int {
  USB_OK = 0,
  USB_NOT_FOUND = -1,      // the device list, a device file or the device node is missing
  USB_DENIED = -2,         // no permission (a restart needs rights on the device)
  USB_BUSY = -3,           // the device is in use and cannot be restarted now
  USB_NOT_SUPPORTED = -4,  // the device does not take the restart request
  USB_SYSTEM = -5,         // any other failure of the system
};

struct UsbDevice {
  std::string className;
  std::string hardwareId;
  std::string friendlyName;
  std::string instanceId;
  // Where the system keeps the USB device (the device itself for a port);
  // used by Restart only. Linux: the device's sysfs folder.
  std::string location;
};

class IUsbDevices {
 public:
  virtual ~IUsbDevices() = default;

  // Replaces *devices with the present devices and ports, in list order.
  // USB_OK, or the reason the list cannot be read (*devices is then empty).
  virtual int List(std::vector<UsbDevice>* devices) = 0;

  // Restarts the USB device of `device` (a device or one of its ports) so
  // that the system sets it up again; returns when the request is done.
  // USB_OK, or why it was refused. Linux: a USB reset of the device node
  // <dev>/bus/usb/<busnum>/<devnum>; where that is refused, the device is
  // unauthorised and authorised again through its sysfs "authorized" file.
  virtual int Restart(const UsbDevice& device) = 0;

  // The path that opens the serial port named `portName` (the text inside
  // the parentheses of its friendly name). Linux: <dev root>/<port name>.
  virtual std::string PortDevicePath(const std::string& portName) const = 0;
};

class CUsbDevices {
 public:
  static constexpr const char kSysfsRootVariable[] = "TEVO_SYSFS_ROOT";
  static constexpr const char kDevRootVariable[] = "TEVO_DEV_ROOT";

  // The system's devices, looked for under the given roots.
  static std::unique_ptr<IUsbDevices> Open(const std::string& sysfsRoot, const std::string& devRoot);
  // The system's devices under TEVO_SYSFS_ROOT and TEVO_DEV_ROOT (an unset
  // or empty variable gives the default root).
  static std::unique_ptr<IUsbDevices> FromEnvironment();

  // The platform's rule for a serial port name as it stands in parentheses
  // at the end of a friendly name. Linux: a tty name, "tty" followed by at
  // least one more character, 4 to 16 characters in all, ASCII letters and
  // digits only ("ttyACM0", "ttyUSB12").
  static bool IsPortName(const std::string& name);
};

}  // namespace tevo
