#pragma once
// The built-in DHCP server: hands out addresses of one /24 pool to the
// controllers on the PC's private LAN and to the PC's own adapters.
//
// It answers DHCPDISCOVER with DHCPOFFER and DHCPREQUEST with DHCPACK or
// DHCPNAK, always to the broadcast destination (255.255.255.255:68 unless
// moved by TEVO_DHCP_REPLY_ADDR / TEVO_DHCP_CLIENT_PORT), and saves the lease
// table to TQ_DHCP.ini after every ACK. A reply to 255.255.255.255 leaves by
// the interface its request came in on (not by the default route's, which
// on a PC with a second network card is not the controllers' LAN); to any
// other destination, or when the arrival interface is unknown, the system's
// routes decide. A failed send is reported by one console line, and again
// only after a send has worked in between. Correct clients carry the controller
// mark in option 102, or are one of the PC's own adapters; every other client
// is refused, with the line "Not correct client,No respond\r\n" while the
// PC's LAN address is known and silently while it is not.
//
// Replies are built in the one reply buffer of the object: the request's
// first 240 bytes (zero where the request is shorter), then the options.
// Every read of a request stays inside the bytes received.
//
// Thread rules: Dhcp_Start runs once, on the window thread. The receive
// thread is then the only thread that handles datagrams and changes the lease
// table; Dhcp_HandleDatagram may be called directly only while that thread
// does not run (tests). The adapter selection may run on any thread.
// SetConsole may be called from any thread.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include "platform/TcpSocket.h"
#include "platform/UdpSocket.h"
#include "server/dhcp/AdapterSelection.h"
#include "server/dhcp/IniFile.h"
#include "server/dhcp/LeaseTable.h"

namespace tevo {

inline constexpr uint32_t DHCP_CLIENT_MARK = 0x5A17C3E9;

// Where the server listens and where its replies go, and the folder of its
// configuration file.
struct DhcpSettings {
  static constexpr const char kPortVariable[] = "TEVO_DHCP_PORT";
  static constexpr const char kReplyAddressVariable[] = "TEVO_DHCP_REPLY_ADDR";
  static constexpr const char kClientPortVariable[] = "TEVO_DHCP_CLIENT_PORT";

  uint16_t listenPort = 67;  // 0: a port the system picks (tests)
  Ipv4Endpoint replyTo{0xFFFFFFFFu, 68};
  std::string configFolder;  // "": TEVO_CONFIG_DIR, else the program's folder

  // The defaults moved by the environment variables above. A variable that
  // does not hold a valid port or dotted address is ignored.
  static DhcpSettings FromEnvironment();
};

class CDhcpServer {
 public:
  static constexpr size_t kFixedPart = 240;
  static constexpr size_t kOptionArea = 784;
  static constexpr size_t kReplyCapacity = kFixedPart + kOptionArea;
  // Longer datagrams are not handled.
  static constexpr size_t kReceiveLimit = 1000;
  static constexpr const char kRefusedLine[] = "Not correct client,No respond\r\n";
  static constexpr uint32_t kLimitedBroadcast = 0xFFFFFFFFu;

  // Writes a line of the server to the console (standard output by default).
  using Printer = std::function<void(const std::string& line)>;

  explicit CDhcpServer(DhcpSettings settings = DhcpSettings::FromEnvironment(),
                       CAdapterSelection::AdapterLister lister = {});
  ~CDhcpServer();  // Stop()
  CDhcpServer(const CDhcpServer&) = delete;
  CDhcpServer& operator=(const CDhcpServer&) = delete;

  // Selects the adapter, loads the lease table, opens the socket and starts
  // the receive thread. Runs once; later calls do nothing. Always 0. A
  // socket that cannot be opened or bound is reported by one console line,
  // and the server then never answers. A lease file whose folder cannot take
  // the temporary file of a whole-file save is reported by one console line
  // too: saves then overwrite the file in place, or fail when the file is
  // not writable either.
  int Dhcp_Start();
  // Ends the receive thread (a normal end of the program, and tests). The
  // server does not start again.
  void Stop();
  bool IsRunning() const { return running_.load(); }
  // The port the socket is bound to (0 before a successful start).
  uint16_t BoundPort() const { return boundPort_.load(); }

  // Handles one received datagram of `length` bytes. Returns the length of
  // the reply built in Reply() (0: no reply).
  size_t Dhcp_HandleDatagram(const uint8_t* datagram, size_t length);
  const uint8_t* Reply() const { return reply_; }
  // Looks for option `code` in `length` bytes of options: copies at most
  // `capacity` bytes of its value into `out` and returns the value's length;
  // 0 when absent. A code of 0 or 255 ends the search, and so does an option
  // whose value runs past the end.
  static size_t Dhcp_FindOption(const uint8_t* options, size_t length, uint8_t code, uint8_t* out,
                                size_t capacity);

  // The console flag: event lines are printed only while it is set.
  void SetConsole(bool on) { console_.store(on); }
  void SetPrinter(Printer printer);

  CAdapterSelection& Adapters() { return adapters_; }
  const CAdapterSelection& Adapters() const { return adapters_; }
  // The lease table; read it only while the receive thread does not run.
  const LeaseTable& Leases() const { return leases_; }
  LeaseTable& MutableLeases() { return leases_; }
  CIniFile& Ini() { return ini_; }
  const DhcpSettings& Settings() const { return settings_; }

 private:
  void HandleMessage(uint8_t type, const uint8_t* options, size_t optionsLength);
  void HandleDiscover(const uint8_t* options, size_t optionsLength);
  void HandleRequest(const uint8_t* options, size_t optionsLength);
  // Whether the client of the current request may be served; prints the
  // refusal line when not.
  bool CheckClient(const uint8_t* options, size_t optionsLength);
  // The address for hardware address `mac`, or 0 when there is none.
  uint32_t ChooseAddress(const uint8_t* mac);
  void AddOption(uint8_t code, uint8_t length, const uint8_t* value);
  void BuildOffer(uint32_t address, uint32_t identifier);
  void BuildAck(uint32_t address, uint32_t identifier);
  void BuildReply(uint8_t type, uint32_t address, uint32_t identifier);
  void BuildNak();
  void Log(int event, uint32_t address);
  void ReportSaveWay();
  // Sends the reply built, `length` bytes, for a request that arrived on
  // interface `arrival` (0: unknown).
  void SendReply(size_t length, uint32_t arrival);
  void ReceiveLoop();

  DhcpSettings settings_;
  CUdpSocket socket_;
  uint8_t reply_[kReplyCapacity] = {};
  size_t optionLength_ = 0;  // option bytes written, the END byte not counted
  CAdapterSelection adapters_;
  LeaseTable leases_;
  CIniFile ini_;
  std::atomic<bool> console_{false};
  Printer printer_;
  bool started_ = false;
  std::atomic<bool> running_{false};
  std::atomic<uint16_t> boundPort_{0};
  bool sendFailing_ = false;  // the last send failed and was reported (receive thread only)
  std::thread thread_;
};

}  // namespace tevo
