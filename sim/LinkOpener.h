#pragma once
// Opens the simulator's end of a link: a TCP connection to the server (LAN),
// or a pseudo-terminal whose slave the server opens (serial). POSIX only.

#include <cstdint>
#include <string>

namespace tevo::sim {

class CLinkOpener {
 public:
  // True for a dotted IPv4 address in 127.0.0.0/8 and for "localhost".
  static bool IsLoopbackHost(const std::string& host);

  // A connected TCP socket to host:port with TCP_NODELAY set, non-blocking and
  // close-on-exec; -1 with *error set on failure. Without `allowRemote` a host
  // that is not loopback is refused before any socket exists, and only
  // numeric addresses (and "localhost") are taken, so no name lookup leaves
  // the machine.
  static int ConnectTcp(const std::string& host, uint16_t port, bool allowRemote, int timeoutMs,
                        std::string* error);

  // A pseudo-terminal with both ends in raw mode, 115200 baud, 8N1. *master is
  // non-blocking; *slave stays open in the caller so the master never sees a
  // hang-up while the server closes and reopens the slave. False with *error
  // set on failure (nothing left open).
  static bool OpenPty(int* master, int* slave, std::string* slavePath, std::string* error);
};

}  // namespace tevo::sim
