#pragma once
// The transport selector of the link: owns the LAN controller server and the
// serial port, and routes every transport call by the link type to the
// transport of that type. It also keeps the link state and the link target.
//
// The transports stand behind ILinkTransport; tests may put their own in the
// place of either (SetTransport) to drive the link without sockets or ports.
//
// Thread rules: every operation runs on the thread that holds the board lock
// (the worker, or a window-thread handler), except the transports' own
// threads (LAN accept and readers). The link fields are atomics only so that
// diagnostics may read them from elsewhere.

#include <atomic>
#include <cstdint>
#include <memory>

#include "server/transport/LanLinkTransport.h"
#include "server/transport/LanTCPServer.h"
#include "server/transport/LinkTransport.h"
#include "server/transport/SerialPort.h"
#include "server/transport/UsbControllers.h"
#include "server/transport/UsbLinkTransport.h"

namespace tevo {

inline constexpr int32_t LINK_LAN = 0;
inline constexpr int32_t LINK_USB = 1;
// Link state value while there is no controller link.
inline constexpr uint32_t kErrNoLink = 0x10001103;

class CLinkChannel {
 public:
  // Largest reception the link takes in one transport read.
  static constexpr int kReceiveCapacity = 1400;

  CLinkChannel();
  ~CLinkChannel();
  CLinkChannel(const CLinkChannel&) = delete;
  CLinkChannel& operator=(const CLinkChannel&) = delete;

  // Stores the link type; opens and closes nothing; accepts any value.
  int SetType(int32_t type);
  int32_t Type() const { return type_.load(); }
  uint32_t State() const { return state_.load(); }
  uint32_t Target() const { return target_.load(); }
  // Marks the link as lost (state ERR_NO_LINK); the target is kept.
  void MarkNoLink() { state_.store(kErrNoLink); }

  // 1 when the link is up (state 0, target stored); else the link is down.
  int Open(uint32_t target);
  // Closes the transport's link; state ERR_NO_LINK and target 0 whatever the
  // transport answered.
  int Close(uint32_t target);

  // 0 when the bytes were handed over; anything else is a failure. An unknown
  // link type sends nothing and gives 0.
  int Send(const uint8_t* bytes, int n);
  // Bytes placed in `buffer` (at most `capacity`, at most kReceiveCapacity),
  // 0 when nothing is there, negative on error. Never waits.
  int Receive(uint8_t* buffer, int capacity = kReceiveCapacity);
  int SendByte(uint8_t b);
  // Sleeps until the active transport has something to receive or timeoutMs
  // passes. True when something may be there.
  bool WaitForData(int timeoutMs);

  // Routed by `type`, not by the link type. Always 0.
  int ListClients(int32_t type, int32_t* count, uint32_t* pairs, int capacityPairs);
  int GetClientCount(int32_t* count);
  int GetClientByIndex(int32_t index, uint32_t* serial, int32_t* id);

  CLanTCPServer& Lan() { return lan_; }
  CSerialPort& Serial() { return serial_; }
  // Replaces the USB controller discovery (the default finds none).
  void SetUsbControllers(std::unique_ptr<IUsbControllers> usb);
  IUsbControllers& Usb() { return *usb_; }
  // Puts `transport` (not owned; it must outlive its use here) in the place
  // of the transport of link type `type`; null puts the built-in one back.
  void SetTransport(int32_t type, ILinkTransport* transport);

 private:
  // The transport of link type `type`; null for an unknown type.
  ILinkTransport* TransportOf(int32_t type) const;

  std::atomic<int32_t> type_{LINK_LAN};
  std::atomic<uint32_t> state_{kErrNoLink};
  std::atomic<uint32_t> target_{0};
  CLanTCPServer lan_;
  CSerialPort serial_;
  std::unique_ptr<IUsbControllers> usb_;
  CLanLinkTransport lanTransport_{lan_};
  CUsbLinkTransport usbTransport_;
  ILinkTransport* lanActive_ = &lanTransport_;
  ILinkTransport* usbActive_ = &usbTransport_;
};

}  // namespace tevo
