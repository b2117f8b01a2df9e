/*
 * Implements the USB discovery behind the serial link. FindUsbPorts filters the system's device
 * list into the port table. ProbeUsbPorts opens each table port in turn on slot 1, writes the
 * identity probe and records the SerialNo and ClientId from the reply. OpenUsbController picks the
 * entry whose ClientId matches, opens it, restarts the USB device when opening fails and starts
 * the presence watcher. The table, portCount_ and selected_ are shared by these calls, so a client
 * count, or an open of a controller not already open, closes the link and re-probes before using
 * them.
 */
#include "server/transport/UsbPortFinder.h"

#include <chrono>
#include <utility>
#include <vector>

namespace tevo {
namespace {

// Texts are compared without regard to case by lower-casing ASCII letters.
std::string Lower(std::string text) {
  // Only ASCII A to Z change; every other byte passes through as it is.
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  }
  return text;
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// A search text as the fixed 40-character buffer it is formatted into holds it.
std::string SearchText(const std::string& text) { return Lower(text.substr(0, 39)); }

// Byte 0 is the lowest: bytes 01 00 00 00 give 1, bytes 00 01 00 00 give 256.
uint32_t LittleEndian32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

}  // namespace

CUsbPortFinder::CUsbPortFinder(CSerialPort& serial, std::unique_ptr<IUsbDevices> devices)
    : CUsbPortFinder(serial, std::move(devices), Timing{}) {}

CUsbPortFinder::CUsbPortFinder(CSerialPort& serial, std::unique_ptr<IUsbDevices> devices, Timing timing)
    : serial_(serial),
      devices_(std::move(devices)),
      timing_(timing),
      watcher_(serial, *devices_, timing.presencePeriod) {}

CUsbPortFinder::~CUsbPortFinder() { watcher_.Stop(); }

// Every entry returns to empty names and ClientId and SerialNo 0, so a port that is not probed
// again cannot keep an old ClientId.
void CUsbPortFinder::ClearTable() {
  table_.fill(PortEntry{});
  portCount_ = 0;
}

const CUsbPortFinder::PortEntry& CUsbPortFinder::Entry(int i) const {
  static const PortEntry kNone;
  return i >= 0 && i < kPortTableSize ? table_[size_t(i)] : kNone;
}

int CUsbPortFinder::FindUsbPorts(const std::string& vendorText, const std::string& productText) {
  // The count is reset before the list is read, so a failed search reports no ports, although
  // entries written earlier stay in table_.
  portCount_ = 0;
  std::vector<UsbDevice> devices;
  if (devices_->List(&devices) != USB_OK) return 0;
  const std::string vendor = SearchText(vendorText);
  const std::string product = SearchText(productText);
  int result = 0;
  for (const UsbDevice& device : devices) {
    if (!Contains(Lower(device.className), "ports")) continue;
    const std::string hardwareId = Lower(device.hardwareId);
    if (!Contains(hardwareId, vendor) || !Contains(hardwareId, product)) continue;
    // The table is full: a further port is ignored and the search goes on.
    if (portCount_ >= kPortTableSize) continue;
    const std::string& name = device.friendlyName;
    // rfind takes the last "(", so in "Serial (x) (ttyACM0)" the port text starts after the second
    // one.
    const size_t open = name.rfind('(');
    // Ports stored before this one stay counted, but the result 0 makes ProbeUsbPorts return
    // without probing them.
    if (open == std::string::npos) return 0;
    PortEntry& entry = table_[size_t(portCount_)];
    entry.friendlyName = name;
    std::string port = name.substr(open + 1);
    while (!port.empty() && port.back() == ')') port.pop_back();
    if (!CUsbDevices::IsPortName(port)) return 0;
    entry.devicePath = devices_->PortDevicePath(port);
    ++portCount_;
    result = 1;
  }
  return result;
}

int CUsbPortFinder::ProbeUsbPorts() {
  // A watcher left running by a link closed under it (the channel closes
  // slot 1 directly) would close the probe's port when its device goes.
  watcher_.Stop();
  ClearTable();
  if (FindUsbPorts(kVendorText, kProductText) == 0) return 0;
  for (int i = 0; i < portCount_; ++i) {
    PortEntry& entry = table_[size_t(i)];
    // A port that will not open is skipped, keeping ClientId 0 from ClearTable.
    if (serial_.UT_Open(entry.devicePath) != 1) continue;
    serial_.UT_InitCommDevice(1);
    serial_.UT_Write(kIdentifyProbe.data(), int(kIdentifyProbe.size()), true);
    // Bytes of the reply that did not arrive read as 0.
    uint8_t reply[2000] = {};
    // Example: bytes 14..17 = 02 00 00 00 give ClientId 2; a 12-byte reply leaves bytes 12..17 at
    // zero, so ClientId reads 0.
    if (ReceiveIdentity(reply, int(sizeof reply)) >= 1) {
      entry.serialNo = LittleEndian32(reply + kSerialNoOffset);
      entry.clientId = int32_t(LittleEndian32(reply + kClientIdOffset));
    } else {
      entry.clientId = 0;
    }
    // Closing each port before the next open keeps slot 1 free and leaves it closed at the end.
    serial_.UT_Close(1);
  }
  return 1;
}

int CUsbPortFinder::ReceiveIdentity(uint8_t* reply, int capacity) {
  // What arrives within the reply time counts. The reading ends early once
  // the identity fields are in, so a controller that answers at once costs
  // no more than its answer.
  const auto deadline = std::chrono::steady_clock::now() + timing_.probeReply;
  int received = 0;
  for (;;) {
    const int n = serial_.UT_Read(reply + received, capacity - received);
    // A failing read after some bytes still returns the count, so a partial reply is used; the
    // failure code is returned only when nothing arrived.
    if (n < 0) return received > 0 ? received : n;
    received += n;
    if (received >= kIdentityEnd) return received;
    // ceil rounds a leftover 0.3 ms up to 1 ms, so the last fraction of the reply time is still
    // waited for rather than ending the read early.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return received;
    serial_.UT_WaitReadable(int(left.count()));
  }
}

int CUsbPortFinder::OpenPortByIndex(int i) {
  const std::string path = i >= 0 && i < kPortTableSize ? table_[size_t(i)].devicePath : std::string();
  if (serial_.UT_Open(path) != 1) {
    serial_.UT_InitCommDevice(1);  // records why the port is unusable
    return 2;
  }
  // Opened but not configured gives 1, which OpenUsbController treats as failure without trying a
  // restart.
  return serial_.UT_InitCommDevice(1) == 1 ? 0 : 1;
}

int CUsbPortFinder::RestartUsbDevice(const std::string& className, const std::string& instanceText) {
  std::vector<UsbDevice> devices;
  if (devices_->List(&devices) != USB_OK) return 0;
  const std::string wanted = Lower(className);
  // failure keeps the last non-OK code, while every matching device is still restarted.
  int failure = 0;
  for (const UsbDevice& device : devices) {
    if (Lower(device.className) != wanted) continue;
    if (!Contains(device.instanceId, instanceText)) continue;
    const int result = devices_->Restart(device);
    if (result != USB_OK) failure = result;
  }
  return failure != 0 ? 1 : 0;
}

int CUsbPortFinder::ClosePort(int nID) {
  watcher_.Stop();
  selected_ = 0;
  if (serial_.UT_IsOpen(1) != 1) return 1;
  // nID is passed on to UT_Close, while the open check always looks at slot 1.
  return serial_.UT_Close(nID);
}

int CUsbPortFinder::OpenUsbController(uint32_t target, uint32_t /*baud*/) {
  const int32_t id = int32_t(target);
  if (serial_.UT_IsOpen(1) == 1) {
    // An open port whose selected entry already has the wanted ClientId is kept without probing,
    // and its watcher keeps running.
    if (id == table_[size_t(selected_)].clientId) return 1;
    ClosePort(1);
  }
  ProbeUsbPorts();
  int index = 0;
  // With no port in the table, index stays 0, so entry 0, emptied by ClearTable, is tried.
  if (portCount_ > 0) {
    index = -1;
    for (int i = 0; i < portCount_; ++i) {
      if (table_[size_t(i)].clientId == id) {
        index = i;
        break;
      }
    }
    if (index < 0) return -1;
  }
  int r = OpenPortByIndex(index);
  // Only result 2 (opening failed) leads to restarts. A failed restart ends with -1 at once;
  // otherwise at most kRestartAttempts (4) restart-and-reopen rounds run.
  for (int attempt = 1; r == 2; ++attempt) {
    if (RestartUsbDevice(kRestartClass, kRestartInstanceText) != 0) return -1;
    r = OpenPortByIndex(index);
    // A port that this last attempt opened stays open.
    if (attempt == kRestartAttempts) return -1;
  }
  if (r != 0) return -1;
  portInUse_ = table_[size_t(index)].friendlyName;
  selected_ = index;
  watcher_.Start(portInUse_);
  return 1;
}

int CUsbPortFinder::Usb_GetClientCount(int32_t* count) {
  int32_t found = 0;
  // Probing uses slot 1, so an open link is closed first and must be opened again afterwards.
  if (serial_.UT_IsOpen(1) == 1) ClosePort(1);
  if (ProbeUsbPorts() == 1) found = portCount_;
  if (count) *count = found;
  return 1;
}

int CUsbPortFinder::Usb_GetClientByIndex(int32_t index, uint32_t* serial, int32_t* id) {
  if (serial) *serial = 0;
  if (id) *id = -1;
  // Reads the table of the last probe; nothing is probed here.
  if (index < 0 || index >= portCount_) return -1;
  if (serial) *serial = table_[size_t(index)].serialNo;
  if (id) *id = table_[size_t(index)].clientId;
  return 1;
}

int CUsbPortFinder::Usb_ListClients(int32_t* count, uint32_t* pairs, int capacityPairs) {
  if (count) *count = 0;
  // ClientId 1 is fixed; when a link is already open, whichever controller it holds counts as the
  // one listed.
  if (serial_.UT_IsOpen(1) != 1 && OpenUsbController(1, CSerialPort::kBaudRate) != 1) return 0;
  if (count) *count = 1;
  if (pairs && capacityPairs >= 1) pairs[0] = kListedSerial;
  return 0;
}

}  // namespace tevo
