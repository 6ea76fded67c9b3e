#pragma once
// PatternList::Feed: a named source of pattern texts for a PatternList: a
// fixed list, a text file (pattern_list_file_feed.h), or text pushed by the
// management console. Every pattern compiled from a feed gets the feed's
// priority.
//
// Feeds are made only through the feed registry (feed_registry.h), which
// gives each its type key. A list owns its feeds and calls them with its
// mutex held; a feed is not used by two threads at once.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/i_prioritized.h"
#include "pattern_lists/pattern_list.h"

namespace zuza {

class PatternList::Feed : public IPrioritized {
 public:
  ~Feed() override;
  Feed(const Feed&) = delete;
  Feed& operator=(const Feed&) = delete;

  // The saved form of a plain feed: {"patterns": [...]}. Load appends the
  // listed strings (elements of other kinds are skipped).
  virtual void Load(const BencodedDict& saved);
  virtual void Save(BencodedDict& saved) const;
  // The feed's texts in order; *changed is set when the source changed
  // since the last call (and left alone otherwise).
  virtual std::vector<std::string> GetPatterns(bool* changed);
  // Whether the list saves this feed with its own state.
  virtual bool IsPersistent() const { return false; }
  // Fixed per feed type; two feeds of one list never share a name.
  virtual std::string_view GetName() const = 0;

  // The key of the feed's type in the registry.
  uint64_t type_key() const { return type_key_; }

 protected:
  Feed() = default;
  // With priority 0.
  explicit Feed(std::vector<std::string> patterns);
  Feed(int32_t priority, std::vector<std::string> patterns);

  std::vector<std::string> patterns_;

 private:
  friend class PatternList::FeedRegistry;

  uint64_t type_key_ = 0;
};

}  // namespace zuza
