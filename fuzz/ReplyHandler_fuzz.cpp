// Fuzz target of the client library's reply handler: any record the server
// (or anything posing as it) can send to the reply window.
// Input: 4 bytes choose the record code, 1 byte the status length L, the rest
// is the record's data, handed over in a buffer of exactly its size.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "client/ReplyHandler.h"
#include "server/service/MessageFormat.h"

namespace {

using namespace tevo;

constexpr uint32_t kCodes[] = {
    msg::REPLY_OK,    msg::REPLY_FAIL, msg::REPLY_ERROR, msg::PUSH_STATUS,
    msg::REPLY_STATUS_LEN, msg::REQ_HELLO, 0, 0xFFFFFFFFu,
};
constexpr int32_t kStatusLengths[] = {0, 1, 4, 100, 1023, 1024, 4048, 4049, 70000, -1};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
  if (size < 5) return 0;
  uint32_t pick;
  std::memcpy(&pick, input, 4);
  const uint32_t code = kCodes[pick % (sizeof kCodes / sizeof kCodes[0])];
  const int32_t statusLength = kStatusLengths[input[4] % (sizeof kStatusLengths / sizeof kStatusLengths[0])];

  // A copy of exactly the record's size, so a read past it is caught.
  std::vector<uint8_t> data(input + 5, input + size);

  static client::ClientContext context;
  static client::CStatusArea status;
  status.SetStatusLength(statusLength);
  context.replyArrived = 0;
  client::HandleReply(context, status, code, data.empty() ? nullptr : data.data(), data.size());

  if (context.replyLength < 0 || static_cast<size_t>(context.replyLength) > sizeof context.reply) abort();
  if (context.replyArrived && static_cast<size_t>(context.replyLength) > data.size()) abort();
  return 0;
}
