#pragma once
// A serial device opened by path: raw byte transfer with non-blocking reads,
// a write with a bounded wait, queue purging and a wait for input that a
// close on another thread can cut short.
//
// Thread rules: after Open, every operation but Close may be called from any
// thread, also at the same time as others (the descriptor does not change
// until Close). Close needs sole use: no other call on the device may be in
// progress or start later. Cancel is meant for the thread that is about to
// close the device while another one may still be waiting in it.
//
// Out-parameters (counts) are always written, also on failure.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace tevo {

// Result codes of serial device operations.
enum SerialResult : int {
  SERIAL_OK = 0,
  SERIAL_NOT_FOUND = -1,  // no device at that path
  SERIAL_BUSY = -2,       // the device is held exclusively by another opener
  SERIAL_DENIED = -3,     // no permission to open the device
  SERIAL_NOT_TTY = -4,    // the path is not a serial (terminal) device
  SERIAL_TIMEOUT = -5,    // the wait ended before the operation could go on
  SERIAL_CANCELLED = -6,  // Cancel was called (the device is being closed)
  SERIAL_GONE = -7,       // the device hung up or was unplugged
  SERIAL_INVALID = -8,    // an argument the device cannot take (unsupported baud rate)
  SERIAL_SYSTEM = -9,     // any other OS failure
};

// Which of the two queues Purge empties.
enum SerialQueues : unsigned {
  SERIAL_QUEUE_INPUT = 1,   // bytes received and not yet read
  SERIAL_QUEUE_OUTPUT = 2,  // bytes written and not yet sent
};

class CSerialDevice {
 public:
  // Opens the device for reading and writing without making it the
  // controlling terminal, non-blocking, not inherited by started programs,
  // and held exclusively where the OS allows it (other openers are refused
  // while it is open). Null on failure, with *result (when given) telling
  // why; SERIAL_OK on success.
  static std::unique_ptr<CSerialDevice> Open(const std::string& path, int* result = nullptr);

  // Closes the device if Close was not called.
  virtual ~CSerialDevice() = default;

  // Raw binary transfer at `baud`, 8 data bits, no parity, one stop bit,
  // receiver on, modem lines ignored; no echo, no line editing, no character
  // translation, no software (XON/XOFF) flow control, reads never block.
  // Every other setting (hardware flow control included) stays as the driver
  // reports it.
  virtual int ConfigureRaw(uint32_t baud) = 0;

  // Discards the queues named in `queues` (SerialQueues bits).
  virtual int Purge(unsigned queues) = 0;

  // Number of received bytes waiting to be read.
  virtual int QueuedInput(size_t* count) = 0;

  // Hands all `length` bytes to the driver, waiting at most `timeoutMs` in
  // total while the driver has no room. Does not wait for the bytes to leave
  // the line. *written is the count handed over, also when the result is a
  // failure: SERIAL_TIMEOUT when the time ran out, SERIAL_CANCELLED when
  // Cancel was called, SERIAL_GONE or another code when the device failed.
  virtual int Write(const uint8_t* bytes, size_t length, int timeoutMs, size_t* written) = 0;

  // Takes up to `capacity` received bytes without waiting. SERIAL_OK with
  // *got 0 when nothing was there.
  virtual int Read(uint8_t* buffer, size_t capacity, size_t* got) = 0;

  // Sleeps until at least one byte is received or `timeoutMs` passes (a
  // negative time-out counts as 0). SERIAL_OK when bytes are there,
  // SERIAL_TIMEOUT, SERIAL_CANCELLED, or SERIAL_GONE at once when the device
  // hung up (it will never become readable).
  virtual int WaitReadable(int timeoutMs) = 0;

  // Wakes every thread waiting in Write or WaitReadable, which then return
  // SERIAL_CANCELLED, as do all later waits. Safe from any thread.
  virtual void Cancel() = 0;

  // Releases the exclusive hold and closes the device. Needs sole use (see
  // the thread rules). The device is released whatever the result; later
  // calls on the device fail with SERIAL_SYSTEM.
  virtual int Close() = 0;
};

}  // namespace tevo
