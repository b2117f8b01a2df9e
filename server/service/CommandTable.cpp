/*
 * Maps each code to one handler. Registering a code again replaces its handler, and a missing or
 * empty handler makes Run return -1.
 */
#include "server/service/CommandTable.h"

namespace tevo {

void CCommandTable::Register(uint32_t code, CommandHandler handler) {
  handlers_[code] = std::move(handler);
}

int32_t CCommandTable::Run(CommandContext& context) const {
  const auto it = handlers_.find(context.code);
  if (it == handlers_.end() || !it->second) return -1;
  return it->second(context);
}

}  // namespace tevo
