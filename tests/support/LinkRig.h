#pragma once
// Pieces that tests and benches use to put the server's link in front of the
// simulated controller: LAN server hooks with one loopback adapter and no
// console lines, and a USB side that opens one fixed serial device (as USB
// discovery would after finding the controller's port).

#include <cstdint>
#include <string>
#include <vector>

#include <chrono>
#include <memory>
#include <thread>

#include "platform/NetAdapters.h"
#include "server/controller/LinkChannel.h"
#include "server/transport/LanTCPServer.h"
#include "sim/ControllerSim.h"
#include "server/transport/SerialPort.h"
#include "server/transport/UsbControllers.h"

namespace tevo::rig {

inline CLanTCPServer::Hooks QuietLoopbackHooks() {
  CLanTCPServer::Hooks hooks;
  hooks.listAdapters = [](std::vector<NetAdapter>* out) {
    NetAdapter adapter;
    adapter.description = "loopback for tests";
    adapter.address = 0x0100007F;  // 127.0.0.1, first octet in the low byte
    adapter.mask = 0x000000FF;
    out->push_back(adapter);
    return 0;
  };
  hooks.print = [](const std::string&) {};
  return hooks;
}

class CFixedSerialPort final : public IUsbControllers {
 public:
  CFixedSerialPort(CSerialPort& port, std::string path) : port_(port), path_(std::move(path)) {}
  int OpenUsbController(uint32_t, uint32_t) override {
    if (port_.UT_Open(path_) != 1) return -1;
    return port_.UT_InitCommDevice(1) == 1 ? 1 : -1;
  }
  int Usb_GetClientCount(int32_t* count) override {
    if (count) *count = 1;
    return 1;
  }
  int Usb_GetClientByIndex(int32_t, uint32_t*, int32_t*) override { return 1; }
  int Usb_ListClients(int32_t* count, uint32_t*, int) override {
    if (count) *count = 1;
    return 0;
  }
  void ClosePort() override { port_.UT_Close(1); }

 private:
  CSerialPort& port_;
  std::string path_;
};

// Puts the simulated controller behind the channel's transport of link type
// `type`: over LAN the channel's server is started with `hooks` and the
// controller connects and is registered; over USB the controller serves a
// pseudo-terminal that the channel's USB side opens. The link itself is not
// opened. Empty when done, else what failed.
inline std::string ConnectSimulator(CLinkChannel& channel, sim::CControllerSim& sim, int32_t type,
                                    CLanTCPServer::Hooks hooks = QuietLoopbackHooks()) {
  if (type == LINK_LAN) {
    channel.Lan().SetHooks(std::move(hooks));
    if (channel.Lan().Net_Init(0) != 0) return "the LAN server does not start";
    if (!sim.StartLan("127.0.0.1", channel.Lan().Port())) return sim.LastError();
    // Registered once the server has read the identification.
    for (int i = 0; i < 500; ++i) {
      int32_t count = 0;
      channel.Lan().Net_GetClientCount(&count);
      if (count == 1) return {};
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return "the controller was not registered";
  }
  const std::string path = sim.StartSerial();
  if (path.empty()) return sim.LastError();
  channel.SetUsbControllers(std::make_unique<CFixedSerialPort>(channel.Serial(), path));
  return {};
}

}  // namespace tevo::rig
