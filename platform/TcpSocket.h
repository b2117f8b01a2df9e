#pragma once
// IPv4 TCP sockets: a listening socket that accepts connections, and the
// connections themselves, moving bytes with the OS's blocking calls.
//
// Thread rules: one thread may wait in Accept or Recv while another sends on
// the same socket or calls Shutdown. Shutdown is the only call that may run
// while another thread waits on the socket: it wakes that thread at once.
// Close (and the destructor) must run only when no other thread uses the
// socket any more.
//
// Addresses: Ipv4Endpoint::address holds the four octets in network order in
// memory (the first octet in the lowest-addressed byte, as inet_addr gives it);
// the port is a plain number.

#include <cstddef>
#include <cstdint>

namespace tevo {

// Result codes of socket operations.
enum SocketResult : int {
  SOCK_OK = 0,
  SOCK_TIMEOUT = -1,  // the socket's time-out passed with nothing done
  SOCK_CLOSED = -2,   // the peer closed the connection in order, or the socket was shut down
  SOCK_FAILED = -3,   // the connection failed for good (reset, unreachable, refused)
  SOCK_IN_USE = -4,   // Bind: the address is taken
  SOCK_SYSTEM = -5,   // any other OS failure (no descriptors, no memory, bad state)
};

struct Ipv4Endpoint {
  uint32_t address = 0;  // network order in memory; 0 is INADDR_ANY
  uint16_t port = 0;     // host order; 0 lets the OS choose
};

class CTcpSocket {
 public:
  CTcpSocket() = default;
  ~CTcpSocket();
  CTcpSocket(CTcpSocket&& other) noexcept;
  CTcpSocket& operator=(CTcpSocket&& other) noexcept;
  CTcpSocket(const CTcpSocket&) = delete;
  CTcpSocket& operator=(const CTcpSocket&) = delete;

  // Start-up and clean-up of the process's socket layer, in pairs. SOCK_OK or
  // SOCK_SYSTEM.
  static int Startup();
  static void Cleanup();

  // Makes a new TCP socket (closing the one held, if any).
  int Create();
  bool IsOpen() const { return handle_ >= 0; }

  int Bind(const Ipv4Endpoint& local);
  int Listen(int backlog);
  // Send and receive time-outs in milliseconds (0: wait without limit). Set on
  // a listening socket, they carry over to the connections it accepts.
  int SetTimeouts(int sendMs, int receiveMs);
  // Sends every write at once instead of holding small ones back until the
  // peer acknowledges earlier data (Nagle).
  int SetNoDelay(bool on);
  // The address and port the socket is bound to.
  int LocalEndpoint(Ipv4Endpoint* local) const;

  // Waits without limit for the next connection; the receive time-out does
  // not end this wait. SOCK_CLOSED once the socket is shut down. On failure
  // *connection is left closed and *peer unchanged.
  int Accept(CTcpSocket* connection, Ipv4Endpoint* peer);
  // Connects to `remote`, waiting without limit.
  int Connect(const Ipv4Endpoint& remote);

  // One receive of up to `capacity` bytes into `buffer`. SOCK_OK with
  // *received >= 1; SOCK_CLOSED at the peer's orderly close (or after
  // Shutdown); SOCK_TIMEOUT when the receive time-out passed. After
  // SOCK_FAILED every later Recv reports SOCK_FAILED again: a connection that
  // failed never turns into an orderly close. *received is 0 unless SOCK_OK.
  int Recv(void* buffer, size_t capacity, size_t* received);
  // One send of `length` bytes. SOCK_OK with *sent >= 1 (possibly fewer than
  // `length`). Never raises a signal when the peer is gone. *sent is 0 unless
  // SOCK_OK.
  int Send(const void* bytes, size_t length, size_t* sent);

  // Ends both directions: the peer sees the connection close, and a thread
  // waiting in Accept or Recv on this socket returns at once. The socket stays
  // allocated until Close.
  void Shutdown();
  // Ends the connection with a reset instead of an orderly close, and releases
  // the socket.
  void Abort();
  // Releases the socket. Safe on a closed socket.
  void Close();

 private:
  intptr_t handle_ = -1;
  bool receiveFailed_ = false;  // touched only by the thread that receives
};

}  // namespace tevo
