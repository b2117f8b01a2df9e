// Window bus on Unix stream sockets.
//
// Each window listens on <runtime>/<title>/<pid>.<n>. A sender connects (the
// connection is kept per sending thread), writes one record and waits for the
// answer while its own thread keeps handling what is sent to its windows.
// Each thread that owns windows has a queue: an epoll set (its wake eventfd,
// the listening sockets of its windows, their accepted connections), the
// posted messages and the in-process sends waiting for it.

#include "platform/WindowBus.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/BusRecord.h"

namespace tevo {
namespace {

struct ThreadQueue;
struct WindowImpl;

// What an accepted connection is doing with its current record.
enum class AnswerState { kIdle, kInHandler, kDeferred };

// A connection accepted by one of the thread's windows.
struct Conn {
  int fd = -1;
  uint64_t key = 0;
  WindowImpl* window = nullptr;  // owner thread only
  CBusRecordReader reader{kBusMaxPayload};
  std::mutex writeMu;            // guards fd (close/write), closed, state
  bool closed = false;
  AnswerState state = AnswerState::kIdle;
  std::weak_ptr<ThreadQueue> owner;
};

// An in-process SendMessage waiting for the target thread.
struct InProcSend {
  WindowHandle to;
  uint32_t message = 0;
  uintptr_t wParam = 0;
  intptr_t lParam = 0;
  intptr_t result = 0;
  std::atomic<bool> done{false};
  std::shared_ptr<ThreadQueue> sender;
};

enum class SourceKind { kWake, kListen, kConn };
struct Source {
  SourceKind kind;
  WindowImpl* window = nullptr;
  std::shared_ptr<Conn> conn;
};

struct ThreadQueue {
  int epfd = -1;
  int wakeFd = -1;
  std::mutex mu;  // guards posted and sentIn
  std::deque<BusMessage> posted;
  std::deque<std::shared_ptr<InProcSend>> sentIn;
  // Owner thread only:
  std::unordered_map<uint64_t, Source> sources;
  uint64_t nextKey = 1;

  ThreadQueue() {
    epfd = epoll_create1(EPOLL_CLOEXEC);
    wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (epfd >= 0 && wakeFd >= 0) {
      epoll_event ev{};
      ev.events = EPOLLIN;
      ev.data.u64 = 0;
      epoll_ctl(epfd, EPOLL_CTL_ADD, wakeFd, &ev);
      sources[0] = Source{SourceKind::kWake, nullptr, nullptr};
    }
  }
  ~ThreadQueue() {
    if (wakeFd >= 0) close(wakeFd);
    if (epfd >= 0) close(epfd);
  }
  void Wake() {
    uint64_t one = 1;
    ssize_t n = write(wakeFd, &one, sizeof one);
    (void)n;
  }
  uint64_t AddSource(int fd, Source src) {
    uint64_t key = nextKey++;
    sources[key] = std::move(src);
    Watch(fd, key);
    return key;
  }
  void Watch(int fd, uint64_t key) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = key;
    epoll_ctl(epfd, EPOLL_CTL_ADD, fd, &ev);
  }
  void Unwatch(int fd) { epoll_ctl(epfd, EPOLL_CTL_DEL, fd, nullptr); }
};

struct WindowImpl final : CMessageWindow {
  std::string title;
  WindowHandle handle;
  int listenFd = -1;
  uint64_t listenKey = 0;
  WindowProc proc;
  std::shared_ptr<ThreadQueue> owner;

  ~WindowImpl() override;
  WindowHandle Handle() const override { return handle; }
  const std::string& Title() const override { return title; }
};

// Windows of this process, by handle id.
std::mutex gRegistryMu;
std::unordered_map<std::string, WindowImpl*>& Registry() {
  static auto* registry = new std::unordered_map<std::string, WindowImpl*>();
  return *registry;
}
std::atomic<uint64_t> gWindowCounter{0};

thread_local std::shared_ptr<ThreadQueue> tQueue;
// The connection whose record the current handler is answering.
thread_local std::shared_ptr<Conn> tCurrentConn;

// Outgoing connections of this thread, by window id; closed at thread end,
// and as soon as the thread notices that their window has gone.
struct OutCache {
  struct Kept {
    int fd = -1;
    int sending = 0;  // sends on it in progress (nested ones included)
  };
  std::map<std::string, Kept> kept;
  ~OutCache() {
    for (auto& [id, k] : kept) close(k.fd);
  }
  bool Has(const std::string& id) const { return kept.count(id) > 0; }
  int Fd(const std::string& id) const { return kept.at(id).fd; }
  void Keep(const std::string& id, int fd) { kept[id] = Kept{fd, 0}; }
  void Drop(const std::string& id) {
    auto it = kept.find(id);
    if (it == kept.end()) return;
    close(it->second.fd);
    kept.erase(it);
  }
  // Drop, unless a send on it is in progress (that send ends it itself).
  void DropIdle(const std::string& id) {
    auto it = kept.find(id);
    if (it != kept.end() && it->second.sending == 0) Drop(id);
  }
  // Marks the connection to `id` as carrying a send while the thread pumps
  // (handlers that run meanwhile may look at the kept connections).
  void BeginSend(const std::string& id) { ++kept.at(id).sending; }
  void EndSend(const std::string& id) {
    auto it = kept.find(id);
    if (it != kept.end() && it->second.sending > 0) --it->second.sending;
  }
  // Closes every kept connection, except the one to `keep` and those with a
  // send in progress, whose window closed its end. A kept connection is idle
  // between sends (each send reads its whole answer, and one that did not is
  // dropped), so anything to read on it, or a hang-up, means the window or
  // its process is gone. Windows come and go by the thousand (one per HMI
  // process) and are never sent to again once gone, so this is what keeps
  // the count of connections level.
  void DropClosed(const std::string& keep) {
    std::vector<pollfd> polled;
    std::vector<std::string> ids;
    for (const auto& [id, k] : kept) {
      if (id == keep || k.sending > 0) continue;
      polled.push_back(pollfd{k.fd, POLLIN | POLLRDHUP, 0});
      ids.push_back(id);
    }
    if (polled.empty()) return;
    int n;
    do {
      n = poll(polled.data(), polled.size(), 0);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) return;
    for (size_t i = 0; i < polled.size(); ++i) {
      if (polled[i].revents != 0) Drop(ids[i]);
    }
  }
  // True when the connection to `id` is kept and its window has not closed
  // it. One with a send in progress is left to that send, which may be
  // reading its answer: only a hang-up counts there.
  bool Open(const std::string& id) {
    auto it = kept.find(id);
    if (it == kept.end()) return false;
    const bool sending = it->second.sending > 0;
    pollfd p{it->second.fd, short(sending ? POLLRDHUP : (POLLIN | POLLRDHUP)), 0};
    int n;
    do {
      n = poll(&p, 1, 0);
    } while (n < 0 && errno == EINTR);
    if (n == 0) return true;
    DropIdle(id);
    return false;
  }
};
thread_local OutCache tOut;

ThreadQueue& Queue() {
  if (!tQueue) tQueue = std::make_shared<ThreadQueue>();
  return *tQueue;
}

// The one place where errno becomes a bus result.
int ResultFromErrno(int err) {
  switch (err) {
    case ENOENT:
    case ECONNREFUSED:
    case ENOTDIR:
      return BUS_NOT_FOUND;
    case EACCES:
    case EPERM:
      return BUS_REFUSED;
    case EPIPE:
    case ECONNRESET:
      return BUS_BROKEN;
    default:
      return BUS_SYSTEM;
  }
}

bool PeerIsUs(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return cred.uid == geteuid();
}

bool MakeAddress(const std::string& path, sockaddr_un* addr) {
  std::memset(addr, 0, sizeof *addr);
  addr->sun_family = AF_UNIX;
  if (path.size() >= sizeof addr->sun_path) return false;
  std::memcpy(addr->sun_path, path.data(), path.size());
  return true;
}

// A folder of mode 0700 owned by us; made when missing.
bool EnsurePrivateFolder(const std::string& path) {
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st{};
  if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  if (st.st_uid != geteuid()) return false;
  if ((st.st_mode & 0777) != 0700 && chmod(path.c_str(), 0700) != 0) return false;
  return true;
}

bool EnsurePrivateFolderTree(const std::string& path) {
  // Parents are made as needed (mode 0700); only the last folder is checked
  // for owner and mode, since parents like /tmp are shared.
  for (size_t pos = 1; pos < path.size(); ++pos) {
    if (path[pos] != '/') continue;
    std::string part = path.substr(0, pos);
    if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  return EnsurePrivateFolder(path);
}

bool WriteAll(int fd, const uint8_t* p, size_t n) {
  while (n > 0) {
    ssize_t w = send(fd, p, n, MSG_NOSIGNAL);
    if (w < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        pollfd pfd{fd, POLLOUT, 0};
        if (poll(&pfd, 1, 1000) <= 0) return false;
        continue;
      }
      return false;
    }
    p += w;
    n -= size_t(w);
  }
  return true;
}

void CloseConn(ThreadQueue& q, const std::shared_ptr<Conn>& conn) {
  {
    std::lock_guard<std::mutex> lock(conn->writeMu);
    if (conn->closed) return;
    q.Unwatch(conn->fd);
    close(conn->fd);
    conn->closed = true;
  }
  q.sources.erase(conn->key);
}

void WriteAnswer(Conn& conn, int32_t status, int64_t result) {
  // Caller holds conn.writeMu.
  if (conn.closed) return;
  uint8_t buf[kBusAnswerSize];
  WriteBusAnswer(buf, BusAnswer{status, result});
  WriteAll(conn.fd, buf, sizeof buf);
}

void DispatchRecord(ThreadQueue& q, const std::shared_ptr<Conn>& conn) {
  const BusRecordHeader h = conn->reader.Header();
  CopyDataRecord rec{h.code, h.length, h.length ? conn->reader.Payload() : nullptr};
  WindowImpl* window = conn->window;
  {
    std::lock_guard<std::mutex> lock(conn->writeMu);
    conn->state = AnswerState::kInHandler;
    // No more records are read from this peer until it has its answer.
    if (!conn->closed) q.Unwatch(conn->fd);
  }
  intptr_t result = 0;
  int32_t status = BUS_OK;
  if (h.message == kWmCopyData) {
    if (window && window->proc) {
      std::shared_ptr<Conn> saved = std::move(tCurrentConn);
      tCurrentConn = conn;
      result = window->proc(kWmCopyData, 0, reinterpret_cast<intptr_t>(&rec));
      tCurrentConn = std::move(saved);
    }
  } else {
    // A plain message: wParam in the code, lParam in the payload. Its answer
    // cannot be held back, so DeferReply sees no copy-data record meanwhile.
    int64_t lParam = 0;
    if (!ReadBusMessageParam(conn->reader.Payload(), h.length, &lParam)) {
      status = BUS_REFUSED;
    } else if (window && window->proc) {
      std::shared_ptr<Conn> saved = std::move(tCurrentConn);
      result = window->proc(h.message, uintptr_t(h.code), intptr_t(lParam));
      tCurrentConn = std::move(saved);
    }
  }
  conn->reader.Consume();
  std::lock_guard<std::mutex> lock(conn->writeMu);
  if (conn->state == AnswerState::kInHandler) {
    WriteAnswer(*conn, status, int64_t(result));
    conn->state = AnswerState::kIdle;
    if (!conn->closed) q.Watch(conn->fd, conn->key);
  }
}

void ReadConn(ThreadQueue& q, const std::shared_ptr<Conn>& conn) {
  uint8_t buf[16384];
  bool eof = false;
  for (;;) {
    ssize_t n = recv(conn->fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0) {
      conn->reader.Append(buf, size_t(n));
      if (conn->reader.Buffered() >= kBusRecordHeaderSize + kBusMaxPayload) break;
      continue;
    }
    if (n == 0) eof = true;
    else if (errno == EINTR) continue;
    else if (errno != EAGAIN) eof = true;
    break;
  }
  switch (conn->reader.Next()) {
    case BusParse::kComplete:
      DispatchRecord(q, conn);
      // Further whole records (a peer that did not wait) are taken next time
      // the socket is readable or from the buffer below.
      while (!conn->closed && conn->state == AnswerState::kIdle &&
             conn->reader.Next() == BusParse::kComplete) {
        DispatchRecord(q, conn);
      }
      break;
    case BusParse::kNeedMore:
      break;
    case BusParse::kCorrupt:
    case BusParse::kTooLong: {
      std::lock_guard<std::mutex> lock(conn->writeMu);
      WriteAnswer(*conn, BUS_REFUSED, 0);
      eof = true;
      break;
    }
  }
  // A peer gone in the middle of a record loses that record, nothing else.
  bool deferred;
  {
    std::lock_guard<std::mutex> lock(conn->writeMu);
    deferred = conn->state == AnswerState::kDeferred;
  }
  if (eof && !deferred) CloseConn(q, conn);
}

void AcceptOn(ThreadQueue& q, WindowImpl* window) {
  for (;;) {
    int fd = accept4(window->listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (!PeerIsUs(fd)) {  // another user's process: refused
      close(fd);
      continue;
    }
    auto conn = std::make_shared<Conn>();
    conn->fd = fd;
    conn->window = window;
    conn->owner = tQueue;
    conn->key = q.AddSource(fd, Source{SourceKind::kConn, window, conn});
    // A sender writes its record right after connecting: what is there
    // already is taken now, in the same round as the connection.
    ReadConn(q, conn);
  }
}

WindowImpl* LookupWindow(const WindowHandle& h) {
  std::lock_guard<std::mutex> lock(gRegistryMu);
  auto it = Registry().find(h.id);
  return it == Registry().end() ? nullptr : it->second;
}

// Runs the in-process sends waiting for this thread.
void RunSentIn(ThreadQueue& q) {
  for (;;) {
    std::shared_ptr<InProcSend> item;
    {
      std::lock_guard<std::mutex> lock(q.mu);
      if (q.sentIn.empty()) return;
      item = std::move(q.sentIn.front());
      q.sentIn.pop_front();
    }
    WindowImpl* w = LookupWindow(item->to);
    intptr_t result = 0;
    if (w && w->owner.get() == &q && w->proc) result = w->proc(item->message, item->wParam, item->lParam);
    item->result = result;
    item->done.store(true, std::memory_order_release);
    item->sender->Wake();
  }
}

// Handles every source that is ready now, without blocking.
void HandleReady(ThreadQueue& q) {
  epoll_event evs[32];
  int n = epoll_wait(q.epfd, evs, 32, 0);
  for (int i = 0; i < n; ++i) {
    auto it = q.sources.find(evs[i].data.u64);
    if (it == q.sources.end()) continue;  // closed by a nested pump meanwhile
    Source src = it->second;
    switch (src.kind) {
      case SourceKind::kWake: {
        uint64_t v;
        ssize_t r = read(q.wakeFd, &v, sizeof v);
        (void)r;
        break;
      }
      case SourceKind::kListen:
        AcceptOn(q, src.window);
        break;
      case SourceKind::kConn: {
        bool closed;
        {
          std::lock_guard<std::mutex> lock(src.conn->writeMu);
          closed = src.conn->closed || src.conn->state != AnswerState::kIdle;
        }
        if (!closed) ReadConn(q, src.conn);
        break;
      }
    }
  }
  RunSentIn(q);
}

// Sleeps until the thread's sources or `extraFd` are ready, or the time-out.
// Handles what is ready on the thread's sources. Returns extraFd's revents.
short PumpOnce(int timeoutMs, int extraFd = -1, short extraEvents = 0) {
  ThreadQueue& q = Queue();
  {
    std::lock_guard<std::mutex> lock(q.mu);
    if (!q.sentIn.empty()) timeoutMs = 0;
  }
  pollfd p[2] = {{q.epfd, POLLIN, 0}, {extraFd, extraEvents, 0}};
  int n = poll(p, extraFd >= 0 ? 2 : 1, timeoutMs);
  if (n < 0) return 0;
  HandleReady(q);
  return extraFd >= 0 ? p[1].revents : 0;
}

bool HasPosted(ThreadQueue& q) {
  std::lock_guard<std::mutex> lock(q.mu);
  return !q.posted.empty();
}

int RemainingMs(std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
  if (left < 0) return 0;
  return left > 60000 ? 60000 : int(left) + 1;
}

// Connects to a window's socket. BUS_OK with *fd, or a bus result.
int Connect(const std::string& path, int* fd) {
  sockaddr_un addr;
  if (!MakeAddress(path, &addr)) return BUS_NOT_FOUND;
  int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return BUS_SYSTEM;
  int rc;
  do {
    rc = connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    int err = errno;
    close(s);
    if (err == ECONNREFUSED) unlink(path.c_str());  // its owner is gone
    return ResultFromErrno(err);
  }
  if (!PeerIsUs(s)) {
    close(s);
    return BUS_REFUSED;
  }
  int flags = fcntl(s, F_GETFL);
  fcntl(s, F_SETFL, flags | O_NONBLOCK);
  *fd = s;
  return BUS_OK;
}

// One attempt of a copy-data send over `fd`. Returns a bus result; *sent tells
// whether any byte of the record left (then it must not be repeated).
// Longest sleep of a cancellable send between looks at its cancel flag.
constexpr int kCancelSliceMs = 100;

int WaitSlice(std::chrono::steady_clock::time_point deadline, bool hasDeadline, const std::atomic<bool>* cancel) {
  int ms = hasDeadline ? RemainingMs(deadline) : -1;
  if (cancel && (ms < 0 || ms > kCancelSliceMs)) ms = kCancelSliceMs;
  return ms;
}

int SendOnce(int fd, const uint8_t* header, const void* data, uint32_t length, intptr_t* handlerResult,
             std::chrono::steady_clock::time_point deadline, bool hasDeadline, const std::atomic<bool>* cancel,
             bool* sent) {
  *sent = false;
  std::vector<uint8_t> out(kBusRecordHeaderSize + length);
  std::memcpy(out.data(), header, kBusRecordHeaderSize);
  if (length) std::memcpy(out.data() + kBusRecordHeaderSize, data, length);
  size_t off = 0;
  while (off < out.size()) {
    ssize_t w = send(fd, out.data() + off, out.size() - off, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (w > 0) {
      off += size_t(w);
      *sent = true;
      continue;
    }
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && errno == EAGAIN) {
      if (hasDeadline && std::chrono::steady_clock::now() >= deadline) return BUS_TIMEOUT;
      if (cancel && cancel->load()) return BUS_TIMEOUT;
      PumpOnce(WaitSlice(deadline, hasDeadline, cancel), fd, POLLOUT);
      continue;
    }
    return ResultFromErrno(errno);
  }
  uint8_t ans[kBusAnswerSize];
  size_t got = 0;
  for (;;) {
    ssize_t r = recv(fd, ans + got, sizeof ans - got, MSG_DONTWAIT);
    if (r > 0) {
      got += size_t(r);
      BusAnswer a;
      BusParse p = ParseBusAnswer(ans, got, &a);
      if (p == BusParse::kComplete) {
        if (handlerResult) *handlerResult = intptr_t(a.result);
        return a.status;
      }
      if (p != BusParse::kNeedMore) return BUS_BROKEN;
      continue;
    }
    if (r == 0) return BUS_BROKEN;
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return BUS_BROKEN;
    if (hasDeadline && std::chrono::steady_clock::now() >= deadline) return BUS_TIMEOUT;
    if (cancel && cancel->load()) return BUS_TIMEOUT;
    PumpOnce(WaitSlice(deadline, hasDeadline, cancel), fd, POLLIN);
  }
}

bool ParseSocketName(const char* name, long* pid) {
  char* end = nullptr;
  long p = std::strtol(name, &end, 10);
  if (end == name || *end != '.' || p <= 0) return false;
  char* end2 = nullptr;
  std::strtoul(end + 1, &end2, 10);
  if (end2 == end + 1 || *end2 != '\0') return false;
  *pid = p;
  return true;
}

}  // namespace

// ---- CDeferredReply --------------------------------------------------------

struct CDeferredReply::Impl {
  std::shared_ptr<Conn> conn;
  std::atomic<bool> done{false};
};

CDeferredReply::~CDeferredReply() {
  if (impl_) Complete(-1);
}
CDeferredReply::CDeferredReply(CDeferredReply&& o) noexcept : impl_(std::move(o.impl_)) {}
CDeferredReply& CDeferredReply::operator=(CDeferredReply&& o) noexcept {
  if (this != &o) {
    if (impl_) Complete(-1);
    impl_ = std::move(o.impl_);
  }
  return *this;
}

bool CDeferredReply::Complete(intptr_t result) {
  if (!impl_) return false;
  std::shared_ptr<Impl> impl = std::move(impl_);
  if (impl->done.exchange(true)) return false;
  Conn& conn = *impl->conn;
  bool delivered = false;
  std::shared_ptr<ThreadQueue> owner = conn.owner.lock();
  {
    std::lock_guard<std::mutex> lock(conn.writeMu);
    if (!conn.closed && conn.state == AnswerState::kDeferred) {
      uint8_t buf[kBusAnswerSize];
      WriteBusAnswer(buf, BusAnswer{BUS_OK, int64_t(result)});
      delivered = WriteAll(conn.fd, buf, sizeof buf);
      conn.state = AnswerState::kIdle;
      // Back in the owner's epoll set so the peer's next record is read.
      if (owner) owner->Watch(conn.fd, conn.key);
    }
  }
  if (owner) owner->Wake();
  return delivered;
}

// ---- WindowImpl ------------------------------------------------------------

WindowImpl::~WindowImpl() {
  {
    std::lock_guard<std::mutex> lock(gRegistryMu);
    Registry().erase(handle.id);
  }
  ThreadQueue& q = *owner;
  if (listenFd >= 0) {
    q.Unwatch(listenFd);
    close(listenFd);
    unlink(handle.id.c_str());
    q.sources.erase(listenKey);
  }
  std::vector<std::shared_ptr<Conn>> mine;
  for (auto& [key, src] : q.sources)
    if (src.kind == SourceKind::kConn && src.window == this) mine.push_back(src.conn);
  for (auto& c : mine) {
    c->window = nullptr;
    CloseConn(q, c);
  }
  // In-process sends to this window answer 0.
  std::lock_guard<std::mutex> lock(q.mu);
  for (auto it = q.sentIn.begin(); it != q.sentIn.end();) {
    if ((*it)->to == handle) {
      (*it)->result = 0;
      (*it)->done.store(true, std::memory_order_release);
      (*it)->sender->Wake();
      it = q.sentIn.erase(it);
    } else {
      ++it;
    }
  }
}

// ---- CWindowBus ------------------------------------------------------------

std::string CWindowBus::RuntimeDir() {
  const char* dir = std::getenv("TEVO_RUNTIME_DIR");
  if (dir && *dir) return dir;
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  if (xdg && *xdg) return std::string(xdg) + "/tevo";
  return "/tmp/tevo-" + std::to_string(geteuid());
}

int CWindowBus::PrepareRuntimeDir(std::string* dir) {
  std::string d = RuntimeDir();
  if (dir) *dir = d;
  return EnsurePrivateFolderTree(d) ? BUS_OK : BUS_NO_RUNTIME;
}

std::unique_ptr<CMessageWindow> CWindowBus::CreateWindow(const std::string& title, WindowProc proc,
                                                         int* result) {
  auto fail = [&](int r) {
    if (result) *result = r;
    return std::unique_ptr<CMessageWindow>();
  };
  if (title.empty() || title.find('/') != std::string::npos || title == "." || title == "..")
    return fail(BUS_SYSTEM);
  std::string dir;
  if (PrepareRuntimeDir(&dir) != BUS_OK) return fail(BUS_NO_RUNTIME);
  std::string folder = dir + "/" + title;
  if (!EnsurePrivateFolder(folder)) return fail(BUS_NO_RUNTIME);
  const std::string pid = std::to_string(getpid());
  const std::string n = std::to_string(++gWindowCounter);
  std::string path = folder + "/" + pid + "." + n;
  // The socket is bound under a name that is no window address and gets its
  // address only once it listens: a socket there that refuses connections
  // is the leftover of a window that is gone (and is removed as such), never
  // one still being made.
  std::string unpublished = folder + "/" + pid + "-" + n;
  sockaddr_un addr;
  if (!MakeAddress(unpublished, &addr)) return fail(BUS_NO_RUNTIME);
  ThreadQueue& q = Queue();
  if (q.epfd < 0 || q.wakeFd < 0) return fail(BUS_SYSTEM);
  int s = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (s < 0) return fail(BUS_SYSTEM);
  unlink(unpublished.c_str());  // leftovers of an earlier process with our pid
  if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(s, 128) != 0 ||
      rename(unpublished.c_str(), path.c_str()) != 0) {
    int r = ResultFromErrno(errno);
    close(s);
    unlink(unpublished.c_str());
    return fail(r);
  }
  auto w = std::make_unique<WindowImpl>();
  w->title = title;
  w->handle.id = path;
  w->listenFd = s;
  w->proc = std::move(proc);
  w->owner = tQueue;
  w->listenKey = q.AddSource(s, Source{SourceKind::kListen, w.get(), nullptr});
  {
    std::lock_guard<std::mutex> lock(gRegistryMu);
    Registry()[path] = w.get();
  }
  if (result) *result = BUS_OK;
  return w;
}

namespace {

// The window last found per title. A window made later is never older, so
// the answer holds while that window lives.
std::mutex gFoundMu;
std::unordered_map<std::string, std::string>& FoundCache() {
  static auto* cache = new std::unordered_map<std::string, std::string>();
  return *cache;
}

bool StillThere(const std::string& path) {
  const char* name = std::strrchr(path.c_str(), '/');
  long pid = 0;
  if (!name || !ParseSocketName(name + 1, &pid)) return false;
  struct stat st{};
  if (lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_uid != geteuid()) return false;
  return kill(pid_t(pid), 0) == 0 || errno != ESRCH;
}

WindowHandle ScanForWindow(const std::string& folder);

}  // namespace

WindowHandle CWindowBus::FindWindow(const std::string& title) {
  if (title.empty() || title.find('/') != std::string::npos) return {};
  std::string folder = RuntimeDir() + "/" + title;
  WindowHandle cached;
  {
    std::lock_guard<std::mutex> lock(gFoundMu);
    auto it = FoundCache().find(folder);
    if (it != FoundCache().end()) cached.id = it->second;
  }
  if (cached) {
    // Its socket and pid alone do not prove it: a killed process keeps its
    // pid until it is reaped, and a pid may be reused.
    if (IsWindow(cached)) return cached;
    std::lock_guard<std::mutex> lock(gFoundMu);
    auto it = FoundCache().find(folder);
    if (it != FoundCache().end() && it->second == cached.id) FoundCache().erase(it);
  }
  WindowHandle found = ScanForWindow(folder);
  if (found) {
    std::lock_guard<std::mutex> lock(gFoundMu);
    FoundCache()[folder] = found.id;
  }
  return found;
}

bool CWindowBus::IsWindow(const WindowHandle& window) {
  if (window.IsNull()) return false;
  if (LookupWindow(window)) return true;
  if (!StillThere(window.id)) {
    tOut.DropIdle(window.id);
    return false;
  }
  // Its socket and process are there; the window lives while it takes
  // connections (a process may have destroyed it without removing its
  // address, or a new process may carry the pid of one that is gone).
  if (tOut.Open(window.id)) return true;
  if (tOut.Has(window.id)) return false;  // its send in progress will see the end
  int fd = -1;
  if (Connect(window.id, &fd) != BUS_OK) return false;
  tOut.Keep(window.id, fd);
  return true;
}

namespace {

WindowHandle ScanForWindow(const std::string& folder) {
  DIR* d = opendir(folder.c_str());
  if (!d) return {};
  struct Candidate {
    timespec made;
    std::string path;
  };
  std::vector<Candidate> found;
  uid_t me = geteuid();
  tOut.DropClosed(std::string());
  while (dirent* e = readdir(d)) {
    long pid = 0;
    if (!ParseSocketName(e->d_name, &pid)) continue;
    std::string path = folder + "/" + e->d_name;
    struct stat st{};
    if (lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_uid != me) continue;
    if (kill(pid_t(pid), 0) != 0 && errno == ESRCH) {  // its process is gone
      unlink(path.c_str());
      continue;
    }
    found.push_back({st.st_mtim, path});
  }
  closedir(d);
  std::sort(found.begin(), found.end(), [](const Candidate& a, const Candidate& b) {
    if (a.made.tv_sec != b.made.tv_sec) return a.made.tv_sec < b.made.tv_sec;
    if (a.made.tv_nsec != b.made.tv_nsec) return a.made.tv_nsec < b.made.tv_nsec;
    return a.path < b.path;
  });
  for (const Candidate& c : found) {
    if (LookupWindow(WindowHandle{c.path})) return WindowHandle{c.path};
    if (tOut.Has(c.path)) return WindowHandle{c.path};
    int fd = -1;
    if (Connect(c.path, &fd) == BUS_OK) {
      tOut.Keep(c.path, fd);
      return WindowHandle{c.path};
    }
  }
  return {};
}

}  // namespace

namespace {

// Sends one record (header and payload) to `to` and waits for its answer, as
// SendCopyData describes.
int SendRecord(const WindowHandle& to, const BusRecordHeader& h, const void* data, intptr_t* handlerResult,
               int timeoutMs, const std::atomic<bool>* cancel) {
  Queue();
  uint8_t header[kBusRecordHeaderSize];
  WriteBusRecordHeader(header, h);
  bool hasDeadline = timeoutMs >= 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(hasDeadline ? timeoutMs : 0);
  tOut.DropClosed(to.id);
  for (int attempt = 0; attempt < 2; ++attempt) {
    bool cached = tOut.Has(to.id);
    int fd;
    if (cached) {
      fd = tOut.Fd(to.id);
    } else {
      int r = Connect(to.id, &fd);
      if (r != BUS_OK) return r;
      tOut.Keep(to.id, fd);
    }
    bool sent = false;
    tOut.BeginSend(to.id);
    int r = SendOnce(fd, header, data, h.length, handlerResult, deadline, hasDeadline, cancel, &sent);
    tOut.EndSend(to.id);
    if (r == BUS_OK) return BUS_OK;
    if (r == BUS_REFUSED) return r;  // answered: the receiver refused the record
    tOut.Drop(to.id);
    // A kept connection may have been closed by its window since the last
    // use; when nothing of the record left, one fresh connection is tried.
    if (!(cached && !sent && r == BUS_BROKEN)) return r;
  }
  return BUS_BROKEN;
}

}  // namespace

int CWindowBus::SendCopyData(const WindowHandle& to, uint32_t code, const void* data, uint32_t length,
                             intptr_t* handlerResult, int timeoutMs, const std::atomic<bool>* cancel) {
  if (to.IsNull()) return BUS_NOT_FOUND;
  if (length > kBusMaxPayload) return BUS_TOO_LONG;
  if (length > 0 && data == nullptr) return BUS_SYSTEM;
  return SendRecord(to, BusRecordHeader{kWmCopyData, code, length}, data, handlerResult, timeoutMs, cancel);
}

bool CWindowBus::PostMessage(const WindowHandle& to, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  std::shared_ptr<ThreadQueue> target;
  {
    std::lock_guard<std::mutex> lock(gRegistryMu);
    auto it = Registry().find(to.id);
    if (it == Registry().end()) return false;
    target = it->second->owner;
  }
  {
    std::lock_guard<std::mutex> lock(target->mu);
    target->posted.push_back(BusMessage{to, message, wParam, lParam});
  }
  target->Wake();
  return true;
}

intptr_t CWindowBus::SendMessage(const WindowHandle& to, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  intptr_t result = 0;
  return SendMessageTimeout(to, message, wParam, lParam, &result, -1, nullptr) == BUS_OK ? result : 0;
}

int CWindowBus::SendMessageTimeout(const WindowHandle& to, uint32_t message, uintptr_t wParam, intptr_t lParam,
                                   intptr_t* handlerResult, int timeoutMs, const std::atomic<bool>* cancel) {
  if (to.IsNull()) return BUS_NOT_FOUND;
  std::shared_ptr<ThreadQueue> target;
  WindowProc proc;
  {
    std::lock_guard<std::mutex> lock(gRegistryMu);
    auto it = Registry().find(to.id);
    if (it != Registry().end()) {
      target = it->second->owner;
      if (target == tQueue) proc = it->second->proc;
    }
  }
  if (!target) {
    // A window of another process (or one that is gone): the message goes
    // as a record, like copy-data.
    uint8_t param[kBusMessageParamSize];
    WriteBusMessageParam(param, int64_t(lParam));
    return SendRecord(to, BusRecordHeader{message, uint32_t(wParam), kBusMessageParamSize}, param, handlerResult,
                      timeoutMs, cancel);
  }
  if (target == tQueue) {
    intptr_t result = proc ? proc(message, wParam, lParam) : 0;
    if (handlerResult) *handlerResult = result;
    return BUS_OK;
  }
  auto item = std::make_shared<InProcSend>();
  item->to = to;
  item->message = message;
  item->wParam = wParam;
  item->lParam = lParam;
  Queue();
  item->sender = tQueue;
  {
    std::lock_guard<std::mutex> lock(target->mu);
    target->sentIn.push_back(item);
  }
  target->Wake();
  const bool hasDeadline = timeoutMs >= 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(hasDeadline ? timeoutMs : 0);
  while (!item->done.load(std::memory_order_acquire)) {
    // Given up: the item stays queued and the owner may still run it later;
    // it is shared, so the late result lands in it harmlessly.
    if (hasDeadline && std::chrono::steady_clock::now() >= deadline) return BUS_TIMEOUT;
    if (cancel && cancel->load()) return BUS_TIMEOUT;
    PumpOnce(WaitSlice(deadline, hasDeadline, cancel));
  }
  if (handlerResult) *handlerResult = item->result;
  return BUS_OK;
}

bool CWindowBus::PeekMessage(BusMessage* out) {
  ThreadQueue& q = Queue();
  HandleReady(q);
  std::lock_guard<std::mutex> lock(q.mu);
  if (q.posted.empty()) return false;
  *out = q.posted.front();
  q.posted.pop_front();
  return true;
}

bool CWindowBus::WaitMessage(int timeoutMs) {
  ThreadQueue& q = Queue();
  if (HasPosted(q)) return true;
  PumpOnce(timeoutMs);
  return HasPosted(q);
}

bool CWindowBus::GetMessage(BusMessage* out) {
  ThreadQueue& q = Queue();
  for (;;) {
    HandleReady(q);
    {
      std::lock_guard<std::mutex> lock(q.mu);
      if (!q.posted.empty()) {
        *out = q.posted.front();
        q.posted.pop_front();
        return out->message != kWmQuit;
      }
    }
    PumpOnce(-1);
  }
}

intptr_t CWindowBus::DispatchMessage(const BusMessage& msg) {
  WindowProc proc;
  {
    std::lock_guard<std::mutex> lock(gRegistryMu);
    auto it = Registry().find(msg.window.id);
    if (it == Registry().end() || it->second->owner != tQueue) return 0;
    proc = it->second->proc;
  }
  return proc ? proc(msg.message, msg.wParam, msg.lParam) : 0;
}

bool CWindowBus::PostQuit(const WindowHandle& window) { return PostMessage(window, kWmQuit, 0, 0); }

int CWindowBus::PumpFd() { return Queue().epfd; }

void CWindowBus::ProcessPending() {
  BusMessage msg;
  while (PeekMessage(&msg)) DispatchMessage(msg);
}

CDeferredReply CWindowBus::DeferReply() {
  if (!tCurrentConn) return CDeferredReply();
  std::shared_ptr<Conn> conn = tCurrentConn;
  {
    std::lock_guard<std::mutex> lock(conn->writeMu);
    if (conn->state != AnswerState::kInHandler) return CDeferredReply();
    conn->state = AnswerState::kDeferred;
  }
  auto impl = std::make_shared<CDeferredReply::Impl>();
  impl->conn = std::move(conn);
  return CDeferredReply(std::move(impl));
}

}  // namespace tevo
