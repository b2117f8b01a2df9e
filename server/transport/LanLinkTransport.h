#pragma once
// The LAN controller server as the link's transport: the link target is the
// registered controller with the target's id; bytes go out on its connection
// and come from the pieces its reader queued.
//
// Thread rules: as ILinkTransport; the server's own threads run beside it.

#include "server/transport/LanTCPServer.h"
#include "server/transport/LinkTransport.h"

namespace tevo {

class CLanLinkTransport final : public ILinkTransport {
 public:
  explicit CLanLinkTransport(CLanTCPServer& lan) : lan_(lan) {}

  int Open(uint32_t target) override { return lan_.Net_SelectClient(static_cast<int32_t>(target)); }
  int Close(uint32_t) override { return lan_.Net_ReleaseClient(); }
  int Send(const uint8_t* bytes, int n) override { return lan_.Net_Send(bytes, n); }
  int SendByte(uint8_t byte) override { return lan_.Net_Send(&byte, 1); }
  int Receive(uint8_t* buffer, int capacity) override { return lan_.Net_Recv(buffer, capacity); }
  bool WaitForData(int timeoutMs) override { return lan_.Net_WaitData(timeoutMs); }
  int ListClients(int32_t* count, uint32_t* pairs, int capacityPairs) override {
    return lan_.Net_ListClients(count, pairs, capacityPairs);
  }
  int GetClientCount(int32_t* count) override { return lan_.Net_GetClientCount(count); }
  int GetClientByIndex(int32_t index, uint32_t* serial, int32_t* id) override {
    return lan_.Net_GetClientByIndex(index, serial, id);
  }

 private:
  CLanTCPServer& lan_;
};

}  // namespace tevo
