// TCP sockets on BSD sockets. The socket layer needs no start-up here.

#include "platform/TcpSocket.h"
#include "platform/posix/SocketAddress.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tevo {
namespace {

using posix::FromSockaddr;
using posix::ToSockaddr;

// The one place where errno becomes a socket result.
int ResultFromErrno(int err) {
  switch (err) {
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
    case EINPROGRESS:
      return SOCK_TIMEOUT;
    case ECONNRESET:
    case ECONNREFUSED:
    case ECONNABORTED:
    case EPIPE:
    case ENOTCONN:
    case ETIMEDOUT:
    case ENETUNREACH:
    case ENETDOWN:
    case EHOSTUNREACH:
      return SOCK_FAILED;
    case EADDRINUSE:
      return SOCK_IN_USE;
    default:
      return SOCK_SYSTEM;
  }
}

timeval ToTimeval(int ms) {
  timeval tv;
  tv.tv_sec = ms / 1000;
  tv.tv_usec = (ms % 1000) * 1000;
  return tv;
}

}  // namespace

CTcpSocket::~CTcpSocket() { Close(); }

CTcpSocket::CTcpSocket(CTcpSocket&& other) noexcept
    : handle_(other.handle_), receiveFailed_(other.receiveFailed_) {
  other.handle_ = -1;
  other.receiveFailed_ = false;
}

CTcpSocket& CTcpSocket::operator=(CTcpSocket&& other) noexcept {
  if (this != &other) {
    Close();
    handle_ = other.handle_;
    receiveFailed_ = other.receiveFailed_;
    other.handle_ = -1;
    other.receiveFailed_ = false;
  }
  return *this;
}

int CTcpSocket::Startup() { return SOCK_OK; }

void CTcpSocket::Cleanup() {}

int CTcpSocket::Create() {
  Close();
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd < 0) return ResultFromErrno(errno);
  handle_ = fd;
  return SOCK_OK;
}

int CTcpSocket::Bind(const Ipv4Endpoint& local) {
  if (handle_ < 0) return SOCK_SYSTEM;
  const sockaddr_in sa = ToSockaddr(local);
  // A server restarted at once must get its port back while connections of
  // its last run still linger in TIME_WAIT.
  const int one = 1;
  setsockopt(int(handle_), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (bind(int(handle_), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
    return ResultFromErrno(errno);
  }
  return SOCK_OK;
}

int CTcpSocket::Listen(int backlog) {
  if (handle_ < 0) return SOCK_SYSTEM;
  if (listen(int(handle_), backlog) != 0) return ResultFromErrno(errno);
  return SOCK_OK;
}

int CTcpSocket::SetTimeouts(int sendMs, int receiveMs) {
  if (handle_ < 0 || sendMs < 0 || receiveMs < 0) return SOCK_SYSTEM;
  const timeval send = ToTimeval(sendMs);
  const timeval receive = ToTimeval(receiveMs);
  if (setsockopt(int(handle_), SOL_SOCKET, SO_SNDTIMEO, &send, sizeof send) != 0 ||
      setsockopt(int(handle_), SOL_SOCKET, SO_RCVTIMEO, &receive, sizeof receive) != 0) {
    return ResultFromErrno(errno);
  }
  return SOCK_OK;
}

int CTcpSocket::SetNoDelay(bool on) {
  if (handle_ < 0) return SOCK_SYSTEM;
  const int value = on ? 1 : 0;
  if (setsockopt(int(handle_), IPPROTO_TCP, TCP_NODELAY, &value, sizeof value) != 0) return ResultFromErrno(errno);
  return SOCK_OK;
}

int CTcpSocket::LocalEndpoint(Ipv4Endpoint* local) const {
  if (handle_ < 0 || !local) return SOCK_SYSTEM;
  sockaddr_in sa;
  socklen_t len = sizeof sa;
  if (getsockname(int(handle_), reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
    return ResultFromErrno(errno);
  }
  *local = FromSockaddr(sa);
  return SOCK_OK;
}

int CTcpSocket::Accept(CTcpSocket* connection, Ipv4Endpoint* peer) {
  if (handle_ < 0 || !connection) return SOCK_SYSTEM;
  connection->Close();
  for (;;) {
    // Wait in poll, not in accept: the receive time-out a listening socket
    // carries for its connections would otherwise end the wait every time.
    pollfd p{int(handle_), POLLIN, 0};
    const int ready = poll(&p, 1, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return ResultFromErrno(errno);
    }
    // A listening socket reports hang-up only once it has been shut down.
    if (p.revents & (POLLHUP | POLLNVAL)) return SOCK_CLOSED;
    sockaddr_in sa;
    socklen_t len = sizeof sa;
    const int fd = accept4(int(handle_), reinterpret_cast<sockaddr*>(&sa), &len, SOCK_CLOEXEC);
    if (fd < 0) {
      const int err = errno;
      // The connection went away between poll and accept: wait again.
      if (err == EINTR || err == EAGAIN || err == EWOULDBLOCK) continue;
      return ResultFromErrno(err);
    }
    connection->handle_ = fd;
    connection->receiveFailed_ = false;
    if (peer) *peer = FromSockaddr(sa);
    return SOCK_OK;
  }
}

int CTcpSocket::Connect(const Ipv4Endpoint& remote) {
  if (handle_ < 0) return SOCK_SYSTEM;
  const sockaddr_in sa = ToSockaddr(remote);
  if (connect(int(handle_), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0) return SOCK_OK;
  if (errno != EINTR) return ResultFromErrno(errno);
  // Interrupted: the connection goes on in the background; wait for its end.
  pollfd p{int(handle_), POLLOUT, 0};
  while (poll(&p, 1, -1) < 0) {
    if (errno != EINTR) return ResultFromErrno(errno);
  }
  int err = 0;
  socklen_t len = sizeof err;
  if (getsockopt(int(handle_), SOL_SOCKET, SO_ERROR, &err, &len) != 0) return ResultFromErrno(errno);
  return err == 0 ? SOCK_OK : ResultFromErrno(err);
}

int CTcpSocket::Recv(void* buffer, size_t capacity, size_t* received) {
  if (received) *received = 0;
  if (handle_ < 0 || !buffer || capacity == 0) return SOCK_SYSTEM;
  if (receiveFailed_) return SOCK_FAILED;
  for (;;) {
    const ssize_t n = recv(int(handle_), buffer, capacity, 0);
    if (n > 0) {
      if (received) *received = size_t(n);
      return SOCK_OK;
    }
    if (n == 0) return SOCK_CLOSED;
    if (errno == EINTR) continue;
    const int result = ResultFromErrno(errno);
    // After a reset the OS reports the end of the stream as if the peer had
    // closed it; remember the failure so it is never taken for a close.
    if (result == SOCK_FAILED) receiveFailed_ = true;
    return result;
  }
}

int CTcpSocket::Send(const void* bytes, size_t length, size_t* sent) {
  if (sent) *sent = 0;
  if (handle_ < 0 || !bytes || length == 0) return SOCK_SYSTEM;
  for (;;) {
    const ssize_t n = send(int(handle_), bytes, length, MSG_NOSIGNAL);
    if (n > 0) {
      if (sent) *sent = size_t(n);
      return SOCK_OK;
    }
    if (n < 0 && errno == EINTR) continue;
    return n < 0 ? ResultFromErrno(errno) : SOCK_FAILED;
  }
}

void CTcpSocket::Shutdown() {
  if (handle_ >= 0) shutdown(int(handle_), SHUT_RDWR);
}

void CTcpSocket::Abort() {
  if (handle_ < 0) return;
  linger l{1, 0};
  setsockopt(int(handle_), SOL_SOCKET, SO_LINGER, &l, sizeof l);
  Close();
}

void CTcpSocket::Close() {
  if (handle_ >= 0) {
    close(int(handle_));
    handle_ = -1;
  }
  receiveFailed_ = false;
}

}  // namespace tevo
