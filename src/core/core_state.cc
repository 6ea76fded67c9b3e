#include "core/core_state.h"

#include <utility>

#include "core/message_thread.h"

void CoreState::AddError(CoreErrorEntry::ErrorType type, VAVO_ERROR code, std::string text, int32_t delay,
                         int32_t priority) {
  CoreErrorEntry entry{type, code, std::move(text), delay, priority};
  RunOnMessageThread([this, entry] { entries_.emplace(entry.code, entry); });
}

void CoreState::RemoveError(VAVO_ERROR code) {
  RunOnMessageThread([this, code] { entries_.erase(code); });
}

bool CoreState::HasError(VAVO_ERROR code) const {
  return entries_.contains(code);
}

std::optional<CoreErrorEntry> CoreState::GetError(VAVO_ERROR code) const {
  auto found = entries_.find(code);
  if (found == entries_.end()) return std::nullopt;
  return found->second;
}

CoreState& GetCoreState() {
  static CoreState* const state = new CoreState;
  return *state;
}
