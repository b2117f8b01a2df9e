#include "server/transport/SerialPort.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <utility>

#include "platform/SerialDevice.h"

namespace tevo {
namespace {

// Slot of a port number: 0, 1, or -1 for an invalid number.
int SlotOf(int nID) {
  if (nID == 0) return 0;
  if (nID >= 1 && nID <= 9) return 1;
  return -1;
}

}  // namespace

// One call's reference to slot 1's device, taken and dropped under the
// port's mutex. Empty when slot 1 is closed.
class CSerialPort::Use {
 public:
  explicit Use(CSerialPort& port) : port_(port) {
    std::lock_guard<std::mutex> lock(port_.mutex_);
    device_ = port_.device_;
  }
  ~Use() { Drop(); }
  Use(const Use&) = delete;
  Use& operator=(const Use&) = delete;

  explicit operator bool() const { return device_ != nullptr; }
  CSerialDevice* operator->() const { return device_.get(); }
  CSerialDevice* get() const { return device_.get(); }

  void Drop() {
    if (!device_) return;
    {
      std::lock_guard<std::mutex> lock(port_.mutex_);
      device_.reset();
    }
    port_.changed_.notify_all();
  }

 private:
  CSerialPort& port_;
  std::shared_ptr<CSerialDevice> device_;
};

CSerialPort::CSerialPort() = default;

CSerialPort::~CSerialPort() {
  if (auto device = TakeDevice()) CloseDevice(std::move(device));
}

std::shared_ptr<CSerialDevice> CSerialPort::TakeDevice() {
  std::shared_ptr<CSerialDevice> device;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    device = std::move(device_);
    device_.reset();
  }
  changed_.notify_all();
  return device;
}

int CSerialPort::CloseDevice(std::shared_ptr<CSerialDevice> device) {
  // Calls still inside the device end at once: waits are cancelled, reads
  // never block. Closing only after the last of them has let go means a
  // descriptor number is never closed under a call that still uses it (the
  // number could already belong to something else).
  device->Cancel();
  {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return device.use_count() == 1; });
  }
  return device->Close();
}

void CSerialPort::SetErrorText(const char* format, int nID) {
  char text[80];
  std::snprintf(text, sizeof text, format, nID);
  std::lock_guard<std::mutex> lock(mutex_);
  errorText_ = text;
}

int CSerialPort::UT_Open(const std::string& devicePath) {
  // Whatever slot 1 held is closed first: the old descriptor is not leaked,
  // and reopening the same path is not refused by our own exclusive hold.
  if (auto old = TakeDevice()) CloseDevice(std::move(old));
  std::shared_ptr<CSerialDevice> device = CSerialDevice::Open(devicePath);
  const bool opened = device != nullptr;
  std::shared_ptr<CSerialDevice> displaced;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    displaced = std::exchange(device_, std::move(device));
  }
  changed_.notify_all();
  // Only a concurrent UT_Open could have put a device there meanwhile.
  if (displaced) CloseDevice(std::move(displaced));
  return opened ? 1 : 0;
}

int CSerialPort::UT_InitCommDevice(int nID) {
  const int slot = SlotOf(nID);
  if (slot < 0) return 0;
  if (slot == 0) return 0;  // slot 0 never holds a device; no text for it
  Use device(*this);
  if (!device) {
    SetErrorText("Invalid Comm%d Handle Value in UT_InitCommDevice", nID);
    return 0;
  }
  // A port left in cooked mode would echo and translate frame bytes, so a
  // refused configuration is reported rather than passed over.
  if (device->ConfigureRaw(kBaudRate) != SERIAL_OK) return 0;
  device->Purge(SERIAL_QUEUE_INPUT | SERIAL_QUEUE_OUTPUT);
  return 1;
}

int CSerialPort::UT_Write(const uint8_t* bytes, int length, bool shortWait) {
  Use device(*this);
  if (!device) return -1;
  if (length > kMaxBlock || length < 0) return -4;
  if (length == 0) return 0;
  size_t written = 0;
  const int result = device->Write(bytes, size_t(length),
                                   shortWait ? kShortWriteWaitMs : kLongWriteWaitMs, &written);
  // A complete write is not followed by an output purge: the bytes are in
  // the driver's queue, not yet on the line, and a purge would cut the frame.
  if (result == SERIAL_OK) return 0;
  if (result == SERIAL_CANCELLED) return -5;  // the port is being closed
  // The block is abandoned: drop what the driver still holds of it so that
  // no half frame reaches the controller later.
  device->Purge(SERIAL_QUEUE_OUTPUT);
  if (result == SERIAL_TIMEOUT) return -2;
  return written == 0 ? -3 : -5;
}

int CSerialPort::UT_WriteByte(uint8_t byte) {
  const int result = UT_Write(&byte, 1, true);
  return result < 0 ? result : 0;
}

int CSerialPort::UT_Read(uint8_t* buffer, int capacity) {
  Use device(*this);
  if (!device) return -1;
  if (capacity > kMaxBlock || capacity < 0) return -4;
  size_t queued = 0;
  if (device->QueuedInput(&queued) != SERIAL_OK) return -3;
  if (queued == 0) return 0;
  uint8_t block[kMaxBlock];
  size_t got = 0;
  if (device->Read(block, sizeof block, &got) != SERIAL_OK) return -3;
  if (got > size_t(capacity)) return -5;  // no room: the bytes are dropped
  if (got > 0) std::memcpy(buffer, block, got);
  // No input purge after the read: everything queued when the read was made
  // has been taken, so a purge could only throw away bytes that arrived after
  // it, such as the start of the next reply or the rest of upload data.
  return int(got);
}

int CSerialPort::UT_IsOpen(int nID) {
  if (SlotOf(nID) != 1) return 0;
  std::lock_guard<std::mutex> lock(mutex_);
  return device_ ? 1 : 0;
}

int CSerialPort::UT_Close(int nID) {
  switch (SlotOf(nID)) {
    case 1: {
      auto device = TakeDevice();
      if (!device) return -1;  // nothing valid to close
      return CloseDevice(std::move(device)) == SERIAL_OK ? 1 : -1;
    }
    case 0:
      return 1;
    default:
      SetErrorText("Error nID=%d in UT_Close", nID);
      return -1;
  }
}

bool CSerialPort::UT_WaitReadable(int timeoutMs) {
  if (timeoutMs < 0) timeoutMs = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  Use device(*this);
  if (!device) return false;
  const int result = device->WaitReadable(timeoutMs);
  if (result == SERIAL_OK) return true;
  if (result == SERIAL_TIMEOUT || result == SERIAL_CANCELLED) return false;
  // The device failed and will stay readable-looking to poll: sleep out the
  // time-out here instead, so a caller that loops does not spin, but end
  // early when the port is closed or replaced.
  const CSerialDevice* failed = device.get();
  device.Drop();
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait_until(lock, deadline, [&] { return device_.get() != failed; });
  return false;
}

}  // namespace tevo
