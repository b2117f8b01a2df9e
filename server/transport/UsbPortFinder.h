#pragma once
// The USB side of the serial transport: finds the virtual serial ports of the
// controller card (USB vendor 1CBE, product 0002), asks each which controller
// answers on it (the identity probe), opens the port of the controller the
// link asks for, restarts the USB device when its port cannot be opened, and
// watches while the port is open that the device stays plugged in. It works
// on the link's one serial port, whose slot 1 carries the link.
//
// Matching rules (portable; the system only lists devices):
//   - class name, lower-cased, contains "ports";
//   - hardware id, lower-cased, contains the lower-cased vendor and product
//     texts ("VID_1CBE", "PID_0002");
//   - the friendly name holds a "(" (the last one starts the port name); a
//     matching port without one ends the search with result 0;
//   - the text after that "(", trailing ")" removed, is a port name by the
//     platform's rule (CUsbDevices::IsPortName; on Linux a tty name); any
//     other text ends the search with result 0, and the ports found before
//     it stay in the table;
//   - the device path is the platform's path of that port name.
// The table holds 8 ports; further matching ports are ignored (not stored,
// not checked, not counted).
//
// Thread rules: every operation runs on the thread that drives the link
// (the one holding the board lock). The presence watcher runs on a thread of
// its own and touches only slot 1's close (see CUsbPresenceWatcher).
// Results are the controller transports' signed codes given per operation;
// nothing is logged.

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/UsbDevices.h"
#include "server/transport/SerialPort.h"
#include "server/transport/UsbControllers.h"
#include "server/transport/UsbPresenceWatcher.h"

namespace tevo {

class CUsbPortFinder final : public IUsbControllers {
 public:
  static constexpr int kPortTableSize = 8;
  static constexpr const char kVendorText[] = "VID_1CBE";
  static constexpr const char kProductText[] = "PID_0002";
  static constexpr const char kRestartClass[] = "Ports";
  static constexpr const char kRestartInstanceText[] = "USB\\VID_1CBE&PID_0002";
  // Restarts tried when the controller's port cannot be opened.
  static constexpr int kRestartAttempts = 4;
  // Value reported in place of a SerialNo by Usb_ListClients.
  static constexpr uint32_t kListedSerial = 0x12345678;
  // The identity probe: a link frame with the one-byte payload 0xEB.
  static constexpr std::array<uint8_t, 8> kIdentifyProbe = {0x00, 0x00, 0x00, 0x01,
                                                            0x01, 0x10, 0xEB, 0x03};

  // Where the identity reply carries SerialNo and ClientId (little-endian).
  static constexpr int kSerialNoOffset = 10;
  static constexpr int kClientIdOffset = 14;
  static constexpr int kIdentityEnd = 18;

  struct Timing {
    // Time the controller has after the probe is written to put its reply
    // into the input queue (the probe stops waiting once bytes 10..17 are in).
    std::chrono::milliseconds probeReply{20};
    // Pause between two presence checks while the port is open.
    std::chrono::milliseconds presencePeriod{500};
  };

  struct PortEntry {
    std::string friendlyName;  // as the system shows it, ending "(<port name>)"
    std::string devicePath;    // what opens the port
    int32_t clientId = 0;      // as the identity probe reported them; 0 when
    uint32_t serialNo = 0;     // the port was not probed or did not answer
  };

  // `serial` is the link's serial port and must outlive the finder.
  CUsbPortFinder(CSerialPort& serial, std::unique_ptr<IUsbDevices> devices);
  CUsbPortFinder(CSerialPort& serial, std::unique_ptr<IUsbDevices> devices, Timing timing);
  // Stops the watcher; the port itself is left as it is (ClosePort closes it).
  ~CUsbPortFinder() override;
  CUsbPortFinder(const CUsbPortFinder&) = delete;
  CUsbPortFinder& operator=(const CUsbPortFinder&) = delete;

  // Searches the present devices for ports matching the rules above and
  // fills the table from entry 0. 1: at least one port found and no bad port
  // met; 0: otherwise (also when the device list cannot be read).
  int FindUsbPorts(const std::string& vendorText, const std::string& productText);

  // Empties the table, finds the controller's ports and probes each in table
  // order: opens it, writes the identity probe, reads what arrives within the
  // reply time (until bytes 10..17 are in), takes SerialNo (bytes 10..13) and
  // ClientId (bytes 14..17, both little-endian) from it, and closes it. A port that cannot be opened or gives no
  // reply keeps ClientId 0. Leaves slot 1 closed. The result of FindUsbPorts.
  int ProbeUsbPorts();

  // Opens entry i's port as slot 1 and configures it. 0: opened and
  // configured; 1: opened but not configured; 2: opening failed.
  int OpenPortByIndex(int i);

  // Restarts every present device of the class `className` (compared without
  // regard to case) whose instance id contains `instanceText` (case-sensitive).
  // 0: all restarted, or none found, or the list cannot be read; 1: a restart
  // failed.
  int RestartUsbDevice(const std::string& className, const std::string& instanceText);

  // Stops the presence watcher, clears the selected index and closes slot 1.
  // 1 when slot 1 held nothing, else the result of UT_Close(nID).
  int ClosePort(int nID);

  // IUsbControllers.
  // 1: the port of the controller with ClientId `target` is open and watched
  // (at once when it already was); -1: not found or not opened. `baud` is not
  // used: the port always runs at 115200.
  int OpenUsbController(uint32_t target, uint32_t baud) override;
  // Closes an open USB link, probes, and sets *count to the ports found
  // (0 when the search result was 0). Always 1.
  int Usb_GetClientCount(int32_t* count) override;
  // 0-based. 1 with the entry's SerialNo and ClientId; -1 out of range
  // (serial 0, id -1).
  int Usb_GetClientByIndex(int32_t index, uint32_t* serial, int32_t* id) override;
  // Opens the controller with ClientId 1 when no USB link is open; then one
  // controller is listed, with the fixed kListedSerial (pairs[1] is not
  // written). *count 0 when the link cannot be opened. Always 0.
  int Usb_ListClients(int32_t* count, uint32_t* pairs, int capacityPairs) override;
  void ClosePort() override { ClosePort(1); }

  // For diagnostics and tests (link thread).
  int PortCount() const { return portCount_; }
  // Entry i of the table; an empty entry for an index outside it.
  const PortEntry& Entry(int i) const;
  int SelectedIndex() const { return selected_; }
  bool Watching() const { return watcher_.Watching(); }
  // The friendly name of the port in use (empty before the first open).
  const std::string& PortInUse() const { return portInUse_; }

 private:
  void ClearTable();
  // Reads the identity reply into `reply` until bytes 10..17 are in or the
  // reply time is over. Bytes received (>= 1 when anything came), else the
  // read's failure code.
  int ReceiveIdentity(uint8_t* reply, int capacity);

  CSerialPort& serial_;
  const std::unique_ptr<IUsbDevices> devices_;
  const Timing timing_;
  std::array<PortEntry, kPortTableSize> table_;
  int portCount_ = 0;
  int selected_ = 0;
  std::string portInUse_;
  CUsbPresenceWatcher watcher_;
};

}  // namespace tevo
