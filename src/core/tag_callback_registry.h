#pragma once
// TagCallbackRegistry: a folder's conditions on agent tags. Each entry, under
// a key naming its purpose ("pause_if"), watches one tag and holds an
// ECMAScript regular expression that must match the tag's whole value; when
// the tag is checked the entry's callback hears whether it matched.
//
// A condition that does not compile is logged and counts as not matched, so
// a folder paused by an earlier condition is resumed rather than left as it
// was.
//
// No lock: the owning folder uses it under the core lock. Callbacks run on
// the caller's thread inside CheckTag and RemoveTagCallback; they may change
// the registry.

#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include "core/tag_map.h"

namespace zuza {

class TagCallbackRegistry {
 public:
  using Callback = std::function<void(bool matched)>;

  // True when the entry was added, or its tag or condition changed (the new
  // callback then replaces the old). False, nothing changed, for an empty tag
  // or condition and for the same tag and condition again.
  bool AddTagCallback(std::string_view key, std::string_view tag, std::string_view condition, Callback callback);
  // Calls the entry's callback with false, then drops it.
  void RemoveTagCallback(std::string_view key);
  // Evaluates every entry watching the tag's name against its value.
  void CheckTag(const Tag& tag);
  // CheckTag with the tag's name and an empty value.
  void CheckAbsentTag(std::string_view name);
  // What a change of the agent tags asks: every tag of the new map checked,
  // then every watched name the map lacks checked as absent.
  void CheckTags(const TagMap& tags);
  std::set<std::string> GetRegisteredTagNames() const;

 private:
  struct Entry {
    Callback callback;
    std::string condition;
    std::string tag;
  };

  std::map<std::string, Entry, std::less<>> entries_;
};

}  // namespace zuza
