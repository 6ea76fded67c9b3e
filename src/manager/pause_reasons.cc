#include "manager/pause_reasons.h"

#include <utility>
#include <vector>

namespace zuza {

bool PauseReasons::Has(int32_t source) const {
  if (source == kAnySource) return !entries_.empty();
  return entries_.count(source) != 0;
}

bool PauseReasons::HasOnly(int32_t source) const {
  return entries_.size() == 1 && entries_.begin()->first == source;
}

void PauseReasons::Add(int32_t source, int32_t timer, Callback callback) {
  entries_.try_emplace(source, Entry{timer, std::move(callback)});
}

size_t PauseReasons::Remove(int32_t source) { return entries_.erase(source); }

std::optional<int32_t> PauseReasons::GetTimer(int32_t source) const {
  const auto it = entries_.find(source);
  if (it == entries_.end()) return std::nullopt;
  return it->second.timer;
}

std::vector<int32_t> PauseReasons::GetSources() const {
  std::vector<int32_t> sources;
  sources.reserve(entries_.size());
  for (const auto& entry : entries_) sources.push_back(entry.first);
  return sources;
}

void PauseReasons::Tick() {
  std::vector<std::pair<int32_t, Callback>> due;
  for (auto& [source, entry] : entries_) {
    if (entry.timer <= 0) continue;
    if (--entry.timer == 0 && entry.callback) due.emplace_back(source, std::exchange(entry.callback, nullptr));
  }
  for (auto& [source, callback] : due) callback(source);
}

}  // namespace zuza
