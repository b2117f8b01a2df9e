/*
 * Wraps the POSIX socket and pseudo-terminal calls so that each opener returns either a ready
 * descriptor or an error text, closing whatever it opened before it fails. Resolution is shared:
 * "localhost" and dotted IPv4 addresses are taken without a lookup, and getaddrinfo runs only when
 * the caller allows it.
 */
#include "sim/LinkOpener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tevo::sim {
namespace {

// Reads errno at call time, so it must run before anything else can change errno.
std::string ErrnoText(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

bool SetNonBlocking(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// Raw 8N1 at 115200, reads return what is there.
bool MakeRaw(int fd) {
  termios t{};
  if (tcgetattr(fd, &t) != 0) return false;
  cfmakeraw(&t);
  // Clears the size, parity, two-stop-bit and hardware flow control bits before setting eight data
  // bits; together with cfmakeraw this gives 8N1.
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
  t.c_cflag |= CS8 | CLOCAL | CREAD;
  // With VMIN 0 and VTIME 0, a read returns at once with whatever bytes are there, possibly none.
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  if (cfsetispeed(&t, B115200) != 0 || cfsetospeed(&t, B115200) != 0) return false;
  return tcsetattr(fd, TCSANOW, &t) == 0;
}

// Resolves host to an IPv4 address; numeric only unless `lookup`.
bool Resolve(const std::string& host, bool lookup, in_addr* out) {
  if (host == "localhost") {
    out->s_addr = htonl(INADDR_LOOPBACK);
    return true;
  }
  if (inet_pton(AF_INET, host.c_str(), out) == 1) return true;
  if (!lookup) return false;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || res == nullptr) return false;
  *out = reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr;
  freeaddrinfo(res);
  return true;
}

}  // namespace

bool CLinkOpener::IsLoopbackHost(const std::string& host) {
  in_addr a{};
  if (!Resolve(host, false, &a)) return false;
  return (ntohl(a.s_addr) >> 24) == 127;
}

int CLinkOpener::ConnectTcp(const std::string& host, uint16_t port, bool allowRemote, int timeoutMs,
                            std::string* error) {
  if (!allowRemote && !IsLoopbackHost(host)) {
    *error = "host " + host + " is not a loopback address (127.0.0.0/8); pass --allow-remote to connect elsewhere";
    return -1;
  }
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  // Only remote-allowed connections may look a name up; a loopback-only host already passed the
  // numeric check above.
  if (!Resolve(host, allowRemote, &sa.sin_addr)) {
    *error = "cannot resolve host " + host;
    return -1;
  }
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP);
  if (fd < 0) {
    *error = ErrnoText("socket");
    return -1;
  }
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    // A non-blocking connect usually reports EINPROGRESS, and completion is then awaited as
    // writability.
    if (errno != EINPROGRESS) {
      *error = ErrnoText("connect");
      close(fd);
      return -1;
    }
    pollfd p{fd, POLLOUT, 0};
    int r;
    do {
      r = poll(&p, 1, timeoutMs);
    } while (r < 0 && errno == EINTR);
    int soError = 0;
    socklen_t len = sizeof soError;
    if (r <= 0) {
      *error = r == 0 ? "connect: timed out" : ErrnoText("poll");
      close(fd);
      return -1;
    }
    // Writability alone does not mean the connect succeeded; SO_ERROR holds its outcome.
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len) != 0 || soError != 0) {
      errno = soError;
      *error = ErrnoText("connect");
      close(fd);
      return -1;
    }
  }
  return fd;
}

bool CLinkOpener::OpenPty(int* master, int* slave, std::string* slavePath, std::string* error) {
  int m = -1, s = -1;
  char name[256] = {};
  if (openpty(&m, &s, name, nullptr, nullptr) != 0) {
    *error = ErrnoText("openpty");
    return false;
  }
  fcntl(m, F_SETFD, FD_CLOEXEC);
  fcntl(s, F_SETFD, FD_CLOEXEC);
  // Both ends are made raw so that no line discipline alters bytes in either direction.
  if (!MakeRaw(s) || !MakeRaw(m) || !SetNonBlocking(m)) {
    *error = ErrnoText("pseudo-terminal set-up");
    close(m);
    close(s);
    return false;
  }
  *master = m;
  *slave = s;
  *slavePath = name;
  return true;
}

}  // namespace tevo::sim
