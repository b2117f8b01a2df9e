// The rule for bytes that arrive behind an accepted reply, driven through
// the link frame on a scripted transport: the controller's reply comes with
// bytes the input chooses joined behind it, cut into receptions where the
// input says. Then, by the input's choice, the link
//   - exchanges the next frame, which nothing answers: the bytes behind the
//     first reply never pass for its reply (-1);
//   - sends a chunk, which nothing acknowledges: the bytes behind never pass
//     for the acknowledgement (-1);
//   - receives raw data: it gets the bytes behind, keep-alive marks in front
//     of them taken off, never anything else.
// Time-outs pass on the manual clock, so each input takes microseconds.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "server/controller/LinkFrame.h"
#include "server/transport/LanMessage.h"
#include "tests/support/ScriptedTransport.h"

namespace {

std::vector<uint8_t> EmptyReply() {
  std::vector<uint8_t> r(12 + 100, 0);
  r[7] = uint8_t(-(r[0] + r[1] + r[2] + r[3] + r[4] + r[5] + r[6]));  // all zero: checksum 0
  r[8] = 100;  // S = 100
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const int mode = data[0] % 3;
  const size_t cut = data[1];  // where the reception is cut, 0: not at all
  const int32_t count = 1 + data[2] % 64;
  const std::vector<uint8_t> behind(data + 3, data + std::min<size_t>(size, 3 + 1200));

  tevo::rig::CManualClock clock;
  tevo::rig::CScriptedTransport transport(clock);
  // One channel for every input (it owns a LAN server, costly to make); each
  // input gets a transport, a clock and a link frame of its own.
  static tevo::CLinkChannel channel;
  channel.SetTransport(tevo::LINK_LAN, &transport);
  tevo::CStatusBlock status;
  tevo::CLinkFrame frame(channel, status, clock);
  if (channel.Open(1) != 1) __builtin_trap();

  std::vector<uint8_t> reception = EmptyReply();
  reception.insert(reception.end(), behind.begin(), behind.end());
  tevo::rig::Delivery how;
  if (cut > 0 && cut < reception.size()) how.Cut({cut}).Gap(1);
  transport.Answer(reception, how);
  const uint8_t op[1] = {28};
  if (frame.SendCommand(1, op) != 1) __builtin_trap();  // the reply itself is good
  // Everything the controller sent with its reply has arrived by now.
  clock.Advance(std::chrono::milliseconds(2));

  switch (mode) {
    case 0:
      if (frame.SendCommand(1, op) != -4) __builtin_trap();
      break;
    case 1: {
      const uint8_t chunk[4] = {1, 2, 3, 4};
      if (frame.SendChunkAwaitAck(sizeof chunk, chunk) != -1) __builtin_trap();
      break;
    }
    default: {
      // What the raw data must be: the bytes behind, marks in front taken off.
      size_t marks = 0;
      while (marks + 4 <= behind.size() && tevo::CLanMessage::IsKeepAlive(behind.data() + marks, 4)) marks += 4;
      const std::vector<uint8_t> expected(behind.begin() + std::ptrdiff_t(marks), behind.end());
      std::vector<uint8_t> buffer(size_t(count) + 1400 + 1400);
      const int result = frame.ReceiveCount(count, buffer.data());
      if (expected.size() >= size_t(count)) {
        if (result != 1 || std::memcmp(buffer.data(), expected.data(), size_t(count)) != 0) __builtin_trap();
      } else if (result != -1) {
        // Not enough came: only the time-out ends the wait.
        __builtin_trap();
      }
      break;
    }
  }
  channel.SetTransport(tevo::LINK_LAN, nullptr);
  return 0;
}
