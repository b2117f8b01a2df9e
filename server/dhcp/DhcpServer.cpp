#include "server/dhcp/DhcpServer.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <utility>

#include "platform/AtomicFile.h"
#include "platform/Console.h"
#include "platform/NetAdapters.h"
#include "platform/Process.h"

namespace tevo {
namespace {

// Offsets in a DHCP message.
constexpr size_t kOp = 0;
constexpr size_t kXid = 4;
constexpr size_t kYiaddr = 16;
constexpr size_t kSiaddr = 20;
constexpr size_t kChaddr = 28;

// Option codes and message types used here.
constexpr uint8_t kOptionPad = 0;
constexpr uint8_t kOptionSubnetMask = 1;
constexpr uint8_t kOptionNodeType = 46;
constexpr uint8_t kOptionRequestedAddress = 50;
constexpr uint8_t kOptionLeaseTime = 51;
constexpr uint8_t kOptionMessageType = 53;
constexpr uint8_t kOptionServerId = 54;
constexpr uint8_t kOptionClientMark = 102;
constexpr uint8_t kOptionEnd = 255;

constexpr uint8_t kDiscover = 1;
constexpr uint8_t kOffer = 2;
constexpr uint8_t kRequest = 3;
constexpr uint8_t kAck = 5;
constexpr uint8_t kNak = 6;

constexpr uint8_t kBootReply = 2;

void PrintToStdout(const std::string& line) { CConsole::WriteLine(line); }

}  // namespace

DhcpSettings DhcpSettings::FromEnvironment() {
  DhcpSettings settings;
  settings.listenPort = CProcess::EnvPort(kPortVariable, settings.listenPort);
  settings.replyTo.port = CProcess::EnvPort(kClientPortVariable, settings.replyTo.port);
  const std::string address = CProcess::Env(kReplyAddressVariable);
  uint32_t parsed = 0;
  if (!address.empty() && CNetAdapters::ParseIpv4(address, &parsed)) settings.replyTo.address = parsed;
  return settings;
}

CDhcpServer::CDhcpServer(DhcpSettings settings, CAdapterSelection::AdapterLister lister)
    : settings_(std::move(settings)),
      adapters_(std::move(lister)),
      ini_(settings_.configFolder.empty() ? CIniFile() : CIniFile(settings_.configFolder)),
      printer_(PrintToStdout) {}

CDhcpServer::~CDhcpServer() { Stop(); }

void CDhcpServer::SetPrinter(Printer printer) {
  printer_ = printer ? std::move(printer) : Printer(PrintToStdout);
}

int CDhcpServer::Dhcp_Start() {
  if (started_) return 0;
  started_ = true;

  adapters_.SelectAdapter();
  uint8_t lanMac[kMacBytes];
  adapters_.SelectedHardware(lanMac);
  ini_.LoadConfig(adapters_.LanAddress(), lanMac, &leases_);
  ReportSaveWay();

  Ipv4Endpoint local;  // every local address
  local.port = settings_.listenPort;
  int result = socket_.Create();
  if (result == SOCK_OK) {
    socket_.SetBroadcast(true);
    // The arrival interface of each request, so that a broadcast reply
    // leaves by it. Refused: replies go where the routes say.
    socket_.SetPacketInfo(true);
    result = socket_.Bind(local);
  }
  if (result != SOCK_OK) {
    // Without its socket the server can never answer; say so once instead of
    // failing every receive in a loop.
    char line[96];
    std::snprintf(line, sizeof line, "DHCP server cannot listen on UDP port %u\r\n",
                  static_cast<unsigned>(settings_.listenPort));
    printer_(line);
    socket_.Close();
    return 0;
  }
  Ipv4Endpoint bound;
  if (socket_.LocalEndpoint(&bound) == SOCK_OK) boundPort_.store(bound.port);
  running_.store(true);
  thread_ = std::thread([this] { ReceiveLoop(); });
  return 0;
}

void CDhcpServer::ReportSaveWay() {
  const int way = CAtomicFile::SaveWay(ini_.ConfigPath());
  if (way == ATOMIC_SAVE_WHOLE) return;
  std::string line = ini_.ConfigPath();
  line += way == ATOMIC_SAVE_IN_PLACE
              ? ": its folder cannot take a temporary file; the lease table is saved by overwriting the file in place\r\n"
              : ": neither its folder nor the file can be written; the lease table cannot be saved\r\n";
  printer_(line);
}

void CDhcpServer::SendReply(size_t length, uint32_t arrival) {
  // Only the limited broadcast needs the interface named: any other
  // destination (a loopback one in tests and the demo) is routed as it is.
  const uint32_t out = settings_.replyTo.address == kLimitedBroadcast ? arrival : 0;
  const int result = socket_.SendTo(reply_, length, settings_.replyTo, out);
  if (result == SOCK_OK) {
    sendFailing_ = false;
    return;
  }
  if (sendFailing_) return;
  sendFailing_ = true;
  char line[128];
  std::snprintf(line, sizeof line, "DHCP server cannot send its reply to %s:%u\r\n",
                CNetAdapters::FormatIpv4(settings_.replyTo.address).c_str(),
                static_cast<unsigned>(settings_.replyTo.port));
  printer_(line);
}

void CDhcpServer::Stop() {
  if (!thread_.joinable()) return;
  socket_.Shutdown();
  thread_.join();
  running_.store(false);
  socket_.Close();
}

void CDhcpServer::ReceiveLoop() {
  uint8_t buffer[kReceiveLimit];
  for (;;) {
    size_t got = 0;
    bool truncated = false;
    uint32_t arrival = 0;
    const int result = socket_.RecvFrom(buffer, sizeof buffer, &got, nullptr, &truncated, &arrival);
    if (result == SOCK_CLOSED) return;
    if (result != SOCK_OK) {
      // A failing socket must not spin: pause briefly before the next try.
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    // A datagram longer than the receive limit is not handled.
    if (truncated || got == 0) continue;
    try {
      const size_t replyLength = Dhcp_HandleDatagram(buffer, got);
      if (replyLength > 0) SendReply(replyLength, arrival);
    } catch (...) {
      // Out of memory while answering (a console line, the lease file's
      // text): this datagram goes unanswered, the next one is served.
    }
  }
}

size_t CDhcpServer::Dhcp_HandleDatagram(const uint8_t* datagram, size_t length) {
  // The reply starts as a copy of the request's fixed part; a request shorter
  // than that leaves the rest zero instead of bytes of an earlier request.
  const size_t fixed = length < kFixedPart ? length : kFixedPart;
  if (fixed > 0) std::memcpy(reply_, datagram, fixed);
  std::memset(reply_ + fixed, 0, kReplyCapacity - fixed);
  optionLength_ = 0;
  if (length <= kFixedPart) return 0;

  const uint8_t* options = datagram + kFixedPart;
  const size_t optionsLength = length - kFixedPart;
  size_t at = 0;
  while (at < optionsLength) {
    const uint8_t code = options[at++];
    if (code == kOptionEnd) return 0;
    if (at >= optionsLength) return 0;  // no length byte
    const uint8_t valueLength = options[at++];
    // An option whose value runs past the datagram ends the walk.
    if (valueLength > optionsLength - at) return 0;
    if (code == kOptionMessageType) {
      // A type option without a value carries no message type.
      if (valueLength == 0) return 0;
      HandleMessage(options[at], options, optionsLength);
      return optionLength_ > 0 ? kFixedPart + optionLength_ + 1 : 0;
    }
    at += valueLength;
  }
  return 0;
}

size_t CDhcpServer::Dhcp_FindOption(const uint8_t* options, size_t length, uint8_t code, uint8_t* out,
                                    size_t capacity) {
  size_t at = 0;
  while (at < length) {
    const uint8_t current = options[at++];
    if (current == kOptionEnd || current == kOptionPad) return 0;
    if (at >= length) return 0;
    const uint8_t valueLength = options[at++];
    if (valueLength > length - at) return 0;
    if (current == code) {
      std::memcpy(out, options + at, valueLength < capacity ? valueLength : capacity);
      return valueLength;
    }
    at += valueLength;
  }
  return 0;
}

void CDhcpServer::HandleMessage(uint8_t type, const uint8_t* options, size_t optionsLength) {
  if (type == kDiscover) {
    HandleDiscover(options, optionsLength);
  } else if (type == kRequest) {
    HandleRequest(options, optionsLength);
  }
  // DECLINE, RELEASE, INFORM and the rest: no reply, nothing changes.
}

void CDhcpServer::HandleDiscover(const uint8_t* options, size_t optionsLength) {
  const uint8_t* mac = reply_ + kChaddr;
  Log(1, 0);
  if (adapters_.LanAddressKnown()) {
    if (!CheckClient(options, optionsLength)) return;
    const uint32_t address = ChooseAddress(mac);
    if (address == 0) return;
    Log(2, address);
    BuildOffer(address, adapters_.LanAddress());
    return;
  }
  // The PC has no LAN address: only its own adapters are served, each from
  // its second DISCOVER on.
  if (adapters_.AdapterCount() == 0) adapters_.SelectAdapter();
  if (adapters_.CountDiscover(mac) == 0) return;
  const uint32_t address = ChooseAddress(mac);
  if (address == 0) return;
  const uint32_t identifier = adapters_.LanAddressKnown() ? adapters_.LanAddress() : address;
  Log(2, address);
  BuildOffer(address, identifier);
}

void CDhcpServer::HandleRequest(const uint8_t* options, size_t optionsLength) {
  const uint8_t* mac = reply_ + kChaddr;
  if (!CheckClient(options, optionsLength)) return;
  uint8_t requested[4] = {};
  // A requested address shorter than four bytes counts as absent.
  if (Dhcp_FindOption(options, optionsLength, kOptionRequestedAddress, requested, sizeof requested) < 4) {
    return;
  }
  uint32_t address;
  std::memcpy(&address, requested, 4);
  Log(3, address);
  if (leases_.count == 0 || !InPool(leases_, address)) {
    Log(6, address);
    BuildNak();
    return;
  }
  LeaseEntry& entry = leases_.entries[EntryIndex(leases_, address)];
  if (entry.bound == 1 && std::memcmp(entry.hardware, mac, kMacBytes) != 0) {
    BuildNak();
    return;
  }
  entry.bound = 1;
  if (adapters_.IsOwnHardware(mac)) adapters_.SetLanAddress(address);
  const uint32_t identifier = adapters_.LanAddressKnown() ? adapters_.LanAddress() : address;
  Log(5, address);
  BuildAck(address, identifier);
  ini_.SaveLeaseTable(leases_);
}

bool CDhcpServer::CheckClient(const uint8_t* options, size_t optionsLength) {
  uint8_t mark[4] = {};
  if (Dhcp_FindOption(options, optionsLength, kOptionClientMark, mark, sizeof mark) >= 4) {
    const uint32_t value = uint32_t(mark[0]) | (uint32_t(mark[1]) << 8) | (uint32_t(mark[2]) << 16) |
                           (uint32_t(mark[3]) << 24);
    if (value == DHCP_CLIENT_MARK) return true;
  }
  if (adapters_.IsOwnHardware(reply_ + kChaddr)) return true;
  printer_(kRefusedLine);
  return false;
}

uint32_t CDhcpServer::ChooseAddress(const uint8_t* mac) {
  const uint32_t count = leases_.count <= kLeaseEntries ? leases_.count : kLeaseEntries;
  for (uint32_t i = 0; i < count; ++i) {
    if (std::memcmp(leases_.entries[i].hardware, mac, kMacBytes) == 0) return leases_.entries[i].address;
  }
  for (uint32_t i = 0; i < count; ++i) {
    if (IsZeroMac(leases_.entries[i].hardware)) {
      std::memcpy(leases_.entries[i].hardware, mac, kMacBytes);
      return leases_.entries[i].address;
    }
  }
  for (uint32_t i = 0; i < count; ++i) {
    if (leases_.entries[i].bound == 0) {
      std::memcpy(leases_.entries[i].hardware, mac, kMacBytes);
      return leases_.entries[i].address;
    }
  }
  return 0;
}

void CDhcpServer::AddOption(uint8_t code, uint8_t length, const uint8_t* value) {
  uint8_t* at = reply_ + kFixedPart + optionLength_;
  at[0] = code;
  at[1] = length;
  std::memcpy(at + 2, value, length);
  at[2 + length] = kOptionEnd;
  optionLength_ += 2u + length;
}

void CDhcpServer::BuildReply(uint8_t type, uint32_t address, uint32_t identifier) {
  reply_[kOp] = kBootReply;
  std::memcpy(reply_ + kYiaddr, &address, 4);
  std::memset(reply_ + kSiaddr, 0xFF, 4);
  std::memset(reply_ + kFixedPart, 0, kOptionArea);
  optionLength_ = 0;
  const uint8_t mask[4] = {255, 255, 255, 0};
  const uint8_t nodeType = 8;
  const uint8_t leaseTime[4] = {0x00, 0x01, 0x51, 0x80};  // 86400 s
  uint8_t id[4];
  std::memcpy(id, &identifier, 4);
  AddOption(kOptionMessageType, 1, &type);
  AddOption(kOptionSubnetMask, 4, mask);
  AddOption(kOptionNodeType, 1, &nodeType);
  AddOption(kOptionLeaseTime, 4, leaseTime);
  AddOption(kOptionServerId, 4, id);
}

void CDhcpServer::BuildOffer(uint32_t address, uint32_t identifier) { BuildReply(kOffer, address, identifier); }

void CDhcpServer::BuildAck(uint32_t address, uint32_t identifier) { BuildReply(kAck, address, identifier); }

void CDhcpServer::BuildNak() {
  reply_[kOp] = kBootReply;
  std::memset(reply_ + kYiaddr, 0, 4);
  std::memset(reply_ + kSiaddr, 0xFF, 4);
  std::memset(reply_ + kFixedPart, 0, kOptionArea);
  optionLength_ = 0;
  const uint8_t type = kNak;
  AddOption(kOptionMessageType, 1, &type);
}

void CDhcpServer::Log(int event, uint32_t address) {
  if (!console_.load()) return;
  // The text before the hardware address, and whether the address follows it.
  static constexpr struct {
    int event;
    const char* lead;
    bool withAddress;
  } kEvents[] = {{1, "Server Rcv Discover From ", false},
                 {2, "Server Send Offer To ", true},
                 {3, "Server Rcv Request From ", true},
                 {5, "Server Send Ack To ", true},
                 {6, "Server Send NAck To ", false}};
  const char* lead = nullptr;
  bool withAddress = false;
  for (const auto& e : kEvents) {
    if (e.event == event) lead = e.lead, withAddress = e.withAddress;
  }
  if (lead == nullptr) return;  // event 4 and unknown codes print nothing

  const uint8_t* m = reply_ + kChaddr;
  const uint32_t xid = uint32_t(reply_[kXid]) | (uint32_t(reply_[kXid + 1]) << 8) |
                       (uint32_t(reply_[kXid + 2]) << 16) | (uint32_t(reply_[kXid + 3]) << 24);
  // Event 1 has no blank after the hardware address; the others have one,
  // followed by the dotted address where there is one.
  const std::string dotted = withAddress ? CNetAdapters::FormatIpv4(address) : std::string();
  char line[160];
  std::snprintf(line, sizeof line, "%s%02x-%02x-%02x-%02x-%02x-%02x%s%s  %8x\r\n", lead, m[0], m[1], m[2], m[3],
                m[4], m[5], event == 1 ? "" : " ", dotted.c_str(), xid);
  printer_(line);
}

}  // namespace tevo
