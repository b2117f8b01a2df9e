// Feeds arbitrary receptions to the reply acceptance; the sanitizers catch
// any read past the reception.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "server/controller/ReplyAcceptor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An exact-size copy, so reading one byte too far is caught.
  std::vector<uint8_t> reception(data, data + size);
  tevo::AcceptedReply reply;
  if (tevo::CReplyAcceptor::Check(reception.data(), reception.size(), &reply) == tevo::ReplyVerdict::kAccepted) {
    volatile uint8_t sink = 0;
    for (size_t i = 0; i < reply.statusLength; ++i) sink = sink ^ reply.status[i];
    if (reply.flag == 0) tevo::CReplyAcceptor::MovePayloadToFront(reception.data(), reply.payloadLength);
  }
  return 0;
}
