#pragma once
// The USB controller's serial port as the link's transport: opening the link
// finds the controller's port by its id (USB discovery), bytes move through
// slot 1 of the serial port.
//
// A serial read takes everything queued at once (up to 2048 bytes); what does
// not fit the caller's room is kept here and handed out by the next Receive,
// so no byte the controller sent is lost to a small buffer. A new link starts
// with nothing kept.
//
// Thread rules: as ILinkTransport. The USB presence watcher may close the
// port at any time; the calls here then fail as the serial port's do.

#include <array>
#include <cstdint>

#include "server/transport/LinkTransport.h"
#include "server/transport/SerialPort.h"
#include "server/transport/UsbControllers.h"

namespace tevo {

class CUsbLinkTransport final : public ILinkTransport {
 public:
  CUsbLinkTransport(CSerialPort& serial, IUsbControllers* usb) : serial_(serial), usb_(usb) {}

  // The USB discovery that opens ports and counts controllers (not owned).
  void SetControllers(IUsbControllers* usb) { usb_ = usb; }

  int Open(uint32_t target) override;
  int Close(uint32_t target) override;
  int Send(const uint8_t* bytes, int n) override { return serial_.UT_Write(bytes, n, true); }
  int SendByte(uint8_t byte) override { return serial_.UT_WriteByte(byte); }
  int Receive(uint8_t* buffer, int capacity) override;
  bool WaitForData(int timeoutMs) override;
  int ListClients(int32_t* count, uint32_t* pairs, int capacityPairs) override {
    return usb_->Usb_ListClients(count, pairs, capacityPairs);
  }
  int GetClientCount(int32_t* count) override { return usb_->Usb_GetClientCount(count); }
  int GetClientByIndex(int32_t index, uint32_t* serial, int32_t* id) override {
    return usb_->Usb_GetClientByIndex(index, serial, id);
  }

 private:
  CSerialPort& serial_;
  IUsbControllers* usb_;
  // Bytes of the last serial read not handed out yet: kept_[keptStart_, keptEnd_).
  std::array<uint8_t, CSerialPort::kMaxBlock> kept_{};
  int keptStart_ = 0;
  int keptEnd_ = 0;
};

}  // namespace tevo
