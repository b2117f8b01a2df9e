/*
 * Routes each link call to the transport picked by the stored link type: LAN or USB, each either
 * the built-in transport or one put in by SetTransport. Open and Close also keep the link state
 * and target. The other calls give a neutral result (0, -1 or false) when the type names no
 * transport. The USB transport works through the serial port and the current USB discovery, which
 * SetUsbControllers swaps.
 */
#include "server/controller/LinkChannel.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace tevo {

// usb_ is declared before usbTransport_, so it is already built when its pointer is handed to the
// USB transport here.
CLinkChannel::CLinkChannel()
    : usb_(std::make_unique<CNoUsbControllers>()), usbTransport_(serial_, usb_.get()) {}

CLinkChannel::~CLinkChannel() {
  // The USB side closes its port (and stops its watcher) before the serial
  // port object goes away; the LAN server closes itself.
  usb_->ClosePort();
}

int CLinkChannel::SetType(int32_t type) {
  type_.store(type);
  return 1;
}

// The active pointers are never null, because SetTransport puts the built-in transport back in
// place of a null; only an unknown type gives null.
ILinkTransport* CLinkChannel::TransportOf(int32_t type) const {
  switch (type) {
    case LINK_LAN:
      return lanActive_;
    case LINK_USB:
      return usbActive_;
    default:
      return nullptr;
  }
}

void CLinkChannel::SetTransport(int32_t type, ILinkTransport* transport) {
  if (type == LINK_LAN) lanActive_ = transport ? transport : &lanTransport_;
  if (type == LINK_USB) usbActive_ = transport ? transport : &usbTransport_;
}

int CLinkChannel::Open(uint32_t target) {
  ILinkTransport* transport = TransportOf(type_.load());
  const int result = transport ? transport->Open(target) : -1;
  // Only a transport result of 1 brings the link up; any other result, including the -1 of an
  // unknown type, marks it lost.
  if (result == 1) {
    state_.store(0);
    target_.store(target);
  } else {
    state_.store(kErrNoLink);
  }
  return result;
}

int CLinkChannel::Close(uint32_t target) {
  ILinkTransport* transport = TransportOf(type_.load());
  const int result = transport ? transport->Close(target) : -1;
  state_.store(kErrNoLink);
  target_.store(0);
  return result;
}

int CLinkChannel::Send(const uint8_t* bytes, int n) {
  ILinkTransport* transport = TransportOf(type_.load());
  return transport ? transport->Send(bytes, n) : 0;
}

int CLinkChannel::Receive(uint8_t* buffer, int capacity) {
  ILinkTransport* transport = TransportOf(type_.load());
  return transport ? transport->Receive(buffer, std::min(capacity, kReceiveCapacity)) : 0;
}

int CLinkChannel::SendByte(uint8_t b) {
  ILinkTransport* transport = TransportOf(type_.load());
  return transport ? transport->SendByte(b) : 0;
}

bool CLinkChannel::WaitForData(int timeoutMs) {
  ILinkTransport* transport = TransportOf(type_.load());
  if (transport) return transport->WaitForData(timeoutMs);
  // Nothing to wait on: sleep the time out so a polling caller does not spin.
  std::this_thread::sleep_for(std::chrono::milliseconds(std::max(timeoutMs, 0)));
  return false;
}

// The transport's own result is dropped, and for an unknown type *count is left untouched.
int CLinkChannel::ListClients(int32_t type, int32_t* count, uint32_t* pairs, int capacityPairs) {
  if (ILinkTransport* transport = TransportOf(type)) transport->ListClients(count, pairs, capacityPairs);
  return 0;
}

int CLinkChannel::GetClientCount(int32_t* count) {
  ILinkTransport* transport = TransportOf(type_.load());
  return transport ? transport->GetClientCount(count) : -1;
}

int CLinkChannel::GetClientByIndex(int32_t index, uint32_t* serial, int32_t* id) {
  ILinkTransport* transport = TransportOf(type_.load());
  return transport ? transport->GetClientByIndex(index, serial, id) : -1;
}

// The old discovery closes its port before it is destroyed, then the USB transport is pointed at
// the new one.
void CLinkChannel::SetUsbControllers(std::unique_ptr<IUsbControllers> usb) {
  if (usb_) usb_->ClosePort();
  usb_ = usb ? std::move(usb) : std::make_unique<CNoUsbControllers>();
  usbTransport_.SetControllers(usb_.get());
}

}  // namespace tevo
