#include "server/transport/UsbLinkTransport.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

namespace tevo {

int CUsbLinkTransport::Open(uint32_t target) {
  keptStart_ = keptEnd_ = 0;
  return usb_->OpenUsbController(target, CSerialPort::kBaudRate);
}

int CUsbLinkTransport::Close(uint32_t target) {
  keptStart_ = keptEnd_ = 0;
  // Only ids 1 to 9 name the port that carries the link.
  return serial_.UT_Close(static_cast<int>(target));
}

int CUsbLinkTransport::Receive(uint8_t* buffer, int capacity) {
  if (!buffer || capacity <= 0) return 0;
  if (keptStart_ == keptEnd_) {
    keptStart_ = keptEnd_ = 0;
    const int got = serial_.UT_Read(kept_.data(), static_cast<int>(kept_.size()));
    if (got <= 0) return got;
    keptEnd_ = got;
  }
  const int n = std::min(capacity, keptEnd_ - keptStart_);
  std::memcpy(buffer, kept_.data() + keptStart_, static_cast<size_t>(n));
  keptStart_ += n;
  return n;
}

bool CUsbLinkTransport::WaitForData(int timeoutMs) {
  if (keptStart_ != keptEnd_) return true;
  if (serial_.UT_IsOpen(1) == 1) return serial_.UT_WaitReadable(timeoutMs);
  // Nothing to wait on: sleep the time out so a polling caller does not spin.
  std::this_thread::sleep_for(std::chrono::milliseconds(std::max(timeoutMs, 0)));
  return false;
}

}  // namespace tevo
