#pragma once
// The server's end of a simulator link, written in the tests: a loopback TCP
// listener, timed reads on a descriptor, request frames built by hand, and
// readers of reply frames and raw bytes.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

namespace tevo::sim::test {

using Bytes = std::vector<uint8_t>;

// Listens on 127.0.0.1 with an ephemeral port.
class CLoopbackListener {
 public:
  CLoopbackListener() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = 0;
    socklen_t len = sizeof sa;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || listen(fd_, 4) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len) != 0)
      return;
    port_ = ntohs(sa.sin_port);
  }
  ~CLoopbackListener() {
    if (fd_ >= 0) close(fd_);
  }
  uint16_t port() const { return port_; }

  // An accepted connection, or -1 when none came within timeoutMs.
  int Accept(int timeoutMs = 3000) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) != 1) return -1;
    return accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
  }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

// One read of whatever is there once `fd` is readable; empty on time-out, and
// `eof` set when the peer closed.
inline Bytes ReadOnce(int fd, int timeoutMs, bool* eof = nullptr) {
  if (eof) *eof = false;
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, timeoutMs) != 1) return {};
  Bytes buf(8192);
  const ssize_t n = read(fd, buf.data(), buf.size());
  if (n <= 0) {
    if (eof) *eof = true;
    return {};
  }
  buf.resize(static_cast<size_t>(n));
  return buf;
}

// Reads until `n` bytes have come or `timeoutMs` has passed in all.
inline Bytes ReadAtLeast(int fd, size_t n, int timeoutMs) {
  Bytes out;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (out.size() < n) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    bool eof = false;
    Bytes more = ReadOnce(fd, static_cast<int>(left.count()), &eof);
    if (eof) break;
    out.insert(out.end(), more.begin(), more.end());
  }
  return out;
}

inline bool WriteAll(int fd, const Bytes& b) {
  size_t done = 0;
  while (done < b.size()) {
    const ssize_t n = write(fd, b.data() + done, b.size() - done);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// A request frame: N big-endian, 1, class, payload, checksum making the sum 0.
inline Bytes Request(uint8_t frameClass, const Bytes& payload) {
  const size_t n = payload.size();
  Bytes f;
  f.reserve(n + 7);
  for (int shift = 24; shift >= 0; shift -= 8) f.push_back(static_cast<uint8_t>(n >> shift));
  f.push_back(1);
  f.push_back(frameClass);
  for (uint8_t b : payload) f.push_back(b);
  uint8_t sum = 0;
  for (uint8_t b : f) sum = static_cast<uint8_t>(sum + b);
  f.push_back(static_cast<uint8_t>(-sum));
  return f;
}
inline Bytes General(const Bytes& payload) { return Request(16, payload); }
inline Bytes Concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

inline uint32_t U32At(const Bytes& b, size_t at) {
  return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 | uint32_t{b[at + 3]} << 24;
}

// A reply frame read the way the server reads one: L, payload, flag, checksum,
// S and the status bytes, all present and the checksum right.
struct Reply {
  Bytes payload;
  uint8_t flag = 0;
  Bytes status;
  size_t size = 0;  // bytes the frame took
};
inline std::optional<Reply> ParseReply(const Bytes& b, size_t at = 0) {
  if (b.size() < at + 4) return std::nullopt;
  const uint32_t length = U32At(b, at);
  if (length > 700 || b.size() < at + 12 + length) return std::nullopt;
  uint8_t sum = 0;
  for (size_t i = at; i < at + 8 + length; ++i) sum = static_cast<uint8_t>(sum + b[i]);
  if (sum != 0) return std::nullopt;
  const uint32_t s = U32At(b, at + 8 + length);
  if (b.size() < at + 12 + length + s) return std::nullopt;
  Reply r;
  r.payload.assign(b.begin() + at + 6, b.begin() + at + 6 + length);
  r.flag = b[at + 6 + length];
  r.status.assign(b.begin() + at + 12 + length, b.begin() + at + 12 + length + s);
  r.size = 12 + length + s;
  return r;
}

// Size of a reply with an L-byte payload and the default 100-byte status.
inline size_t ReplySize(size_t length) { return 12 + length + 100; }

// Takes what the controller sends apart as the server would expect it: reply
// frames and counted raw bytes, from one descriptor, keeping what a read
// brought beyond the item asked for.
class CPeerReader {
 public:
  explicit CPeerReader(int fd) : fd_(fd) {}

  // The next reply frame; nothing when none was whole within timeoutMs or the
  // bytes in front are not one.
  std::optional<Reply> NextReply(int timeoutMs = 2000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      if (auto r = ParseReply(pending_)) {
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(r->size));
        return r;
      }
      if (!ReadMore(end)) return std::nullopt;
    }
  }

  // The next n bytes as they are; fewer when time ran out.
  Bytes Raw(size_t n, int timeoutMs = 2000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (pending_.size() < n && ReadMore(end)) {
    }
    const size_t k = std::min(n, pending_.size());
    Bytes out(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(k));
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(k));
    return out;
  }

  // True when nothing at all arrives within ms (and nothing is pending).
  bool Silent(int ms) {
    if (!pending_.empty()) return false;
    pending_ = ReadOnce(fd_, ms);
    return pending_.empty();
  }

  bool Eof() const { return eof_; }

 private:
  bool ReadMore(std::chrono::steady_clock::time_point end) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0 || eof_) return false;
    const Bytes more = ReadOnce(fd_, static_cast<int>(left.count()), &eof_);
    pending_.insert(pending_.end(), more.begin(), more.end());
    return !more.empty();
  }

  int fd_;
  Bytes pending_;
  bool eof_ = false;
};

}  // namespace tevo::sim::test
