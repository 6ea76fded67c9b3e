#pragma once
// PatternList: does a path relative to a folder root ("a/b/c", components
// separated by "/", compared byte for byte) match a list of glob patterns?
// It is what the ignore list, the stream white list and the custom delays
// stand on.
//
// The patterns come from feeds (pattern_list_feed.h), named sources of
// pattern texts that the list owns. A rebuild asks every feed for its texts,
// compiles them (pattern_list_pattern.h) and puts them in match order: higher
// feed priority first, then more components, then "!" patterns first; the
// first pattern in that order that matches decides. AddFeed and RemoveFeed
// rebuild at once; a query rebuilds when 5 seconds of the monotonic clock
// have passed since the last rebuild, so an edited feed file takes effect
// without a restart. A list filled with AddPattern instead is fixed: it is
// never rebuilt.
//
// Threads: any thread may call any operation; one plain mutex per list
// guards everything, and a rebuild (reading feed files included) runs under
// it. The listener is told of a changed source from inside the rebuild, with
// the mutex held, on the thread whose query rebuilt: it must not call back
// into the list, and must not block on anything a matching thread may hold.
// Nothing else is locked inside a list.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zuza {

class BencodedDict;
class PathVector;
class PatternList;
class VavoSerializer;

// Told when a rebuild found that a feed's source changed (an edited feed
// file). The files controller answers by queueing a job.
class PatternListCallback {
 public:
  virtual ~PatternListCallback() = default;
  virtual void OnPatternListChanged(PatternList* list) = 0;
};

class PatternList {
 public:
  class Pattern;
  class Feed;
  class FileFeed;
  class FeedRegistry;

  // The pattern that decided a path: its place in match order, and whether
  // it is a "!" pattern (which lets the path through).
  struct Decision {
    size_t position;
    bool negated;
  };

  // Empty and rebuilt from feeds.
  PatternList();
  virtual ~PatternList();
  PatternList(const PatternList&) = delete;
  PatternList& operator=(const PatternList&) = delete;

  // Not owned; null stops the calls. The listener must outlive the list or
  // be unset first.
  void SetListener(PatternListCallback* listener);

  // A feed of the same name takes the place of the one there (destroyed);
  // otherwise the feed goes last. Then a forced rebuild. No feed (what the
  // registry makes of an unregistered type) leaves the list as it was.
  void AddFeed(std::unique_ptr<Feed> feed);
  // Destroys the first feed with the type key, answering whether there was
  // one; a forced rebuild either way.
  bool RemoveFeed(uint64_t type_key);
  // The first feed with the type key, or null. The feed lives until it is
  // replaced or removed: callers use it on the thread that changes the
  // list's feeds.
  Feed* FindFeed(uint64_t type_key);

  // Compiles the text into a list that is never rebuilt from feeds: a "!"
  // pattern goes first, any other last.
  void AddPattern(std::string_view text);

  // Rebuilds from the feeds; without force only when 5 seconds passed since
  // the last rebuild. Nothing for a list filled with AddPattern.
  void Reload(bool force);

  // Whether the path is matched (a "!" pattern deciding answers false),
  // after a rebuild when one is due. The path is relative to the folder root.
  bool Matches(std::string_view path);
  // The same for a path already split into components.
  bool Matches(const PathVector& path);
  // The deciding pattern, none when no pattern matches.
  std::optional<Decision> FindMatch(std::string_view path);

  // The texts of the compiled patterns in match order, as given.
  std::vector<std::string> GetPatternTexts();

  // The saved state: {"feeds": [{"data": {...}, "name": "..."}, ...]}, one
  // element per persistent feed in feed order. Save writes the whole
  // dictionary. Load appends the feeds it can make (by "name", or by
  // "type_index" when the name is absent) and skips the others, and those
  // whose name a feed of the list already has; it does not rebuild.
  void Save(VavoSerializer& out);
  void Load(const BencodedDict& saved);

 protected:
  // Puts freshly compiled patterns in match order.
  virtual void SortPatterns(std::vector<Pattern>& patterns);

  // For subclasses that read or change more than one thing at once: the
  // operations above with the mutex already held (FindMatchLocked does not
  // rebuild).
  std::mutex& mutex() { return mutex_; }
  void ReloadLocked(bool force);
  std::optional<Decision> FindMatchLocked(std::string_view path);
  void AddFeedLocked(std::unique_ptr<Feed> feed);
  Feed* FindFeedLocked(uint64_t type_key);

 private:
  bool HasFeedNamedLocked(std::string_view name) const;

  std::mutex mutex_;
  std::vector<Pattern> patterns_;  // in match order
  std::vector<std::unique_ptr<Feed>> feeds_;
  PatternListCallback* listener_ = nullptr;
  // The monotonic seconds of the last rebuild; 0 makes the first query
  // rebuild.
  int64_t last_reload_ = 0;
  bool reloadable_ = true;
};

}  // namespace zuza
