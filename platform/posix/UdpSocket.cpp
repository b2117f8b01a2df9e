// UDP sockets on BSD sockets.

#include "platform/UdpSocket.h"
#include "platform/posix/SocketAddress.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tevo {
namespace {

using posix::FromSockaddr;
using posix::ToSockaddr;

// The one place where errno becomes a socket result.
int ResultFromErrno(int err) {
  // SO_RCVTIMEO expiry surfaces as EAGAIN or EWOULDBLOCK, so a receive time-out and a would-block
  // both become SOCK_TIMEOUT; any errno not listed below falls to SOCK_SYSTEM.
  switch (err) {
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
      return SOCK_TIMEOUT;
    case ECONNREFUSED:
    case ENETUNREACH:
    case ENETDOWN:
    case EHOSTUNREACH:
    case ENODEV:  // the interface named for a send is gone
    case ENXIO:
    case EACCES:
      return SOCK_FAILED;
    case EADDRINUSE:
      return SOCK_IN_USE;
    default:
      return SOCK_SYSTEM;
  }
}

// Shared by the three boolean setters; with no open socket (handle -1) it returns SOCK_SYSTEM
// without calling setsockopt.
int SetIntOption(intptr_t handle, int level, int name, int value) {
  if (handle < 0) return SOCK_SYSTEM;
  if (setsockopt(static_cast<int>(handle), level, name, &value, sizeof value) != 0) {
    return ResultFromErrno(errno);
  }
  return SOCK_OK;
}

// A message of one datagram to or from `peer`, its bytes in `part`.
msghdr Message(sockaddr_in* peer, iovec* part) {
  msghdr message;
  // Zeroing leaves msg_control null and msg_flags 0, so a message without packet information
  // carries no control data.
  std::memset(&message, 0, sizeof message);
  message.msg_name = peer;
  // The name length is fixed to sockaddr_in, so only IPv4 peers fit.
  message.msg_namelen = sizeof *peer;
  message.msg_iov = part;
  message.msg_iovlen = 1;
  return message;
}

}  // namespace

CUdpSocket::~CUdpSocket() { Close(); }

int CUdpSocket::Create() {
  // Closing first means a second Create does not leak the earlier descriptor; clearing shutDown_
  // lets a recreated socket receive again after Shutdown.
  Close();
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return ResultFromErrno(errno);
  handle_ = fd;
  shutDown_.store(false);
  return SOCK_OK;
}

int CUdpSocket::SetBroadcast(bool on) { return SetIntOption(handle_, SOL_SOCKET, SO_BROADCAST, on ? 1 : 0); }

int CUdpSocket::SetReuseAddress(bool on) {
  return SetIntOption(handle_, SOL_SOCKET, SO_REUSEADDR, on ? 1 : 0);
}

int CUdpSocket::SetPacketInfo(bool on) { return SetIntOption(handle_, IPPROTO_IP, IP_PKTINFO, on ? 1 : 0); }

int CUdpSocket::SetReceiveTimeout(int ms) {
  if (handle_ < 0) return SOCK_SYSTEM;
  timeval tv;
  // Example: ms = 2500 gives tv_sec 2 and tv_usec 500000; ms = 0 gives a zero timeval, which means
  // no time-out.
  tv.tv_sec = ms / 1000;
  tv.tv_usec = (ms % 1000) * 1000;
  if (setsockopt(static_cast<int>(handle_), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) {
    return ResultFromErrno(errno);
  }
  return SOCK_OK;
}

int CUdpSocket::Bind(const Ipv4Endpoint& local) {
  if (handle_ < 0) return SOCK_SYSTEM;
  const sockaddr_in sa = ToSockaddr(local);
  if (bind(static_cast<int>(handle_), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
    return ResultFromErrno(errno);
  }
  return SOCK_OK;
}

// After a bind to port 0, this reports the port the system chose.
int CUdpSocket::LocalEndpoint(Ipv4Endpoint* local) const {
  if (handle_ < 0) return SOCK_SYSTEM;
  sockaddr_in sa;
  socklen_t len = sizeof sa;
  if (getsockname(static_cast<int>(handle_), reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
    return ResultFromErrno(errno);
  }
  *local = FromSockaddr(sa);
  return SOCK_OK;
}

int CUdpSocket::SendTo(const void* bytes, size_t length, const Ipv4Endpoint& remote, uint32_t interfaceIndex) {
  if (handle_ < 0) return SOCK_SYSTEM;
  sockaddr_in sa = ToSockaddr(remote);
  iovec part{const_cast<void*>(bytes), length};
  msghdr message = Message(&sa, &part);
  // The interface to leave by, as packet information: the route lookup then
  // takes that interface, also for the limited broadcast. The source address
  // stays the system's choice for that interface.
  alignas(cmsghdr) unsigned char control[CMSG_SPACE(sizeof(in_pktinfo))];
  // With index 0 no control data is attached and the route table alone picks the interface.
  if (interfaceIndex != 0) {
    std::memset(control, 0, sizeof control);
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = IPPROTO_IP;
    header->cmsg_type = IP_PKTINFO;
    // cmsg_len excludes trailing padding while msg_controllen above uses the padded CMSG_SPACE
    // size.
    header->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
    in_pktinfo info;
    std::memset(&info, 0, sizeof info);
    info.ipi_ifindex = static_cast<int>(interfaceIndex);
    std::memcpy(CMSG_DATA(header), &info, sizeof info);
  }
  for (;;) {
    // MSG_NOSIGNAL keeps a failed send from raising SIGPIPE; only EINTR is retried.
    const ssize_t n = sendmsg(static_cast<int>(handle_), &message, MSG_NOSIGNAL);
    // A datagram leaves whole or not at all, so a short count is treated as a system failure.
    if (n >= 0) return static_cast<size_t>(n) == length ? SOCK_OK : SOCK_SYSTEM;
    if (errno != EINTR) return ResultFromErrno(errno);
  }
}

int CUdpSocket::RecvFrom(void* buffer, size_t capacity, size_t* received, Ipv4Endpoint* from,
                         bool* truncated, uint32_t* interfaceIndex) {
  *received = 0;
  if (truncated != nullptr) *truncated = false;
  if (interfaceIndex != nullptr) *interfaceIndex = 0;
  if (handle_ < 0) return SOCK_SYSTEM;
  for (;;) {
    // Checked on each pass, so a Shutdown from another thread also ends the loop after an EINTR
    // retry.
    if (shutDown_.load()) return SOCK_CLOSED;
    sockaddr_in sa;
    std::memset(&sa, 0, sizeof sa);
    iovec part{buffer, capacity};
    alignas(cmsghdr) unsigned char control[CMSG_SPACE(sizeof(in_pktinfo))];
    msghdr message = Message(&sa, &part);
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    // MSG_TRUNC makes the call report the datagram's real length.
    const ssize_t n = recvmsg(static_cast<int>(handle_), &message, MSG_TRUNC);
    if (n < 0) {
      if (errno == EINTR) continue;
      // An error that follows Shutdown reports SOCK_CLOSED rather than the errno.
      if (shutDown_.load()) return SOCK_CLOSED;
      return ResultFromErrno(errno);
    }
    // A shut-down socket reads as an empty datagram; tell it from a real one.
    if (n == 0 && shutDown_.load()) return SOCK_CLOSED;
    const size_t real = static_cast<size_t>(n);
    *received = real < capacity ? real : capacity;
    if (truncated != nullptr) *truncated = real > capacity;
    if (from != nullptr) *from = FromSockaddr(sa);
    // Packet information arrives only after SetPacketInfo(true); if the control buffer was cut
    // (MSG_CTRUNC), interfaceIndex stays 0.
    if (interfaceIndex != nullptr && !(message.msg_flags & MSG_CTRUNC)) {
      for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level != IPPROTO_IP || c->cmsg_type != IP_PKTINFO) continue;
        if (c->cmsg_len < CMSG_LEN(sizeof(in_pktinfo))) continue;
        in_pktinfo info;
        std::memcpy(&info, CMSG_DATA(c), sizeof info);
        // When several packet-info entries appear, the last one with a positive index wins.
        if (info.ipi_ifindex > 0) *interfaceIndex = static_cast<uint32_t>(info.ipi_ifindex);
      }
    }
    return SOCK_OK;
  }
}

void CUdpSocket::Shutdown() {
  // The flag is set before the socket is shut down, so a receiver woken by the shutdown already
  // sees it.
  shutDown_.store(true);
  // On an unconnected datagram socket this reports ENOTCONN but still wakes a
  // thread blocked in recvfrom, which then returns 0.
  if (handle_ >= 0) shutdown(static_cast<int>(handle_), SHUT_RDWR);
}

// Setting handle_ to -1 makes the other methods return SOCK_SYSTEM until Create runs again; the
// destructor calls this.
void CUdpSocket::Close() {
  if (handle_ >= 0) {
    close(static_cast<int>(handle_));
    handle_ = -1;
  }
}

}  // namespace tevo
