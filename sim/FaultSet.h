#pragma once
// The reply faults armed on the simulator, each with its parameter and the
// number of replies it still applies to, and the plan they make for the next
// reply. Disconnect is a link action, not a reply fault: the simulator keeps
// it itself and Set ignores it here. Not thread-safe: the owner locks.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "sim/ReplyFrame.h"
#include "sim/SimTypes.h"

namespace tevo::sim {

// What to do with one reply.
struct ReplyPlan {
  bool drop = false;     // send nothing
  int delayMs = 0;       // send this much later
  bool split = false;    // two writes
  size_t splitAt = 0;    // bytes in the first write; 0 = half the frame
  size_t packet = 0;     // > 0: writes of this many bytes
  bool merge = false;    // hold it for the next reply's write
  std::vector<uint8_t> trailer;  // bytes written right behind the reply, in the same write
  ReplyShape shape;      // how the frame's bytes are bent
};

class CFaultSet {
 public:
  // Arms `fault` with `param` for the next `count` replies; count < 0 keeps it
  // until cleared, count 0 disarms it. Re-arming replaces param and count.
  void Set(Fault fault, int param, int count);
  void Clear(Fault fault);
  void ClearAll();
  bool Active(Fault fault) const;

  // The plan for the next reply, using up one count of each fault it applies.
  // No-answer wins over everything and uses only its own count. With
  // `replyHeld` (a merged reply waits for this one) merge is neither applied
  // nor used up, so this reply carries the held one out.
  ReplyPlan Take(bool replyHeld);

  // Command-line names: no-answer, late, bad-checksum, split, merge,
  // disconnect, bad-length, short-frame, status-length, packets.
  static std::optional<Fault> FromName(std::string_view name);
  static const char* Name(Fault fault);

 private:
  struct Armed {
    bool on = false;
    int param = 0;
    int remaining = -1;  // < 0: until cleared
  };
  static constexpr size_t kCount = static_cast<size_t>(Fault::kPackets) + 1;

  // Applies `fault` if armed: returns its param and uses up one count.
  std::optional<int> Use(Fault fault);

  std::array<Armed, kCount> armed_{};
};

}  // namespace tevo::sim
