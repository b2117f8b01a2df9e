#pragma once
// IPv4 UDP sockets: datagrams sent to an address and port (broadcast
// included) and received with the sender's address.
//
// Interfaces: a datagram to 255.255.255.255 leaves by the interface of the
// default route unless the send names another interface (and is not sent at
// all when there is no default route). A receiver that turns on packet
// information learns the interface each datagram arrived on, so that an
// answer by broadcast can leave by the same one. Interfaces are the system's
// interface indexes; 0 means none named (the system chooses) or unknown.
//
// Thread rules: one thread may wait in RecvFrom while another sends on the
// same socket or calls Shutdown. Shutdown is the only call that may run while
// another thread waits: it wakes that thread at once, and every later RecvFrom
// returns SOCK_CLOSED. Close (and the destructor) must run only when no other
// thread uses the socket any more.
//
// Addresses are Ipv4Endpoint values (TcpSocket.h): the address in network
// order in memory, the port a plain number.

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/TcpSocket.h"

namespace tevo {

class CUdpSocket {
 public:
  CUdpSocket() = default;
  ~CUdpSocket();
  CUdpSocket(const CUdpSocket&) = delete;
  CUdpSocket& operator=(const CUdpSocket&) = delete;

  // Makes a new UDP socket (closing the one held, if any). SOCK_OK or
  // SOCK_SYSTEM.
  int Create();
  bool IsOpen() const { return handle_ >= 0; }

  // Allows sending to broadcast addresses.
  int SetBroadcast(bool on);
  // Lets several sockets of this machine bind the same port (each of them
  // receives the broadcasts sent to it).
  int SetReuseAddress(bool on);
  // Makes RecvFrom report the interface each datagram arrived on.
  int SetPacketInfo(bool on);
  // Receive time-out in milliseconds (0: wait without limit).
  int SetReceiveTimeout(int ms);
  int Bind(const Ipv4Endpoint& local);
  int LocalEndpoint(Ipv4Endpoint* local) const;

  // Sends one datagram of `length` bytes to `remote`, out of interface
  // `interfaceIndex` when it is not 0 (else where the system's routes say).
  // SOCK_OK when the whole datagram was handed to the system; SOCK_FAILED
  // when no route or interface can take it.
  int SendTo(const void* bytes, size_t length, const Ipv4Endpoint& remote, uint32_t interfaceIndex = 0);
  // Receives one datagram into `buffer`. SOCK_OK with *received bytes stored
  // (0 is a valid empty datagram); a datagram longer than `capacity` is cut
  // to `capacity` and *truncated (if given) is set; *interfaceIndex (if
  // given) is the interface it arrived on, 0 unless SetPacketInfo(true).
  // SOCK_TIMEOUT when the receive time-out passed, SOCK_CLOSED after
  // Shutdown. *received and *interfaceIndex are 0 and *from unchanged unless
  // SOCK_OK.
  int RecvFrom(void* buffer, size_t capacity, size_t* received, Ipv4Endpoint* from = nullptr,
               bool* truncated = nullptr, uint32_t* interfaceIndex = nullptr);

  // Wakes a thread waiting in RecvFrom; every later RecvFrom gives
  // SOCK_CLOSED. The socket stays allocated until Close.
  void Shutdown();
  // Releases the socket. Safe on a closed socket.
  void Close();

 private:
  intptr_t handle_ = -1;
  std::atomic<bool> shutDown_{false};
};

}  // namespace tevo
