#pragma once
// The byte pipe of the USB link: the controller's virtual serial port, opened
// by path, configured for raw 115200 8N1, written in blocks with a bounded
// wait and read without waiting. The bytes are opaque here; framing belongs to
// the link layer.
//
// Port numbers (nID): 0 is slot 0, which nothing in the system opens and
// which behaves as a closed port; 1 to 9 are slot 1, the port of the link;
// any other number is invalid. Block reads and writes always use slot 1.
//
// Thread rules: the link thread makes every call; the USB presence watcher
// may call UT_Close(1) at any time, also while the link thread is inside a
// read, write or wait. Each call works on its own reference to slot 1's
// device, so a close never releases a descriptor that a call still uses: the
// close cancels waits in progress, lets those calls end (at once, with their
// failure codes), and only then closes the device. When UT_Close returns, the
// device is closed and its path can be opened again.
//
// Results are those of the controller transports: see each operation.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace tevo {

class CSerialDevice;

class CSerialPort {
 public:
  // Largest block that one read or write moves.
  static constexpr int kMaxBlock = 2048;
  // The only line speed the link uses.
  static constexpr uint32_t kBaudRate = 115200;
  // How long a write may wait for the driver to take all bytes.
  static constexpr int kShortWriteWaitMs = 3000;
  static constexpr int kLongWriteWaitMs = 5000;

  CSerialPort();
  ~CSerialPort();
  CSerialPort(const CSerialPort&) = delete;
  CSerialPort& operator=(const CSerialPort&) = delete;

  // Opens the device at `devicePath` (a tty node such as /dev/ttyACM0) as
  // slot 1, after closing whatever slot 1 held. 1 when the device was opened,
  // 0 when not (slot 1 is then closed).
  int UT_Open(const std::string& devicePath);

  // Configures the port for raw 115200 8N1 and empties both queues.
  // 1: configured. 0: nID outside 0..9, slot 0, slot 1 without a device
  // (error text "Invalid Comm<nID> Handle Value in UT_InitCommDevice"), or the
  // device refused the settings.
  int UT_InitCommDevice(int nID);

  // Writes `length` bytes on slot 1; `shortWait` selects a 3000 ms wait
  // instead of 5000 ms for the driver to take them all. Returns when every
  // byte is handed to the driver (it does not wait for the line).
  // 0: written (a length of 0 writes nothing and gives 0); -1: port not open;
  // -2: the wait timed out; -3: the write failed before any byte was taken;
  // -4: length above 2048 or negative; -5: the write did not complete (failed
  // part-way, or the port was closed during it). After -2 and -5 whatever is
  // left of the block in the driver is discarded, so no half block goes out
  // later.
  int UT_Write(const uint8_t* bytes, int length, bool shortWait);

  // UT_Write of one byte with the short wait: 0, or UT_Write's negative code.
  int UT_WriteByte(uint8_t byte);

  // Takes what slot 1 has received, without waiting, into `buffer`, which
  // holds `capacity` bytes. n >= 1: n bytes read; 0: nothing queued (nothing
  // is read); -1: port not open; -3: the device failed (hung up, unplugged);
  // -4: capacity above 2048 or negative; -5: more bytes were there than the
  // capacity, and those bytes are lost (the buffer is left as it was).
  // At most 2048 bytes are taken at once: the rest, and everything that
  // arrives later, stays queued for the next read.
  int UT_Read(uint8_t* buffer, int capacity);

  // 1 when the slot of nID is open, else 0 (also for an invalid nID).
  int UT_IsOpen(int nID);

  // nID 1..9: closes slot 1; 1 when closed, -1 when slot 1 held no device or
  // the close failed (slot 1 is closed either way). nID 0: 1 (slot 0 is never
  // open). Other nID: error text "Error nID=<nID> in UT_Close", -1, nothing
  // closed.
  int UT_Close(int nID);

  // Sleeps until slot 1 has received at least one byte (true) or `timeoutMs`
  // passes (false; a negative time-out counts as 0). False at once when the
  // port is not open, and early when it is closed during the wait. A device
  // that has failed (hung up) never becomes readable: the call sleeps out its
  // time-out and the next UT_Read reports the failure.
  bool UT_WaitReadable(int timeoutMs);

  // The text of the last refused UT_InitCommDevice or UT_Close; empty at
  // first. Set only by calls on the link thread (the watcher's UT_Close(1)
  // never sets it); read it there. The reference stays valid for the port's
  // life, its contents until the next refusal.
  const std::string& ErrorText() const { return errorText_; }

 private:
  class Use;

  // Takes slot 1's device out of the slot (null when there is none).
  std::shared_ptr<CSerialDevice> TakeDevice();
  // Cancels the device's waits, waits until no call uses it any more, and
  // closes it. Returns the device's close result.
  int CloseDevice(std::shared_ptr<CSerialDevice> device);
  void SetErrorText(const char* format, int nID);

  // Guards device_ and the writes of errorText_ (its readers rely on the
  // thread rule of ErrorText). Every call's reference to the device is taken
  // and dropped under it, so that CloseDevice can tell, under the same lock,
  // when it holds the last one.
  mutable std::mutex mutex_;
  // Signalled when a call drops its reference and when device_ changes.
  std::condition_variable changed_;
  std::shared_ptr<CSerialDevice> device_;  // slot 1; null when closed
  std::string errorText_;
};

}  // namespace tevo
