// USB devices and their serial ports on Linux, read from sysfs, and the
// restart of a USB device by a USB reset (usbfs) or the sysfs authorisation
// switch.

#include "platform/UsbDevices.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tevo {
namespace {

// The one place where errno becomes a USB device result.
int ResultFromErrno(int err) {
  switch (err) {
    case ENOENT:
    case ENOTDIR:
    case ENODEV:
    case ENXIO:
      return USB_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
      return USB_DENIED;
    case EBUSY:
    case EAGAIN:
      return USB_BUSY;
    case ENOTTY:
    case EINVAL:
    case EOPNOTSUPP:
      return USB_NOT_SUPPORTED;
    default:
      return USB_SYSTEM;
  }
}

// The first line of a small sysfs file without its line end; empty when the
// file cannot be read.
std::string ReadAttribute(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  char text[256];
  ssize_t n;
  do {
    n = ::read(fd, text, sizeof text - 1);
  } while (n < 0 && errno == EINTR);
  ::close(fd);
  if (n <= 0) return {};
  std::string value(text, size_t(n));
  const size_t end = value.find_first_of("\r\n");
  if (end != std::string::npos) value.resize(end);
  while (!value.empty() && value.back() == ' ') value.pop_back();
  return value;
}

// Writes `text` to an existing sysfs file. USB_OK or the reason it failed.
int WriteAttribute(const std::string& path, const char* text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return ResultFromErrno(errno);
  const size_t length = std::strlen(text);
  ssize_t n;
  do {
    n = ::write(fd, text, length);
  } while (n < 0 && errno == EINTR);
  const int err = errno;
  ::close(fd);
  if (n < 0) return ResultFromErrno(err);
  return size_t(n) == length ? USB_OK : USB_SYSTEM;
}

bool Exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// Names in a folder, without "." and "..". False when the folder cannot be
// read, with *err set.
bool FolderNames(const std::string& folder, std::vector<std::string>* names, int* err) {
  names->clear();
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) {
    *err = errno;
    return false;
  }
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names->push_back(name);
  }
  ::closedir(dir);
  return true;
}

// Names compared with runs of digits taken by value: ttyACM2 < ttyACM10,
// 1-1.2 < 1-1.10.
bool NaturalLess(const std::string& a, const std::string& b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    const bool da = a[i] >= '0' && a[i] <= '9';
    const bool db = b[j] >= '0' && b[j] <= '9';
    if (da && db) {
      size_t ei = i, ej = j;
      while (ei < a.size() && a[ei] >= '0' && a[ei] <= '9') ++ei;
      while (ej < b.size() && b[ej] >= '0' && b[ej] <= '9') ++ej;
      // Leading zeros do not count; then more digits means a larger number.
      size_t si = i, sj = j;
      while (si + 1 < ei && a[si] == '0') ++si;
      while (sj + 1 < ej && b[sj] == '0') ++sj;
      if (ei - si != ej - sj) return ei - si < ej - sj;
      const int c = a.compare(si, ei - si, b, sj, ej - sj);
      if (c != 0) return c < 0;
      i = ei;
      j = ej;
    } else {
      if (a[i] != b[j]) return a[i] < b[j];
      ++i;
      ++j;
    }
  }
  return a.size() - i < b.size() - j;
}

std::string Upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  }
  return text;
}

std::string Canonical(const std::string& path) {
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved)) return resolved;
  return path;
}

std::string LastName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// What a USB device folder tells about the device.
struct DeviceFacts {
  std::string vidPid;  // "VID_1CBE&PID_0002"
  std::string revision;
  std::string product;
  std::string unit;    // serial number, else the bus position
};

// False when `folder` is not a USB device (no idVendor).
bool ReadDeviceFacts(const std::string& folder, DeviceFacts* facts) {
  const std::string vendor = ReadAttribute(folder + "/idVendor");
  if (vendor.empty()) return false;
  facts->vidPid = "VID_" + Upper(vendor) + "&PID_" + Upper(ReadAttribute(folder + "/idProduct"));
  facts->revision = Upper(ReadAttribute(folder + "/bcdDevice"));
  facts->product = ReadAttribute(folder + "/product");
  if (facts->product.empty()) facts->product = "USB Device";
  facts->unit = ReadAttribute(folder + "/serial");
  if (facts->unit.empty()) facts->unit = LastName(Canonical(folder));
  return true;
}

std::string HardwareId(const DeviceFacts& facts) {
  return "USB\\" + facts.vidPid + "&REV_" + facts.revision;
}

class CSysfsUsbDevices final : public IUsbDevices {
 public:
  CSysfsUsbDevices(std::string sysfsRoot, std::string devRoot)
      : sysfsRoot_(std::move(sysfsRoot)), devRoot_(std::move(devRoot)) {}

  int List(std::vector<UsbDevice>* devices) override {
    devices->clear();
    std::vector<UsbDevice> out;
    std::vector<std::string> names;
    int err = 0;

    // The devices. A PC without a USB bus has no such folder: no devices.
    const std::string bus = sysfsRoot_ + "/bus/usb/devices";
    if (FolderNames(bus, &names, &err)) {
      std::sort(names.begin(), names.end(), NaturalLess);
      for (const std::string& name : names) {
        const std::string folder = bus + "/" + name;
        DeviceFacts facts;
        if (!ReadDeviceFacts(folder, &facts)) continue;  // an interface, not a device
        UsbDevice d;
        d.className = "USB";
        d.hardwareId = HardwareId(facts);
        d.friendlyName = facts.product;
        d.instanceId = "USB\\" + facts.vidPid + "\\" + facts.unit;
        d.location = Canonical(folder);
        out.push_back(std::move(d));
      }
    } else if (err != ENOENT) {
      return ResultFromErrno(err);
    }

    // The serial ports: every tty has an entry here, and the ones on a USB
    // device lead to it through their "device" link.
    const std::string ttys = sysfsRoot_ + "/class/tty";
    if (!FolderNames(ttys, &names, &err)) return ResultFromErrno(err);
    std::sort(names.begin(), names.end(), NaturalLess);
    for (const std::string& name : names) {
      const std::string device = ttys + "/" + name + "/device";
      // An ACM port's device is the USB interface; a USB-serial adapter's
      // port sits one level below its interface.
      std::string interface = device;
      std::string usbDevice = device + "/..";
      DeviceFacts facts;
      if (!ReadDeviceFacts(usbDevice, &facts)) {
        interface = device + "/..";
        usbDevice = device + "/../..";
        if (!ReadDeviceFacts(usbDevice, &facts)) continue;  // not on a USB device
      }
      std::string mi;
      const std::string number = ReadAttribute(interface + "/bInterfaceNumber");
      if (!number.empty()) mi = "&MI_" + Upper(number);
      UsbDevice d;
      d.className = "Ports";
      d.hardwareId = HardwareId(facts);
      d.friendlyName = facts.product + " (" + name + ")";
      d.instanceId = "USB\\" + facts.vidPid + mi + "\\" + facts.unit;
      d.location = Canonical(usbDevice);
      out.push_back(std::move(d));
    }
    *devices = std::move(out);
    return USB_OK;
  }

  int Restart(const UsbDevice& device) override {
    if (device.location.empty()) return USB_NOT_FOUND;
    const int reset = Reset(device.location);
    if (reset == USB_OK) return USB_OK;
    // The device node could not be used (no rights, no usbfs): take the
    // device off and on again through its authorisation switch.
    const std::string authorized = device.location + "/authorized";
    if (!Exists(authorized)) return reset;
    const int off = WriteAttribute(authorized, "0");
    if (off != USB_OK) return off;
    return WriteAttribute(authorized, "1");
  }

  std::string PortDevicePath(const std::string& portName) const override {
    return devRoot_ + "/" + portName;
  }

 private:
  // A USB port reset of the device through its usbfs node; the kernel sets
  // the device up again before the call returns.
  int Reset(const std::string& location) const {
    const std::string busText = ReadAttribute(location + "/busnum");
    const std::string devText = ReadAttribute(location + "/devnum");
    if (busText.empty() || devText.empty()) return USB_NOT_FOUND;
    char node[64];
    std::snprintf(node, sizeof node, "/bus/usb/%03d/%03d", std::atoi(busText.c_str()),
                  std::atoi(devText.c_str()));
    const int fd = ::open((devRoot_ + node).c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return ResultFromErrno(errno);
    int result;
    do {
      result = ::ioctl(fd, USBDEVFS_RESET, 0);
    } while (result < 0 && errno == EINTR);
    const int err = errno;
    ::close(fd);
    return result < 0 ? ResultFromErrno(err) : USB_OK;
  }

  const std::string sysfsRoot_;
  const std::string devRoot_;
};

std::string RootFrom(const char* variable, const char* fallback) {
  const char* value = std::getenv(variable);
  return value && *value ? value : fallback;
}

}  // namespace

std::unique_ptr<IUsbDevices> CUsbDevices::Open(const std::string& sysfsRoot, const std::string& devRoot) {
  return std::make_unique<CSysfsUsbDevices>(sysfsRoot, devRoot);
}

std::unique_ptr<IUsbDevices> CUsbDevices::FromEnvironment() {
  return Open(RootFrom(kSysfsRootVariable, "/sys"), RootFrom(kDevRootVariable, "/dev"));
}

bool CUsbDevices::IsPortName(const std::string& name) {
  if (name.size() < 4 || name.size() > 16 || name.compare(0, 3, "tty") != 0) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  });
}

}  // namespace tevo
