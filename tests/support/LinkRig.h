#pragma once
// Pieces that tests and benches use to put the server's link in front of the
// simulated controller: LAN server hooks with one loopback adapter and no
// console lines, and a USB side that opens one fixed serial device (as USB
// discovery would after finding the controller's port).

#include <cstdint>
#include <string>
#include <vector>

#include "platform/NetAdapters.h"
#include "server/transport/LanTCPServer.h"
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

}  // namespace tevo::rig
