#include "server/controller/LinkChannel.h"

#include <chrono>
#include <thread>

namespace tevo {

CLinkChannel::CLinkChannel() : usb_(std::make_unique<CNoUsbControllers>()) {}

CLinkChannel::~CLinkChannel() {
  // The USB side closes its port (and stops its watcher) before the serial
  // port object goes away; the LAN server closes itself.
  usb_->ClosePort();
}

int CLinkChannel::SetType(int32_t type) {
  type_.store(type);
  return 1;
}

int CLinkChannel::Open(uint32_t target) {
  int result;
  switch (type_.load()) {
    case LINK_LAN:
      result = lan_.Net_SelectClient(static_cast<int32_t>(target));
      break;
    case LINK_USB:
      result = usb_->OpenUsbController(target, 115200);
      break;
    default:
      result = -1;
      break;
  }
  if (result == 1) {
    state_.store(0);
    target_.store(target);
  } else {
    state_.store(kErrNoLink);
  }
  return result;
}

int CLinkChannel::Close(uint32_t target) {
  int result;
  switch (type_.load()) {
    case LINK_LAN:
      result = lan_.Net_ReleaseClient();
      break;
    case LINK_USB:
      // Only ids 1 to 9 name the port that carries the link.
      result = serial_.UT_Close(static_cast<int>(target));
      break;
    default:
      result = -1;
      break;
  }
  state_.store(kErrNoLink);
  target_.store(0);
  return result;
}

int CLinkChannel::Send(const uint8_t* bytes, int n) {
  switch (type_.load()) {
    case LINK_LAN:
      return lan_.Net_Send(bytes, n);
    case LINK_USB:
      return serial_.UT_Write(bytes, n, true);
    default:
      return 0;
  }
}

int CLinkChannel::Receive(uint8_t* buffer) {
  switch (type_.load()) {
    case LINK_LAN:
      return lan_.Net_Recv(buffer, kReceiveCapacity);
    case LINK_USB:
      return serial_.UT_Read(buffer, kReceiveCapacity);
    default:
      return 0;
  }
}

int CLinkChannel::SendByte(uint8_t b) {
  switch (type_.load()) {
    case LINK_LAN:
      return lan_.Net_Send(&b, 1);
    case LINK_USB:
      return serial_.UT_WriteByte(b);
    default:
      return 0;
  }
}

bool CLinkChannel::WaitForData(int timeoutMs) {
  switch (type_.load()) {
    case LINK_LAN:
      return lan_.Net_WaitData(timeoutMs);
    case LINK_USB:
      if (serial_.UT_IsOpen(1) == 1) return serial_.UT_WaitReadable(timeoutMs);
      break;
    default:
      break;
  }
  // Nothing to wait on: sleep the time out so a polling caller does not spin.
  std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 0));
  return false;
}

int CLinkChannel::ListClients(int32_t type, int32_t* count, uint32_t* pairs, int capacityPairs) {
  switch (type) {
    case LINK_LAN:
      lan_.Net_ListClients(count, pairs, capacityPairs);
      break;
    case LINK_USB:
      usb_->Usb_ListClients(count, pairs, capacityPairs);
      break;
    default:
      break;
  }
  return 0;
}

int CLinkChannel::GetClientCount(int32_t* count) {
  switch (type_.load()) {
    case LINK_LAN:
      return lan_.Net_GetClientCount(count);
    case LINK_USB:
      return usb_->Usb_GetClientCount(count);
    default:
      return -1;
  }
}

int CLinkChannel::GetClientByIndex(int32_t index, uint32_t* serial, int32_t* id) {
  switch (type_.load()) {
    case LINK_LAN:
      return lan_.Net_GetClientByIndex(index, serial, id);
    case LINK_USB:
      return usb_->Usb_GetClientByIndex(index, serial, id);
    default:
      return -1;
  }
}

void CLinkChannel::SetUsbControllers(std::unique_ptr<IUsbControllers> usb) {
  if (usb_) usb_->ClosePort();
  usb_ = usb ? std::move(usb) : std::make_unique<CNoUsbControllers>();
}

}  // namespace tevo
