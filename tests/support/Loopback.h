#pragma once
// Loopback helpers for tests and benches: a free TCP port on 127.0.0.1, and a
// plain TCP ping-pong between two threads that gives the machine's floor for
// a round trip beside the figures measured through the product.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

namespace tevo::rig {

// A port that was free on 127.0.0.1 a moment ago.
inline uint16_t FreeLoopbackPort() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  close(s);
  return ntohs(a.sin_port);
}

// Plain TCP: `size` bytes out, `size` bytes back, on loopback with
// TCP_NODELAY. Returns MB/s; *us gets the round trips' times.
inline double TcpPingPong(int n, size_t size = 1024, std::vector<double>* us = nullptr) {
  using Clock = std::chrono::steady_clock;
  int ls = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (bind(ls, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(ls, 1) != 0) return -1;
  getsockname(ls, reinterpret_cast<sockaddr*>(&addr), &len);
  std::thread echo([ls, size] {
    int s = accept(ls, nullptr, nullptr);
    int one = 1;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::vector<uint8_t> b(size);
    for (;;) {
      size_t got = 0;
      while (got < b.size()) {
        ssize_t r = read(s, b.data() + got, b.size() - got);
        if (r <= 0) {
          close(s);
          return;
        }
        got += size_t(r);
      }
      if (write(s, b.data(), b.size()) != ssize_t(b.size())) break;
    }
    close(s);
  });
  int c = socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (connect(c, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return -1;
  std::vector<uint8_t> b(size, 0x33);
  auto t0 = Clock::now();
  for (int i = 0; i < n; ++i) {
    auto r0 = Clock::now();
    if (write(c, b.data(), b.size()) != ssize_t(b.size())) break;
    size_t got = 0;
    while (got < b.size()) {
      ssize_t r = read(c, b.data() + got, b.size() - got);
      if (r <= 0) break;
      got += size_t(r);
    }
    if (us) us->push_back(std::chrono::duration<double, std::micro>(Clock::now() - r0).count());
  }
  double s = std::chrono::duration<double>(Clock::now() - t0).count();
  close(c);
  echo.join();
  close(ls);
  return double(n) * double(size) / s / 1e6;
}


}  // namespace tevo::rig
