#include "core/tag_callback_registry.h"

#include <optional>
#include <utility>
#include <vector>

#include "base/log.h"
#include "base/std_regex.h"

namespace zuza {

namespace {

// Whether the whole value matches; none when the condition does not compile.
std::optional<bool> MatchesWhole(const std::string& condition, const std::string& value) {
  try {
    return std::regex_match(value, std::regex(condition, std::regex::ECMAScript));
  } catch (const std::regex_error&) {
    return std::nullopt;
  }
}

}  // namespace

bool TagCallbackRegistry::AddTagCallback(std::string_view key, std::string_view tag, std::string_view condition,
                                         Callback callback) {
  if (tag.empty() || condition.empty()) return false;
  auto at = entries_.find(key);
  if (at == entries_.end()) {
    entries_.emplace(std::string(key), Entry{std::move(callback), std::string(condition), std::string(tag)});
    LogLine("Tag callback added. Key: %s, tag: %s, condition: %s", std::string(key).c_str(),
            std::string(tag).c_str(), std::string(condition).c_str());
    return true;
  }
  Entry& entry = at->second;
  if (entry.tag == tag && entry.condition == condition) return false;
  LogLine("Tag callback updated. Key: %s, tag: %s -> %s, condition: %s -> %s", at->first.c_str(), entry.tag.c_str(),
          std::string(tag).c_str(), entry.condition.c_str(), std::string(condition).c_str());
  entry = Entry{std::move(callback), std::string(condition), std::string(tag)};
  return true;
}

void TagCallbackRegistry::RemoveTagCallback(std::string_view key) {
  auto at = entries_.find(key);
  if (at == entries_.end()) return;
  LogLine("Tag callback for %s removed", at->first.c_str());
  // The callback may touch the registry: it runs once the entry is gone.
  Callback callback = std::move(at->second.callback);
  entries_.erase(at);
  if (callback) callback(false);
}

void TagCallbackRegistry::CheckTag(const Tag& tag) {
  if (tag.name.empty()) return;
  // Callbacks may add or remove entries: walk a copy.
  std::vector<std::pair<std::string, Entry>> watching;
  for (const auto& [key, entry] : entries_) {
    if (entry.tag == tag.name) watching.emplace_back(key, entry);
  }
  for (const auto& [key, entry] : watching) {
    // An entry removed or changed by an earlier callback is not evaluated.
    auto still = entries_.find(key);
    if (still == entries_.end() || still->second.tag != entry.tag || still->second.condition != entry.condition)
      continue;
    const std::optional<bool> matched = MatchesWhole(entry.condition, tag.value);
    if (!matched) {
      LogLine("check tag %s->%s, key: %s, invalid condition: %s", tag.name.c_str(), tag.value.c_str(), key.c_str(),
              entry.condition.c_str());
    } else {
      LogLine("check tag %s->%s, key: %s, condition: %s, matched: %d", tag.name.c_str(), tag.value.c_str(),
              key.c_str(), entry.condition.c_str(), *matched ? 1 : 0);
    }
    if (entry.callback) entry.callback(matched.value_or(false));
  }
}

void TagCallbackRegistry::CheckAbsentTag(std::string_view name) { CheckTag(Tag{std::string(name), "", 0}); }

void TagCallbackRegistry::CheckTags(const TagMap& tags) {
  const std::set<std::string> watched = GetRegisteredTagNames();
  for (const auto& [name, tag] : tags) CheckTag(tag);
  for (const std::string& name : watched) {
    if (!tags.Contains(name)) CheckAbsentTag(name);
  }
}

std::set<std::string> TagCallbackRegistry::GetRegisteredTagNames() const {
  std::set<std::string> names;
  for (const auto& [key, entry] : entries_) names.insert(entry.tag);
  return names;
}

}  // namespace zuza
