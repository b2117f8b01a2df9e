#include "server/transport/LanTCPServer.h"

#include <cstdio>
#include <new>
#include <system_error>

#include "platform/Console.h"
#include "platform/Process.h"
#include "server/transport/LanClient.h"
#include "server/transport/LanMessage.h"

namespace tevo {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr milliseconds kIdentDelay{100};
// Between failed accepts, and between failed reads on a connection that has
// failed for good (every read then fails at once): enough to keep a broken
// connection from taking a core, short next to the link's time-outs.
constexpr milliseconds kRetryPause{100};
constexpr size_t kIdentReadCapacity = 100;

// An address held in network order in memory as the number whose low-order
// byte is the first octet, on any host.
uint32_t FirstOctetLow(uint32_t address) {
  const auto* b = reinterpret_cast<const uint8_t*>(&address);
  return uint32_t(b[0]) | (uint32_t(b[1]) << 8) | (uint32_t(b[2]) << 16) | (uint32_t(b[3]) << 24);
}

void PrintToStdout(const std::string& line) { CConsole::WriteLine(line); }

}  // namespace

CLanTCPServer::CLanTCPServer() : CLanTCPServer(Hooks{}) {}

CLanTCPServer::CLanTCPServer(Hooks hooks) { SetHooks(std::move(hooks)); }

CLanTCPServer::~CLanTCPServer() { Net_Shutdown(); }

void CLanTCPServer::Net_Shutdown() {
  StopAll();
  if (adapterAddress_.load() != 0) {
    CTcpSocket::Cleanup();
    adapterAddress_.store(0);
    port_.store(0);
  }
}

void CLanTCPServer::SetHooks(Hooks hooks) {
  hooks_ = std::move(hooks);
  if (!hooks_.listAdapters) hooks_.listAdapters = CNetAdapters::List;
  if (!hooks_.print) hooks_.print = PrintToStdout;
}

uint16_t CLanTCPServer::ConfiguredPort() {
  // 0 asks for a port the system picks (tests run servers side by side).
  return CProcess::EnvPort(kPortVariable, kDefaultPort);
}

void CLanTCPServer::Print(const std::string& line) const { hooks_.print(line); }

int CLanTCPServer::Net_Init(uint16_t port) {
  if (hooks_.startDhcp) hooks_.startDhcp();
  if (adapterAddress_.load() != 0 && port_.load() != 0) return 0;
  if (CTcpSocket::Startup() != SOCK_OK) return -1;
  listenAddress_ = Ipv4Endpoint{0, port};
  port_.store(port);
  std::vector<NetAdapter> adapters;
  if (hooks_.listAdapters(&adapters) != ADAPTERS_OK || adapters.empty()) return -3;
  adapterAddress_.store(adapters.front().address);
  // The client list starts empty and Net_Close empties it, so there is
  // nothing to reset here; with a listener already running (an earlier start
  // that found no adapter address) the registered controllers stay.
  Net_Open();
  return 0;
}

int CLanTCPServer::Net_Open() {
  if (listener_.IsOpen()) return 0;
  if (listener_.Create() != SOCK_OK) {
    Print("CLanTCPServer::Net_Open()--Socket Create failed!\r\n");
    return -1;
  }
  if (listener_.Bind(listenAddress_) != SOCK_OK) {
    Print("CLanTCPServer::Net_Open()--Socket bind failed!\r\n");
    return -2;
  }
  if (listenAddress_.port == 0) {
    Ipv4Endpoint local;
    if (listener_.LocalEndpoint(&local) == SOCK_OK) port_.store(local.port);
  }
  if (listener_.Listen(kListenBacklog) != SOCK_OK) {
    Print("CLanTCPServer::Net_Open()--Socket listen failed!\r\n");
    return -3;
  }
  // Accepted connections take these over: a read on a controller connection
  // returns after at most a second of silence.
  listener_.SetTimeouts(kSocketTimeoutMs, kSocketTimeoutMs);
  {
    std::lock_guard<std::mutex> lock(listMutex_);
    stopping_ = false;
  }
  try {
    if (!reaperThread_.joinable()) reaperThread_ = std::thread(&CLanTCPServer::ReapLoop, this);
    acceptThread_ = std::thread(&CLanTCPServer::AcceptLoop, this);
  } catch (const std::system_error&) {
    return -4;
  }
  Print("TCP server is running\r\n");
  return 0;
}

int CLanTCPServer::Net_Close() {
  if (adapterAddress_.load() != 0) {
    StopAll();
    CTcpSocket::Cleanup();
    adapterAddress_.store(0);
    port_.store(0);
    Print("TCP server is closed!\r\n");
  }
  return 0;
}

void CLanTCPServer::StopAll() {
  {
    std::lock_guard<std::mutex> lock(listMutex_);
    stopping_ = true;
    listener_.Shutdown();
    if (identifying_) identifying_->Shutdown();
    while (!clients_.empty()) DropLocked(0);
  }
  listCv_.notify_all();
  if (acceptThread_.joinable()) acceptThread_.join();
  if (reaperThread_.joinable()) reaperThread_.join();
  listener_.Close();
  JoinRetired();
}

void CLanTCPServer::ReapLoop() {
  std::unique_lock<std::mutex> lock(listMutex_);
  for (;;) {
    listCv_.wait(lock, [this] { return stopping_ || !retired_.empty(); });
    if (stopping_) return;  // StopAll joins what is left
    lock.unlock();
    JoinRetired();
    lock.lock();
  }
}

void CLanTCPServer::AcceptLoop() {
  for (;;) {
    bool failed = false;
    try {
      CTcpSocket connection;
      Ipv4Endpoint peer;
      const int result = listener_.Accept(&connection, &peer);
      {
        std::lock_guard<std::mutex> lock(listMutex_);
        if (stopping_) return;
      }
      if (result == SOCK_OK) {
        Admit(std::move(connection), peer);
        continue;
      }
      Print("Server accept is failed!\r\n");
      failed = true;
    } catch (...) {
      // Out of memory while admitting a controller: that connection is
      // dropped, the next one is accepted.
      failed = true;
    }
    std::unique_lock<std::mutex> lock(listMutex_);
    if (stopping_) return;
    if (failed && listCv_.wait_for(lock, kRetryPause, [this] { return stopping_; })) return;
  }
}

void CLanTCPServer::Admit(CTcpSocket connection, const Ipv4Endpoint& peer) {
  char line[96];
  std::snprintf(line, sizeof line, "Server accept Success! ClientIP:%s Port:%d\n",
                CNetAdapters::FormatIpv4(peer.address).c_str(), int(peer.port));
  Print(line);

  // The identification must be complete in the one read taken after a short
  // delay (or at the first arrival after it). While it is awaited the
  // connection is reachable for Net_Close, which ends the wait at once.
  {
    std::unique_lock<std::mutex> lock(listMutex_);
    if (stopping_) return;
    identifying_ = &connection;
    if (listCv_.wait_for(lock, kIdentDelay, [this] { return stopping_; })) {
      identifying_ = nullptr;
      return;
    }
  }
  uint8_t first[kIdentReadCapacity];
  size_t got = 0;
  connection.Recv(first, sizeof first, &got);
  LanIdent ident;
  // A controller that waited to be accepted may have sent its first
  // keep-alives meanwhile; they come in the same read, right behind the
  // identification, and are no reason to refuse it.
  const size_t identLength = got > CLanMessage::kIdentLength &&
                                     CLanMessage::KeepAlivePrefix(first + CLanMessage::kIdentLength,
                                                                  got - CLanMessage::kIdentLength) ==
                                         got - CLanMessage::kIdentLength
                                 ? CLanMessage::kIdentLength
                                 : got;
  const bool identified = CLanMessage::ParseIdent(first, identLength, &ident) == IDENT_OK;

  {
    std::lock_guard<std::mutex> lock(listMutex_);
    identifying_ = nullptr;
    // A refused connection is closed without a word when `connection` goes.
    if (stopping_ || !identified) return;

    for (size_t i = 0; i < clients_.size(); ++i) {
      if (clients_[i]->SameSerial(ident.serial)) {
        DropLocked(i);
        break;
      }
    }

    // Frames go out at once, not held back for the controller's acknowledgement.
    connection.SetNoDelay(true);
    ClientPtr client;
    try {
      client = std::make_shared<CLanClient>(std::move(connection), peer, ident);
      clients_.push_back(client);
    } catch (const std::bad_alloc&) {
      return;
    }
    try {
      client->Reader() = std::thread(&CLanTCPServer::ReadLoop, this, client.get());
    } catch (const std::system_error&) {
      clients_.pop_back();
      client->Stop();
      return;
    }
    if (hooks_.controllerFound) hooks_.controllerFound(FirstOctetLow(peer.address));
  }
  // The reader of a controller this one replaced is joined by the accept
  // loop before it waits again; its connection is already shut down.
  listCv_.notify_all();
}

void CLanTCPServer::ReadLoop(CLanClient* client) {
  uint8_t buffer[kMaxChunk];
  for (;;) {
    size_t got = 0;
    const int result = client->Connection().Recv(buffer, sizeof buffer, &got);
    if (client->Stopped()) return;
    try {
      if (!HandleRead(client, result, buffer, got)) return;
    } catch (...) {
      // Out of memory: the bytes of this read are lost, the reader goes on.
      client->PauseUnlessStopped(kRetryPause);
    }
  }
}

bool CLanTCPServer::HandleRead(CLanClient* client, int result, const uint8_t* buffer, size_t got) {
  switch (result) {
    case SOCK_OK: {
      // Each read is one piece, whatever frames it holds; only leading
      // keep-alive marks are looked at: they are dropped, and whatever TCP
      // joined behind them is queued. Only the link target's queue is
      // drained; every other controller keeps at most the newest megabyte.
      const size_t skip = CLanMessage::KeepAlivePrefix(buffer, got);
      size_t dropped = 0;
      const bool queued =
          got > skip && client->Append(buffer + skip, got - skip, client->Id() != selectedId_.load(), &dropped);
      if (dropped) droppedChunks_.fetch_add(dropped);
      if (hooks_.received) hooks_.received(client->Id(), got, queued);
      return true;
    }
    case SOCK_CLOSED:
      RemoveClosed(client);
      return false;
    case SOCK_TIMEOUT:
      return true;  // a second of silence: read again
    default:
      // Failed reads never end the reader; a connection that failed for
      // good stays registered until it is replaced or the server closes.
      client->PauseUnlessStopped(kRetryPause);
      return true;
  }
}

void CLanTCPServer::RemoveClosed(CLanClient* client) {
  bool removed = false;
  {
    std::lock_guard<std::mutex> lock(listMutex_);
    for (size_t i = 0; i < clients_.size(); ++i) {
      if (clients_[i].get() == client) {
        DropLocked(i);
        removed = true;
        break;
      }
    }
  }
  if (removed) Print("Client required disconnect Server\r\n");
}

void CLanTCPServer::DropLocked(size_t index) {
  ClientPtr client = std::move(clients_[index]);
  clients_.erase(clients_.begin() + static_cast<std::ptrdiff_t>(index));
  client->Stop();
  // Its reader is joined by the reaper, outside the lock: the reader itself
  // may be the caller, or may be about to take the lock.
  retired_.push_back(std::move(client));
  listCv_.notify_all();
}

void CLanTCPServer::JoinRetired() {
  std::vector<ClientPtr> done;
  {
    std::lock_guard<std::mutex> lock(listMutex_);
    done.swap(retired_);
  }
  for (const ClientPtr& client : done) {
    if (client->Reader().joinable()) client->Reader().join();
  }
  // The connections close here, or when the last sender lets go of them.
}

CLanTCPServer::ClientPtr CLanTCPServer::Find(int32_t id, bool report) {
  ClientPtr found;
  bool empty = false;
  {
    std::lock_guard<std::mutex> lock(listMutex_);
    empty = clients_.empty();
    for (const ClientPtr& client : clients_) {
      if (client->Id() == id) {
        found = client;
        break;
      }
    }
  }
  if (!found && report) Print(empty ? "No Client is online\r\n" : "This MC is not exit\r\n");
  return found;
}

int CLanTCPServer::Net_SelectClient(int32_t id) {
  const ClientPtr client = Find(id, true);
  if (!client) return -1;
  client->DiscardPending();
  selectedId_.store(id);
  return 1;
}

int CLanTCPServer::Net_ReleaseClient() {
  selectedId_.store(0);
  return 1;
}

int CLanTCPServer::Net_Send(const uint8_t* bytes, int32_t length) {
  const int32_t id = selectedId_.load();
  if (id == 0) return -2;
  if (!bytes || length < 1 || length > kMaxTransfer) return -3;
  const ClientPtr client = Find(id, true);
  if (!client) return -1;
  // One send; a partial send counts as handed over.
  size_t sent = 0;
  return client->Connection().Send(bytes, size_t(length), &sent) == SOCK_OK ? 0 : -4;
}

int CLanTCPServer::Net_Recv(uint8_t* buffer, int32_t capacity) {
  const int32_t id = selectedId_.load();
  if (id == 0) return -2;
  if (!buffer || capacity < 1 || capacity > kMaxTransfer) return -3;
  const ClientPtr client = Find(id, true);
  if (!client) return -1;
  return client->Take(buffer, capacity);
}

bool CLanTCPServer::Net_WaitData(int timeoutMs) {
  const auto deadline = Clock::now() + milliseconds(timeoutMs > 0 ? timeoutMs : 0);
  const int32_t id = selectedId_.load();
  ClientPtr client;
  {
    // Without a registered target there is nothing to wait for but its
    // registration; sleeping here keeps a polling caller from spinning.
    std::unique_lock<std::mutex> lock(listMutex_);
    const auto registered = [&] {
      if (id == 0) return false;
      for (const ClientPtr& c : clients_) {
        if (c->Id() == id) {
          client = c;
          return true;
        }
      }
      return false;
    };
    if (!listCv_.wait_until(lock, deadline, registered)) return false;
  }
  return client->WaitPending(deadline);
}

int CLanTCPServer::Net_GetClientCount(int32_t* count) {
  std::lock_guard<std::mutex> lock(listMutex_);
  if (count) *count = static_cast<int32_t>(clients_.size());
  return 1;
}

int CLanTCPServer::Net_GetClientByIndex(int32_t index, uint32_t* serial, int32_t* id) {
  if (serial) *serial = 0;
  if (id) *id = -1;
  std::lock_guard<std::mutex> lock(listMutex_);
  if (index < 1 || size_t(index) > clients_.size()) return 1;
  const ClientPtr& client = clients_[size_t(index) - 1];
  if (serial) *serial = client->SerialNumber();
  if (id) *id = client->Id();
  return 1;
}

int CLanTCPServer::Net_ListClients(int32_t* count, uint32_t* pairs, int capacityPairs) {
  std::lock_guard<std::mutex> lock(listMutex_);
  if (count) *count = static_cast<int32_t>(clients_.size());
  if (!pairs) return 0;
  for (size_t i = 0; i < clients_.size() && i < size_t(std::max(capacityPairs, 0)); ++i) {
    pairs[2 * i] = clients_[i]->SerialNumber();
    pairs[2 * i + 1] = static_cast<uint32_t>(clients_[i]->Id());
  }
  return 0;
}

}  // namespace tevo
