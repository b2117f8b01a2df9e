#pragma once
// The worker's dispatch table: one handler per request code. A handler
// unpacks its arguments from the slot's data area, runs the operation, writes
// its reply payload into the same area from offset 0, sets replyLength, and
// returns the operation's result (1 done, -1 failed, anything else an error
// code). A code without a handler gives -1.
//
// Thread rules: filled before the worker starts; read only by the worker.

#include <cstdint>
#include <functional>
#include <unordered_map>

#include "server/controller/ByteOrder.h"
#include "server/service/MessageFormat.h"

namespace tevo {

// What a handler sees: the pending request and the slot's data area
// (kSlotDataSize bytes).
struct CommandContext {
  uint32_t code = 0;
  uint32_t length = 0;      // request payload length
  uint8_t* data = nullptr;  // the slot's data area, request in, reply out
  uint32_t replyLength = 0;  // reply payload bytes on success

  // d+n, f+n and b+n of the request payload; offsets lie inside the data area.
  uint32_t U32(uint32_t offset) const { return LoadU32(data + offset); }
  int32_t I32(uint32_t offset) const { return LoadI32(data + offset); }
  float F32(uint32_t offset) const { return LoadF32(data + offset); }
  uint8_t U8(uint32_t offset) const { return data[offset]; }
};

using CommandHandler = std::function<int32_t(CommandContext&)>;

class CCommandTable {
 public:
  // Sets (or replaces) the handler of `code`.
  void Register(uint32_t code, CommandHandler handler);
  bool Has(uint32_t code) const { return handlers_.count(code) != 0; }
  // Runs the handler of context.code; -1 when there is none.
  int32_t Run(CommandContext& context) const;

 private:
  std::unordered_map<uint32_t, CommandHandler> handlers_;
};

}  // namespace tevo
