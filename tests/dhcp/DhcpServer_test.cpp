#include "server/dhcp/DhcpServer.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/NetAdapters.h"
#include "platform/UdpSocket.h"
#include "tests/platform/Unprivileged.h"

namespace tevo {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t kOwnMac[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
constexpr uint8_t kCtrlMac[6] = {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e};
constexpr uint8_t kOtherMac[6] = {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x77};
constexpr uint8_t kMark[4] = {0xE9, 0xC3, 0x17, 0x5A};

uint32_t Ip(const char* text) {
  uint32_t a = 0;
  EXPECT_TRUE(CNetAdapters::ParseIpv4(text, &a)) << text;
  return a;
}

// A DHCP request as a client sends it: BOOTP fixed part, magic cookie, and
// the options given (END is added unless told otherwise).
struct Request {
  uint8_t type = 1;
  const uint8_t* mac = kCtrlMac;
  uint32_t xid = 0x12345678;
  bool mark = true;
  uint32_t requested = 0;  // option 50 when not 0
  bool end = true;

  Bytes Build() const {
    Bytes b(240, 0);
    b[0] = 1;  // BOOTREQUEST
    b[1] = 1;
    b[2] = 6;
    std::memcpy(&b[4], &xid, 4);
    b[10] = 0x80;
    std::memcpy(&b[28], mac, 6);
    b[236] = 0x63, b[237] = 0x82, b[238] = 0x53, b[239] = 0x63;
    b.insert(b.end(), {53, 1, type});
    if (mark) b.insert(b.end(), {102, 4, kMark[0], kMark[1], kMark[2], kMark[3]});
    if (requested != 0) {
      uint8_t r[4];
      std::memcpy(r, &requested, 4);
      b.insert(b.end(), {50, 4, r[0], r[1], r[2], r[3]});
    }
    if (end) b.push_back(255);
    return b;
  }
};

Request Discover(const uint8_t* mac = kCtrlMac, bool mark = true) {
  Request r;
  r.type = 1;
  r.mac = mac;
  r.mark = mark;
  return r;
}

Request RequestFor(uint32_t address, const uint8_t* mac = kCtrlMac, bool mark = true) {
  Request r;
  r.type = 3;
  r.mac = mac;
  r.mark = mark;
  r.requested = address;
  return r;
}

// The server's configuration folder, adapters and console, on a fixture.
class DhcpServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static int counter = 0;
    dir_ = std::filesystem::temp_directory_path() /
           ("dhcp-srv-" + std::to_string(getpid()) + "-" + std::to_string(counter++));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    server_.reset();
    std::filesystem::remove_all(dir_);
  }

  // A server that sees `adapters`, prepared as its start would prepare it
  // (adapter selection and lease table) but without socket or thread.
  CDhcpServer& Prepare(std::vector<NetAdapter> adapters) {
    DhcpSettings settings;
    settings.configFolder = dir_.string();
    settings.listenPort = 0;
    settings.replyTo = {Ip("127.0.0.1"), 9};
    server_ = std::make_unique<CDhcpServer>(settings, [adapters](std::vector<NetAdapter>* out) {
      *out = adapters;
      return int(ADAPTERS_OK);
    });
    server_->SetPrinter([this](const std::string& line) {
      std::lock_guard<std::mutex> hold(linesMutex_);
      lines_.push_back(line);
    });
    server_->SetConsole(true);
    CDhcpServer& s = *server_;
    s.Adapters().SelectAdapter();
    uint8_t mac[6];
    s.Adapters().SelectedHardware(mac);
    s.Ini().LoadConfig(s.Adapters().LanAddress(), mac, &s.MutableLeases());
    return s;
  }
  // The PC at 192.168.7.1 with hardware kOwnMac.
  CDhcpServer& PrepareKnown() {
    return Prepare({NetAdapter{"Wired", Bytes(kOwnMac, kOwnMac + 6), Ip("192.168.7.1"), Ip("255.255.255.0"), 0}});
  }

  Bytes Handle(const Request& request) { return Handle(request.Build()); }
  Bytes Handle(const Bytes& datagram) {
    const size_t n = server_->Dhcp_HandleDatagram(datagram.data(), datagram.size());
    return Bytes(server_->Reply(), server_->Reply() + n);
  }
  std::vector<std::string> TakeLines() {
    std::lock_guard<std::mutex> hold(linesMutex_);
    std::vector<std::string> out;
    out.swap(lines_);
    return out;
  }
  std::string IniText() const {
    std::ifstream in(dir_ / "TQ_DHCP.ini", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  std::filesystem::path dir_;
  std::unique_ptr<CDhcpServer> server_;
  std::mutex linesMutex_;
  std::vector<std::string> lines_;
};

uint32_t Yiaddr(const Bytes& reply) {
  uint32_t a;
  std::memcpy(&a, &reply[16], 4);
  return a;
}

TEST_F(DhcpServerTest, OfferForAMarkedControllerHasTheExactBytes) {
  PrepareKnown();
  const Bytes request = Discover().Build();
  const Bytes offer = Handle(request);
  ASSERT_EQ(offer.size(), 265u);
  EXPECT_EQ(offer[0], 2);  // BOOTREPLY
  // htype, hlen, hops, xid, secs, flags, ciaddr copied from the request.
  EXPECT_TRUE(std::equal(offer.begin() + 1, offer.begin() + 16, request.begin() + 1));
  // Entry 0 (.1) holds the PC's own hardware address: .2 is offered.
  EXPECT_EQ(Yiaddr(offer), Ip("192.168.7.2"));
  EXPECT_EQ(Bytes(offer.begin() + 20, offer.begin() + 24), (Bytes{255, 255, 255, 255}));
  // giaddr, chaddr, sname, file and the cookie copied.
  EXPECT_TRUE(std::equal(offer.begin() + 24, offer.begin() + 240, request.begin() + 24));
  const Bytes options(offer.begin() + 240, offer.end());
  EXPECT_EQ(options, (Bytes{53, 1, 2, 1, 4, 255, 255, 255, 0, 46, 1, 8, 51, 4, 0x00, 0x01, 0x51, 0x80, 54, 4,
                            192, 168, 7, 1, 255}));
  EXPECT_EQ(TakeLines(), (std::vector<std::string>{
                             "Server Rcv Discover From 00-1a-2b-3c-4d-5e  12345678\r\n",
                             "Server Send Offer To 00-1a-2b-3c-4d-5e 192.168.7.2  12345678\r\n"}));

  // The same controller asks again: the same address.
  EXPECT_EQ(Yiaddr(Handle(Discover())), Ip("192.168.7.2"));
  // Another one gets the next.
  EXPECT_EQ(Yiaddr(Handle(Discover(kOtherMac))), Ip("192.168.7.3"));
}

TEST_F(DhcpServerTest, AckBindsTheAddressAndSavesTheTable) {
  PrepareKnown();
  ASSERT_EQ(Handle(Discover()).size(), 265u);
  TakeLines();
  Request req = RequestFor(Ip("192.168.7.2"));
  req.xid = 0xabc;
  const Bytes ack = Handle(req);
  ASSERT_EQ(ack.size(), 265u);
  EXPECT_EQ(ack[242], 5);  // DHCPACK
  EXPECT_EQ(Yiaddr(ack), Ip("192.168.7.2"));
  EXPECT_EQ(Bytes(ack.begin() + 258, ack.begin() + 264), (Bytes{54, 4, 192, 168, 7, 1}));
  EXPECT_EQ(TakeLines(), (std::vector<std::string>{
                             "Server Rcv Request From 00-1a-2b-3c-4d-5e 192.168.7.2       abc\r\n",
                             "Server Send Ack To 00-1a-2b-3c-4d-5e 192.168.7.2       abc\r\n"}));
  EXPECT_EQ(server_->Leases().entries[1].bound, 1u);
  EXPECT_EQ(IniText(),
            "[Settings]\r\r\nIPPOOL=192.168.7.1-255\r\r\n\r\r\n"
            "[DHCP_ASSIGN]\r\r\nMAC=02-00-00-00-00-01\r\r\nIPADDR=192.168.7.1\r\r\n\r\r\n"
            "[DHCP_ASSIGN]\r\r\nMAC=00-1a-2b-3c-4d-5e\r\r\nIPADDR=192.168.7.2\r\r\n\r\r\n");

  // The bound client asks again: ACK. Another client asks for it: NAK, no line.
  EXPECT_EQ(Handle(RequestFor(Ip("192.168.7.2"))).size(), 265u);
  TakeLines();
  const Bytes nak = Handle(RequestFor(Ip("192.168.7.2"), kOtherMac));
  ASSERT_EQ(nak.size(), 244u);
  EXPECT_EQ(Bytes(nak.begin() + 240, nak.end()), (Bytes{53, 1, 6, 255}));
  EXPECT_EQ(Yiaddr(nak), 0u);
  const std::vector<std::string> lines = TakeLines();
  ASSERT_EQ(lines.size(), 1u);  // only the request's own line
  EXPECT_EQ(lines[0].rfind("Server Rcv Request From 00-1a-2b-3c-4d-77 192.168.7.2", 0), 0u);
  // An unbound entry is acknowledged for whoever asks, its holder unchanged.
  EXPECT_EQ(Handle(RequestFor(Ip("192.168.7.9"), kOtherMac)).size(), 265u);
}

TEST_F(DhcpServerTest, RequestOutsideThePoolGetsANakWithItsLine) {
  PrepareKnown();
  Request req = RequestFor(Ip("10.0.0.5"));
  req.xid = 0x01020304;
  const Bytes nak = Handle(req);
  ASSERT_EQ(nak.size(), 244u);
  EXPECT_EQ(nak[242], 6);
  EXPECT_EQ(TakeLines(), (std::vector<std::string>{
                             "Server Rcv Request From 00-1a-2b-3c-4d-5e 10.0.0.5   1020304\r\n",
                             "Server Send NAck To 00-1a-2b-3c-4d-5e    1020304\r\n"}));
}

TEST_F(DhcpServerTest, LastAddressOfThePoolIsServedLikeAnyOther) {
  CDhcpServer& s = PrepareKnown();
  LeaseTable& t = s.MutableLeases();
  ASSERT_EQ(t.count, 255u);
  for (uint32_t i = 1; i + 1 < t.count; ++i) {
    t.entries[i].hardware[0] = 0x0e;
    t.entries[i].hardware[5] = uint8_t(i);
    t.entries[i].bound = 1;
  }
  const Bytes offer = Handle(Discover());
  ASSERT_EQ(offer.size(), 265u);
  EXPECT_EQ(Yiaddr(offer), Ip("192.168.7.255"));
  const Bytes ack = Handle(RequestFor(Ip("192.168.7.255")));
  ASSERT_EQ(ack.size(), 265u);
  EXPECT_EQ(ack[242], 5);
  EXPECT_NE(IniText().find("MAC=00-1a-2b-3c-4d-5e\r\r\nIPADDR=192.168.7.255\r\r\n"), std::string::npos);
}

TEST_F(DhcpServerTest, NoFreeAddressMeansNoOffer) {
  CDhcpServer& s = PrepareKnown();
  LeaseTable& t = s.MutableLeases();
  for (uint32_t i = 0; i < t.count; ++i) {
    t.entries[i].hardware[0] = 0x0e;
    t.entries[i].hardware[5] = uint8_t(i);
    t.entries[i].bound = 1;
  }
  EXPECT_TRUE(Handle(Discover()).empty());
  // With one entry unbound, the new client takes it over.
  t.entries[7].bound = 0;
  EXPECT_EQ(Yiaddr(Handle(Discover())), t.entries[7].address);
}

// Requests that get no reply, each with the console lines it gives.
TEST_F(DhcpServerTest, RequestsThatGetNoReply) {
  struct Case {
    const char* name;
    Request request;
    std::vector<std::string> lines;
  };
  Request noRequested = RequestFor(0);
  Request release = RequestFor(Ip("192.168.7.2"));
  release.type = 7;
  Request decline = Discover();
  decline.type = 4;
  const std::vector<Case> cases = {
      {"foreign discover", Discover(kOtherMac, false),
       {"Server Rcv Discover From 00-1a-2b-3c-4d-77  12345678\r\n", CDhcpServer::kRefusedLine}},
      {"foreign request", RequestFor(Ip("192.168.7.2"), kOtherMac, false), {CDhcpServer::kRefusedLine}},
      {"request without option 50", noRequested, {}},
      {"release", release, {}},
      {"decline", decline, {}},
  };
  PrepareKnown();
  for (const Case& c : cases) {
    EXPECT_TRUE(Handle(c.request).empty()) << c.name;
    EXPECT_EQ(TakeLines(), c.lines) << c.name;
  }
}

TEST_F(DhcpServerTest, RefusalsArePrintedEvenWithTheConsoleOff) {
  PrepareKnown();
  server_->SetConsole(false);
  EXPECT_TRUE(Handle(Discover(kOtherMac, false)).empty());
  ASSERT_EQ(Handle(Discover()).size(), 265u);
  EXPECT_EQ(TakeLines(), (std::vector<std::string>{CDhcpServer::kRefusedLine}));
}

TEST_F(DhcpServerTest, OwnAdapterIsServedFromItsSecondDiscoverWhileNoAddressIsKnown) {
  CDhcpServer& s = Prepare({NetAdapter{"Wired", Bytes(kOwnMac, kOwnMac + 6), 0, 0, 0}});
  ASSERT_FALSE(s.Adapters().LanAddressKnown());
  // The default pool .1 to .255 of 192.168.7.0.
  ASSERT_EQ(s.Leases().start, Ip("192.168.7.1"));
  // A foreign device gets nothing and no refusal line in this state.
  EXPECT_TRUE(Handle(Discover(kCtrlMac, true)).empty());
  EXPECT_TRUE(Handle(Discover(kOtherMac, false)).empty());
  for (const std::string& line : TakeLines()) EXPECT_NE(line, CDhcpServer::kRefusedLine);

  EXPECT_TRUE(Handle(Discover(kOwnMac, false)).empty());
  const Bytes offer = Handle(Discover(kOwnMac, false));
  ASSERT_EQ(offer.size(), 265u);
  // The refused devices changed nothing: the PC's adapter gets .1 and is
  // told that address as the server identifier.
  const uint32_t offered = Yiaddr(offer);
  EXPECT_EQ(offered, Ip("192.168.7.1"));
  EXPECT_EQ(Bytes(offer.begin() + 260, offer.begin() + 264), (Bytes{192, 168, 7, 1}));

  const Bytes ack = Handle(RequestFor(offered, kOwnMac, false));
  ASSERT_EQ(ack.size(), 265u);
  EXPECT_TRUE(s.Adapters().LanAddressKnown());
  EXPECT_EQ(s.Adapters().LanAddress(), offered);
  EXPECT_EQ(Bytes(ack.begin() + 260, ack.begin() + 264), (Bytes{192, 168, 7, 1}));
  // From now on the known-address rules apply: a marked controller is served.
  EXPECT_EQ(Handle(Discover(kCtrlMac, true)).size(), 265u);
}

// A PC with an interface that has no hardware address (a tun or WireGuard
// interface reports all zero): a client sending an all-zero chaddr without
// the mark is still a foreign one.
TEST_F(DhcpServerTest, AnAllZeroHardwareAddressIsNotThePcsOwn) {
  constexpr uint8_t kZeroMac[6] = {};
  const NetAdapter tun{"tun0", {}, Ip("10.8.0.1"), Ip("255.255.255.0"), 0};
  const NetAdapter wired{"Wired", Bytes(kOwnMac, kOwnMac + 6), Ip("192.168.7.1"), Ip("255.255.255.0"), 0};
  Prepare({tun, wired});
  ASSERT_EQ(server_->Adapters().LanAddress(), Ip("192.168.7.1"));
  EXPECT_TRUE(Handle(Discover(kZeroMac, false)).empty());
  EXPECT_TRUE(Handle(RequestFor(Ip("192.168.7.2"), kZeroMac, false)).empty());
  EXPECT_EQ(TakeLines(), (std::vector<std::string>{"Server Rcv Discover From 00-00-00-00-00-00  12345678\r\n",
                                                   CDhcpServer::kRefusedLine, CDhcpServer::kRefusedLine}));
  EXPECT_EQ(server_->Adapters().LanAddress(), Ip("192.168.7.1"));
  // With the mark it is a controller like any other.
  EXPECT_EQ(Handle(Discover(kZeroMac, true)).size(), 265u);

  // No LAN address known: the PC's own adapters are served from their second
  // DISCOVER on; an all-zero one never, and its request moves nothing.
  const NetAdapter tunWithout{"tun0", {}, 0, 0, 0};
  const NetAdapter wiredWithout{"Wired", Bytes(kOwnMac, kOwnMac + 6), 0, 0, 0};
  CDhcpServer& s = Prepare({tunWithout, wiredWithout});
  for (int attempt = 0; attempt < 3; ++attempt) EXPECT_TRUE(Handle(Discover(kZeroMac, false)).empty());
  EXPECT_TRUE(Handle(RequestFor(Ip("192.168.7.1"), kZeroMac, false)).empty());
  EXPECT_FALSE(s.Adapters().LanAddressKnown());
}

// Every prefix of a good DISCOVER: no read past the bytes given, and a reply
// only once the type option and the mark are complete.
TEST_F(DhcpServerTest, TruncatedDatagramsAreReadOnlyUpToTheirEnd) {
  PrepareKnown();
  Request r = Discover();
  Bytes full(240, 0);
  {
    const Bytes built = r.Build();
    std::copy(built.begin(), built.begin() + 240, full.begin());
    // The mark first, then the type, then END.
    full.insert(full.end(), {102, 4, kMark[0], kMark[1], kMark[2], kMark[3], 53, 1, 1, 255});
  }
  for (size_t n = 0; n <= 300 && n <= full.size() + 40; ++n) {
    Bytes cut(full.begin(), full.begin() + std::min(n, full.size()));
    // Padding beyond the END byte, as many clients send.
    if (n > full.size()) cut.resize(n, 0);
    // A heap copy of exactly n bytes lets the address checker see any overread.
    std::unique_ptr<uint8_t[]> exact(new uint8_t[cut.size()]);
    if (!cut.empty()) std::memcpy(exact.get(), cut.data(), cut.size());
    const size_t replied = server_->Dhcp_HandleDatagram(exact.get(), cut.size());
    if (n >= 240 + 6 + 3) {
      EXPECT_EQ(replied, 265u) << n;
    } else {
      EXPECT_EQ(replied, 0u) << n;
    }
  }
}

TEST_F(DhcpServerTest, MalformedOptionsGetNoReply) {
  PrepareKnown();
  const Bytes good = Discover().Build();
  const Bytes head(good.begin(), good.begin() + 240);
  auto with = [&](Bytes options) {
    Bytes b = head;
    b.insert(b.end(), options.begin(), options.end());
    return b;
  };
  struct Case {
    const char* name;
    Bytes options;
  };
  const std::vector<Case> cases = {
      {"no options", {}},
      {"END first", {255, 53, 1, 1}},
      {"no type option", {102, 4, 0xE9, 0xC3, 0x17, 0x5A, 255}},
      {"type option with length 0", {102, 4, 0xE9, 0xC3, 0x17, 0x5A, 53, 0, 1, 255}},
      {"type option past the end", {102, 4, 0xE9, 0xC3, 0x17, 0x5A, 53, 2, 1}},
      {"length byte missing", {102, 4, 0xE9, 0xC3, 0x17, 0x5A, 53}},
      {"option before the type runs past the end", {12, 200, 53, 1, 1, 255}},
      {"mark shorter than four bytes", {102, 2, 0xE9, 0xC3, 53, 1, 1, 255}},
  };
  for (const Case& c : cases) {
    const Bytes d = with(c.options);
    std::unique_ptr<uint8_t[]> exact(new uint8_t[d.size()]);
    if (!d.empty()) std::memcpy(exact.get(), d.data(), d.size());
    EXPECT_EQ(server_->Dhcp_HandleDatagram(exact.get(), d.size()), 0u) << c.name;
  }
  // A hardware length above 16 changes nothing: six bytes of chaddr are used.
  Bytes longHardware = Discover().Build();
  longHardware[2] = 200;
  EXPECT_EQ(Handle(longHardware).size(), 265u);
}

TEST(DhcpFindOptionTest, WalksOnlyInsideTheOptions) {
  uint8_t out[4] = {9, 9, 9, 9};
  const uint8_t options[] = {12, 2, 'a', 'b', 50, 4, 10, 0, 0, 7, 255};
  EXPECT_EQ(CDhcpServer::Dhcp_FindOption(options, sizeof options, 50, out, 4), 4u);
  EXPECT_EQ(Bytes(out, out + 4), (Bytes{10, 0, 0, 7}));
  EXPECT_EQ(CDhcpServer::Dhcp_FindOption(options, sizeof options, 102, out, 4), 0u);
  // Cut inside option 50's value: absent.
  EXPECT_EQ(CDhcpServer::Dhcp_FindOption(options, 8, 50, out, 4), 0u);
  // A pad byte ends the search.
  const uint8_t padded[] = {0, 50, 4, 1, 2, 3, 4};
  EXPECT_EQ(CDhcpServer::Dhcp_FindOption(padded, sizeof padded, 50, out, 4), 0u);
}

TEST(DhcpSettingsTest, EnvironmentMovesPortsAndDestination) {
  setenv("TEVO_DHCP_PORT", "10067", 1);
  setenv("TEVO_DHCP_REPLY_ADDR", "127.0.0.1", 1);
  setenv("TEVO_DHCP_CLIENT_PORT", "10068", 1);
  DhcpSettings s = DhcpSettings::FromEnvironment();
  EXPECT_EQ(s.listenPort, 10067);
  EXPECT_EQ(s.replyTo.address, Ip("127.0.0.1"));
  EXPECT_EQ(s.replyTo.port, 10068);
  setenv("TEVO_DHCP_PORT", "70000", 1);
  setenv("TEVO_DHCP_REPLY_ADDR", "not an address", 1);
  setenv("TEVO_DHCP_CLIENT_PORT", "x", 1);
  s = DhcpSettings::FromEnvironment();
  EXPECT_EQ(s.listenPort, 67);
  EXPECT_EQ(s.replyTo.address, 0xFFFFFFFFu);
  EXPECT_EQ(s.replyTo.port, 68);
  unsetenv("TEVO_DHCP_PORT");
  unsetenv("TEVO_DHCP_REPLY_ADDR");
  unsetenv("TEVO_DHCP_CLIENT_PORT");
}

// The receive thread on loopback: bad datagrams and an over-long one are
// dropped, and the thread keeps answering.
TEST_F(DhcpServerTest, ReceiveThreadServesOnLoopbackAfterBadDatagrams) {
  CUdpSocket client;
  ASSERT_EQ(client.Create(), SOCK_OK);
  ASSERT_EQ(client.Bind({Ip("127.0.0.1"), 0}), SOCK_OK);
  Ipv4Endpoint clientAt;
  ASSERT_EQ(client.LocalEndpoint(&clientAt), SOCK_OK);
  ASSERT_EQ(client.SetReceiveTimeout(5000), SOCK_OK);

  DhcpSettings settings;
  settings.configFolder = dir_.string();
  settings.listenPort = 0;
  settings.replyTo = clientAt;
  const std::vector<NetAdapter> adapters = {
      NetAdapter{"Wired", Bytes(kOwnMac, kOwnMac + 6), Ip("192.168.7.1"), Ip("255.255.255.0"), 0}};
  server_ = std::make_unique<CDhcpServer>(settings, [adapters](std::vector<NetAdapter>* out) {
    *out = adapters;
    return int(ADAPTERS_OK);
  });
  server_->SetPrinter([](const std::string&) {});
  ASSERT_EQ(server_->Dhcp_Start(), 0);
  ASSERT_TRUE(server_->IsRunning());
  ASSERT_NE(server_->BoundPort(), 0);
  const Ipv4Endpoint serverAt{Ip("127.0.0.1"), server_->BoundPort()};

  const Bytes good = Discover().Build();
  Bytes tooLong = good;
  tooLong.resize(1200, 0);
  for (size_t n : {size_t(0), size_t(1), size_t(100), size_t(240), size_t(245)}) {
    ASSERT_EQ(client.SendTo(good.data(), n, serverAt), SOCK_OK);
  }
  ASSERT_EQ(client.SendTo(tooLong.data(), tooLong.size(), serverAt), SOCK_OK);
  ASSERT_EQ(client.SendTo(good.data(), good.size(), serverAt), SOCK_OK);

  uint8_t reply[600];
  size_t got = 0;
  ASSERT_EQ(client.RecvFrom(reply, sizeof reply, &got), SOCK_OK);
  ASSERT_EQ(got, 265u);
  EXPECT_EQ(reply[242], 2);
  EXPECT_EQ(Yiaddr(Bytes(reply, reply + got)), Ip("192.168.7.2"));

  const Bytes req = RequestFor(Ip("192.168.7.2")).Build();
  ASSERT_EQ(client.SendTo(req.data(), req.size(), serverAt), SOCK_OK);
  ASSERT_EQ(client.RecvFrom(reply, sizeof reply, &got), SOCK_OK);
  ASSERT_EQ(got, 265u);
  EXPECT_EQ(reply[242], 5);
  server_->Stop();
  EXPECT_FALSE(server_->IsRunning());
  EXPECT_NE(IniText().find("IPADDR=192.168.7.2"), std::string::npos);
}

// A lease file in a folder that takes no temporary file (a program folder
// the server may not write into) is reported once at start: saved in place
// when the file itself is writable, not at all when it is not either.
TEST_F(DhcpServerTest, ALeaseFileThatCannotBeReplacedWholeIsReportedAtStart) {
  const std::string path = (dir_ / "TQ_DHCP.ini").string();
  struct Case {
    const char* name;
    mode_t folderMode;
    mode_t fileMode;
    std::string line;  // "" = none
    std::string fileAfter;
  };
  const std::string pool = "[Settings]\r\nIPPOOL=192.168.7.1-255\r\n";
  // What the start saves: the pool and the PC's own entry.
  const std::string saved =
      "[Settings]\r\r\nIPPOOL=192.168.7.1-255\r\r\n\r\r\n"
      "[DHCP_ASSIGN]\r\r\nMAC=02-00-00-00-00-01\r\r\nIPADDR=192.168.7.1\r\r\n\r\r\n";
  const Case cases[] = {
      {"writable folder", 0777, 0644, "", saved},
      {"closed folder, writable file", 0555, 0666,
       path + ": its folder cannot take a temporary file; the lease table is saved by overwriting the file in place\r\n",
       saved},
      {"closed folder, read-only file", 0555, 0444,
       path + ": neither its folder nor the file can be written; the lease table cannot be saved\r\n", pool},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
    std::filesystem::remove(path);
    std::ofstream(path, std::ios::binary) << pool;
    ASSERT_EQ(chmod(path.c_str(), c.fileMode), 0);
    ASSERT_EQ(chmod(dir_.c_str(), c.folderMode), 0);
    const int result = rig::RunUnprivileged([&] {
      DhcpSettings settings;
      settings.configFolder = dir_.string();
      settings.listenPort = 0;
      settings.replyTo = {Ip("127.0.0.1"), 9};
      const std::vector<NetAdapter> adapters = {
          NetAdapter{"Wired", Bytes(kOwnMac, kOwnMac + 6), Ip("192.168.7.1"), Ip("255.255.255.0"), 0}};
      CDhcpServer server(settings, [adapters](std::vector<NetAdapter>* out) {
        *out = adapters;
        return int(ADAPTERS_OK);
      });
      std::vector<std::string> lines;
      server.SetPrinter([&](const std::string& line) { lines.push_back(line); });
      server.Dhcp_Start();
      if (!server.IsRunning()) return 1;
      server.Stop();
      const std::vector<std::string> expected =
          c.line.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.line};
      if (lines != expected) {
        for (const std::string& line : lines) std::fprintf(stderr, "printed: %s", line.c_str());
        return 2;
      }
      return 0;
    });
    ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(IniText(), c.fileAfter);
  }
}

// A reply that cannot be sent is reported once, not once per reply.
TEST_F(DhcpServerTest, FailedRepliesAreReportedOnce) {
  CUdpSocket client;
  ASSERT_EQ(client.Create(), SOCK_OK);
  ASSERT_EQ(client.Bind({Ip("127.0.0.1"), 0}), SOCK_OK);
  DhcpSettings settings;
  settings.configFolder = dir_.string();
  settings.listenPort = 0;
  settings.replyTo = {Ip("127.0.0.1"), 0};  // port 0: the system refuses every send
  const std::vector<NetAdapter> adapters = {
      NetAdapter{"Wired", Bytes(kOwnMac, kOwnMac + 6), Ip("192.168.7.1"), Ip("255.255.255.0"), 0}};
  server_ = std::make_unique<CDhcpServer>(settings, [adapters](std::vector<NetAdapter>* out) {
    *out = adapters;
    return int(ADAPTERS_OK);
  });
  // The lines come from the receive thread: wait for the third offer's line.
  std::condition_variable printed;
  int offers = 0;
  int failures = 0;
  server_->SetPrinter([&](const std::string& line) {
    std::lock_guard<std::mutex> hold(linesMutex_);
    offers += line.rfind("Server Send Offer", 0) == 0;
    failures += line == "DHCP server cannot send its reply to 127.0.0.1:0\r\n";
    printed.notify_all();
  });
  server_->SetConsole(true);
  ASSERT_EQ(server_->Dhcp_Start(), 0);
  const Ipv4Endpoint serverAt{Ip("127.0.0.1"), server_->BoundPort()};
  const Bytes discover = Discover().Build();
  for (int i = 0; i < 3; ++i) ASSERT_EQ(client.SendTo(discover.data(), discover.size(), serverAt), SOCK_OK);
  {
    std::unique_lock<std::mutex> hold(linesMutex_);
    printed.wait_for(hold, std::chrono::seconds(10), [&] { return offers == 3; });
  }
  server_->Stop();
  std::lock_guard<std::mutex> hold(linesMutex_);
  EXPECT_EQ(offers, 3);
  EXPECT_EQ(failures, 1);
}

TEST_F(DhcpServerTest, PortInUseIsReportedOnceAndNothingRuns) {
  CUdpSocket holder;
  ASSERT_EQ(holder.Create(), SOCK_OK);
  ASSERT_EQ(holder.Bind({0, 0}), SOCK_OK);
  Ipv4Endpoint held;
  ASSERT_EQ(holder.LocalEndpoint(&held), SOCK_OK);
  DhcpSettings settings;
  settings.configFolder = dir_.string();
  settings.listenPort = held.port;
  settings.replyTo = {Ip("127.0.0.1"), 9};
  server_ = std::make_unique<CDhcpServer>(settings, [](std::vector<NetAdapter>* out) {
    out->clear();
    return int(ADAPTERS_OK);
  });
  std::vector<std::string> lines;
  server_->SetPrinter([&](const std::string& line) { lines.push_back(line); });
  EXPECT_EQ(server_->Dhcp_Start(), 0);
  EXPECT_FALSE(server_->IsRunning());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "DHCP server cannot listen on UDP port " + std::to_string(held.port) + "\r\n");
  // The lease table was still loaded: the default file exists.
  EXPECT_TRUE(std::filesystem::exists(dir_ / "TQ_DHCP.ini"));
}

}  // namespace
}  // namespace tevo
