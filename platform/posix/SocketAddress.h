#pragma once
// Conversions between Ipv4Endpoint and the BSD socket address, shared by the
// POSIX socket implementations.

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

#include "platform/TcpSocket.h"

namespace tevo::posix {

inline sockaddr_in ToSockaddr(const Ipv4Endpoint& endpoint) {
  sockaddr_in sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sin_family = AF_INET;
  sa.sin_port = htons(endpoint.port);
  sa.sin_addr.s_addr = endpoint.address;  // both in network order
  return sa;
}

inline Ipv4Endpoint FromSockaddr(const sockaddr_in& sa) {
  Ipv4Endpoint endpoint;
  endpoint.address = sa.sin_addr.s_addr;
  endpoint.port = ntohs(sa.sin_port);
  return endpoint;
}

}  // namespace tevo::posix
