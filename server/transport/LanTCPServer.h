#pragma once
// The TCP server that LAN controllers connect to. Each controller connects,
// identifies itself in its first 30 bytes and is then registered under its
// serial number and id; one reader thread per controller queues whatever the
// controller sends, in the pieces it arrives in. The link selects one
// registered controller by id, sends bytes to it and takes its queued pieces.
// The server carries opaque bytes: it only interprets the identification and
// the keep-alive mark, and never answers a controller on its own.
//
// Thread rules:
// - Net_Init, Net_Open and Net_Close run on one thread (the window thread);
//   SetHooks only before Net_Init.
// - The link's operations (select, release, send, receive, wait, the counting
//   operations) may run on any thread, concurrently with registrations and
//   removals; none of them waits for a controller or for a reader's read.
// - The accept thread and the reader threads belong to this object. Hooks are
//   called on them: they must return promptly and must not call back into
//   Net_Close.
//
// Out-parameters of the counting operations are skipped when null.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/NetAdapters.h"
#include "server/dhcp/DhcpServer.h"
#include "server/dhcp/ExternalDhcp.h"
#include "platform/TcpSocket.h"

namespace tevo {

class CLanClient;

class CLanTCPServer : public IAdapterAddress {
 public:
  static constexpr uint16_t kDefaultPort = 15200;  // LAN_SERVER_PORT
  static constexpr const char kPortVariable[] = "TEVO_LAN_PORT";
  static constexpr int kListenBacklog = 50;
  static constexpr int kSocketTimeoutMs = 1000;
  // Largest piece Net_Send passes on and largest buffer Net_Recv fills.
  static constexpr int32_t kMaxTransfer = 1400;
  // Largest single read on a controller connection.
  static constexpr size_t kMaxChunk = 1500;

  struct Hooks {
    // Net_Init's first step: the program starts the built-in DHCP server
    // (Dhcp()) here. Left empty, no DHCP server runs (tests of the LAN side).
    std::function<void()> startDhcp;
    // The PC's adapters; the first adapter's address becomes the adapter
    // address. Default: CNetAdapters::List.
    std::function<int(std::vector<NetAdapter>*)> listAdapters;
    // A controller was registered; `address` is its IPv4 address with the
    // first octet in the low-order byte. Called on the accept thread.
    std::function<void(uint32_t address)> controllerFound;
    // A diagnostic line, printed exactly as given. Default: standard output.
    std::function<void(const std::string& line)> print;
    // After every read that brought bytes from a controller: its id, the byte
    // count, and whether the bytes were queued (false for a keep-alive or
    // when memory ran out). Called on the reader thread. For tracing.
    std::function<void(int32_t clientId, size_t count, bool queued)> received;
  };

  CLanTCPServer();
  explicit CLanTCPServer(Hooks hooks);
  // Net_Shutdown.
  ~CLanTCPServer();
  CLanTCPServer(const CLanTCPServer&) = delete;
  CLanTCPServer& operator=(const CLanTCPServer&) = delete;

  // Replaces the hooks; empty members keep their defaults.
  void SetHooks(Hooks hooks);

  // The port from TEVO_LAN_PORT, or kDefaultPort when unset or not a port.
  static uint16_t ConfiguredPort();

  // Starts the DHCP server, records the first adapter's address and the port,
  // and opens the listener (Net_Open's result is not passed on). Port 0 lets
  // the system choose one; Port() then tells which.
  // 0: done or already initialised; -1: the socket layer did not start;
  // -3: the adapter query failed (nothing opened).
  int Net_Init(uint16_t port);
  // 0: listening, or the listening socket already exists; -1: no socket;
  // -2: bind failed; -3: listen failed; -4: the accept thread did not start.
  int Net_Open();
  // Stops accepting, drops every controller, closes the listener and prints
  // "TCP server is closed!" on the console; does nothing (and prints
  // nothing) when the adapter address is 0: a server that never ran, or one
  // closed already. Returns without waiting for any controller. Always 0.
  int Net_Close();
  // The program's end without a close: stops the accept thread and every
  // reader and closes every socket, whatever the adapter address, silently.
  void Net_Shutdown();

  // 1: `id` is now the link target, its queued pieces discarded; -1: no
  // registered controller has this id.
  int Net_SelectClient(int32_t id);
  // Clears the link target. Always 1.
  int Net_ReleaseClient();
  // One send to the link target. 0: handed over (perhaps in part); -1: the
  // target is not registered; -2: no target; -3: bytes missing or length
  // outside 1..kMaxTransfer; -4: the send failed.
  int Net_Send(const uint8_t* bytes, int32_t length);
  // Takes the oldest queued piece of the link target, or as much of it as
  // fits in `capacity` bytes (the rest stays first in line). n >= 1: bytes
  // placed in `buffer`; 0: nothing queued; -1: the target is not registered;
  // -2: no target; -3: buffer missing or capacity outside 1..kMaxTransfer.
  int Net_Recv(uint8_t* buffer, int32_t capacity);
  // Sleeps until the link target has something queued or timeoutMs passes.
  // True when Net_Recv may have something to report (also when there is no
  // registered target, so the caller learns that from Net_Recv at once).
  bool Net_WaitData(int timeoutMs);

  // *count = number of registered controllers. Always 1.
  int Net_GetClientCount(int32_t* count);
  // The serial number and id of the index-th controller (1-based, oldest
  // first); serial 0 and id -1 when there is none. Always 1.
  int Net_GetClientByIndex(int32_t index, uint32_t* serial, int32_t* id);
  // *count = number of registered controllers; pairs[2i], pairs[2i+1] = the
  // serial number and id of controller i, oldest first, for at most
  // capacityPairs controllers. Always 0.
  int Net_ListClients(int32_t* count, uint32_t* pairs, int capacityPairs);

  // The built-in DHCP server, owned by this object and started by Net_Init
  // through the startDhcp hook.
  CDhcpServer& Dhcp() { return dhcp_; }

  // The first adapter's address (network order in memory); 0 before Net_Init
  // and after Net_Close. The external DHCP launcher may set it.
  uint32_t AdapterAddress() const override { return adapterAddress_.load(); }
  void SetAdapterAddress(uint32_t address) override { adapterAddress_.store(address); }
  // The listening port; 0 before Net_Init and after Net_Close.
  uint16_t Port() const { return port_.load(); }
  int32_t SelectedClient() const { return selectedId_.load(); }
  // Pieces dropped from the queues of controllers that are not the link
  // target because they held more than CLanClient::kMaxPendingBytes.
  uint64_t DroppedChunks() const { return droppedChunks_.load(); }

 private:
  using ClientPtr = std::shared_ptr<CLanClient>;

  void Print(const std::string& line) const;
  void AcceptLoop();
  // Identifies and registers one accepted connection.
  void Admit(CTcpSocket connection, const Ipv4Endpoint& peer);
  void ReadLoop(CLanClient* client);
  // One read's outcome; false when the reader is to end.
  bool HandleRead(CLanClient* client, int result, const uint8_t* buffer, size_t got);
  // The reader's end after the controller closed its connection.
  void RemoveClosed(CLanClient* client);
  // Removes `client` from clients_ and stops it. Caller holds listMutex_.
  void DropLocked(size_t index);
  // Joins the readers of removed controllers.
  void JoinRetired();
  // The reaper thread: joins the reader of a removed controller as soon as
  // it is removed, so its connection and thread go at once.
  void ReapLoop();
  // Stops the accept thread and every reader, and closes the listener.
  void StopAll();
  // The oldest registered controller with this id; when there is none and
  // `report` is set, prints why.
  ClientPtr Find(int32_t id, bool report);

  Hooks hooks_;
  CDhcpServer dhcp_;
  std::atomic<uint32_t> adapterAddress_{0};
  std::atomic<uint16_t> port_{0};
  Ipv4Endpoint listenAddress_;  // Net_Init/Net_Open thread only
  std::atomic<int32_t> selectedId_{0};
  std::atomic<uint64_t> droppedChunks_{0};

  CTcpSocket listener_;  // opened and closed by the Net_* thread; the accept thread waits on it
  std::thread acceptThread_;  // Net_* thread only
  std::thread reaperThread_;  // Net_* thread only

  // The client list lock: guards clients_, retired_, identifying_ and
  // stopping_. Never held across a wait for a controller.
  std::mutex listMutex_;
  std::condition_variable listCv_;  // signalled when stopping_ is set, a controller registers or is removed
  std::vector<ClientPtr> clients_;  // registration order, oldest first
  std::vector<ClientPtr> retired_;  // removed, reader still to be joined
  CTcpSocket* identifying_ = nullptr;  // the accept thread's connection being identified
  bool stopping_ = false;              // the accept thread is to end
};

}  // namespace tevo
