#include "platform/SerialDevice.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>

namespace tevo {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// The one place where errno becomes a serial result.
int ResultFromErrno(int err) {
  switch (err) {
    case ENOENT:
    case ENOTDIR:
      return SERIAL_NOT_FOUND;
    case EBUSY:
      return SERIAL_BUSY;
    case EACCES:
    case EPERM:
    case EROFS:
      return SERIAL_DENIED;
    case ENOTTY:
      return SERIAL_NOT_TTY;
    case ENXIO:  // no device behind the node (unplugged, or a pty without master)
    case ENODEV:
    case EIO:    // a hung-up terminal
    case EPIPE:
      return SERIAL_GONE;
    default:
      return SERIAL_SYSTEM;
  }
}

bool SpeedOf(uint32_t baud, speed_t* speed) {
  switch (baud) {
    case 9600: *speed = B9600; return true;
    case 19200: *speed = B19200; return true;
    case 38400: *speed = B38400; return true;
    case 57600: *speed = B57600; return true;
    case 115200: *speed = B115200; return true;
    case 230400: *speed = B230400; return true;
    case 460800: *speed = B460800; return true;
    case 921600: *speed = B921600; return true;
    default: return false;
  }
}

class CPosixSerialDevice final : public CSerialDevice {
 public:
  CPosixSerialDevice(int fd, int cancelFd) : fd_(fd), cancelFd_(cancelFd) {}
  ~CPosixSerialDevice() override { Close(); }

  int ConfigureRaw(uint32_t baud) override {
    speed_t speed;
    if (!SpeedOf(baud, &speed)) return SERIAL_INVALID;
    termios tio{};
    if (tcgetattr(fd_, &tio) != 0) return ResultFromErrno(errno);
    cfmakeraw(&tio);  // 8 bits, no parity, no echo, no line editing, no translation
    // The bytes are binary frames in which 0x11 and 0x13 occur: software flow
    // control would swallow them. Hardware flow control is left as it is.
    tio.c_iflag &= ~tcflag_t(IXON | IXOFF | IXANY);
    tio.c_cflag &= ~tcflag_t(CSTOPB);
    tio.c_cflag |= CLOCAL | CREAD;
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    cfsetispeed(&tio, speed);
    cfsetospeed(&tio, speed);
    if (tcsetattr(fd_, TCSANOW, &tio) != 0) return ResultFromErrno(errno);
    // tcsetattr succeeds when any one change was applied: read back what
    // matters for the byte stream.
    termios now{};
    if (tcgetattr(fd_, &now) != 0) return ResultFromErrno(errno);
    const tcflag_t frame = CSIZE | PARENB | CSTOPB;
    const tcflag_t local = ICANON | ECHO | ISIG | IEXTEN;
    if ((now.c_cflag & frame) != (tio.c_cflag & frame) || (now.c_lflag & local) != 0 ||
        cfgetospeed(&now) != speed || cfgetispeed(&now) != speed)
      return SERIAL_INVALID;
    return SERIAL_OK;
  }

  int Purge(unsigned queues) override {
    int which;
    switch (queues & (SERIAL_QUEUE_INPUT | SERIAL_QUEUE_OUTPUT)) {
      case SERIAL_QUEUE_INPUT: which = TCIFLUSH; break;
      case SERIAL_QUEUE_OUTPUT: which = TCOFLUSH; break;
      case SERIAL_QUEUE_INPUT | SERIAL_QUEUE_OUTPUT: which = TCIOFLUSH; break;
      default: return SERIAL_OK;
    }
    return tcflush(fd_, which) == 0 ? SERIAL_OK : ResultFromErrno(errno);
  }

  int QueuedInput(size_t* count) override {
    int queued = 0;
    if (ioctl(fd_, FIONREAD, &queued) != 0) {
      if (count) *count = 0;
      return ResultFromErrno(errno);
    }
    if (count) *count = size_t(std::max(queued, 0));
    return SERIAL_OK;
  }

  int Write(const uint8_t* bytes, size_t length, int timeoutMs, size_t* written) override {
    const auto deadline = steady_clock::now() + milliseconds(std::max(timeoutMs, 0));
    size_t done = 0;
    int result = SERIAL_OK;
    while (done < length) {
      ssize_t n = ::write(fd_, bytes + done, length - done);
      if (n > 0) {
        done += size_t(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
        result = ResultFromErrno(errno);
        break;
      }
      // The driver has no room: sleep until it has, or the time is out.
      result = WaitFor(POLLOUT, deadline);
      if (result != SERIAL_OK) break;
    }
    if (written) *written = done;
    return result;
  }

  int Read(uint8_t* buffer, size_t capacity, size_t* got) override {
    if (got) *got = 0;
    if (capacity == 0) return SERIAL_OK;
    for (;;) {
      ssize_t n = ::read(fd_, buffer, capacity);
      if (n >= 0) {
        if (got) *got = size_t(n);
        return SERIAL_OK;
      }
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return SERIAL_OK;
      return ResultFromErrno(errno);
    }
  }

  int WaitReadable(int timeoutMs) override {
    return WaitFor(POLLIN, steady_clock::now() + milliseconds(std::max(timeoutMs, 0)));
  }

  void Cancel() override {
    const uint64_t one = 1;
    // The counter is never read back, so the event stays readable and every
    // later wait ends at once too.
    ssize_t n;
    do {
      n = ::write(cancelFd_, &one, sizeof one);
    } while (n < 0 && errno == EINTR);
  }

  int Close() override {
    if (fd_ < 0) return SERIAL_OK;
    // Drop the exclusive hold first: it belongs to the terminal, not to this
    // descriptor, and would outlive us while anyone else keeps it open.
    ioctl(fd_, TIOCNXCL);
    int result = SERIAL_OK;
    // Linux releases the descriptor even when close reports an error, so it
    // is never retried.
    if (::close(fd_) != 0 && errno != EINTR) result = ResultFromErrno(errno);
    ::close(cancelFd_);
    fd_ = -1;
    cancelFd_ = -1;
    return result;
  }

 private:
  // Sleeps in poll until `events` are signalled on the device, Cancel is
  // called, or `deadline` passes.
  int WaitFor(short events, steady_clock::time_point deadline) {
    for (;;) {
      pollfd fds[2] = {{fd_, events, 0}, {cancelFd_, POLLIN, 0}};
      const auto left = deadline - steady_clock::now();
      if (left <= steady_clock::duration::zero()) {
        // Time is out, but still report what is already there.
        if (poll(fds, 2, 0) <= 0) return SERIAL_TIMEOUT;
      } else {
        // Round up so that the sleep never ends just short of the deadline.
        const auto ms = std::chrono::ceil<milliseconds>(left).count();
        int n = poll(fds, 2, int(std::min<int64_t>(ms, 60 * 60 * 1000)));
        if (n < 0) {
          if (errno == EINTR) continue;
          return ResultFromErrno(errno);
        }
        if (n == 0) continue;  // the deadline check above ends the wait
      }
      if (fds[1].revents != 0) return SERIAL_CANCELLED;
      if (fds[0].revents & POLLNVAL) return SERIAL_SYSTEM;
      if (fds[0].revents & (POLLERR | POLLHUP)) return SERIAL_GONE;
      if (fds[0].revents & events) return SERIAL_OK;
    }
  }

  int fd_;        // the device; -1 after Close
  int cancelFd_;  // eventfd made readable by Cancel; -1 after Close
};

}  // namespace

std::unique_ptr<CSerialDevice> CSerialDevice::Open(const std::string& path, int* result) {
  auto fail = [result](int code) -> std::unique_ptr<CSerialDevice> {
    if (result) *result = code;
    return nullptr;
  };
  int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return fail(ResultFromErrno(errno));
  if (!isatty(fd)) {
    int err = errno;
    ::close(fd);
    return fail(ResultFromErrno(err == ENOTTY || err == EINVAL ? ENOTTY : err));
  }
  // Exclusive use where the OS grants it (privileged openers pass anyway).
  ioctl(fd, TIOCEXCL);
  int cancelFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (cancelFd < 0) {
    int err = errno;
    ioctl(fd, TIOCNXCL);
    ::close(fd);
    return fail(ResultFromErrno(err));
  }
  if (result) *result = SERIAL_OK;
  return std::make_unique<CPosixSerialDevice>(fd, cancelFd);
}

}  // namespace tevo
