#include "pattern_lists/pattern_list.h"

#include <algorithm>
#include <utility>

#include "base/string.h"
#include "codec/benc_dict.h"
#include "codec/benc_list.h"
#include "codec/vavo_serializer.h"
#include "files/path_vector.h"
#include "pattern_lists/feed_registry.h"
#include "pattern_lists/pattern_list_feed.h"
#include "pattern_lists/pattern_list_pattern.h"
#include "platform/monotonic_clock.h"

namespace zuza {

namespace {

// An edited feed file takes effect within this many seconds of queries.
constexpr int64_t kReloadIntervalSeconds = 5;

std::optional<PatternList::Decision> FirstMatch(const std::vector<PatternList::Pattern>& patterns,
                                                const std::vector<std::string>& components, bool precheck) {
  for (size_t i = 0; i < patterns.size(); ++i) {
    const PatternList::Pattern& pattern = patterns[i];
    if (precheck && !pattern.CouldMatchComponents(components)) continue;
    if (pattern.MatchesComponents(components)) return PatternList::Decision{i, pattern.negated()};
  }
  return std::nullopt;
}

}  // namespace

PatternList::PatternList() = default;

PatternList::~PatternList() = default;

void PatternList::SetListener(PatternListCallback* listener) {
  std::lock_guard lock(mutex_);
  listener_ = listener;
}

void PatternList::AddFeed(std::unique_ptr<Feed> feed) {
  std::lock_guard lock(mutex_);
  AddFeedLocked(std::move(feed));
}

void PatternList::AddFeedLocked(std::unique_ptr<Feed> feed) {
  if (!feed) return;
  const auto same_name = std::find_if(
      feeds_.begin(), feeds_.end(),
      [&feed](const std::unique_ptr<Feed>& present) { return present->GetName() == feed->GetName(); });
  if (same_name != feeds_.end()) {
    *same_name = std::move(feed);
  } else {
    feeds_.push_back(std::move(feed));
  }
  ReloadLocked(true);
}

bool PatternList::RemoveFeed(uint64_t type_key) {
  std::lock_guard lock(mutex_);
  const auto found =
      std::find_if(feeds_.begin(), feeds_.end(),
                   [type_key](const std::unique_ptr<Feed>& feed) { return feed->type_key() == type_key; });
  const bool removed = found != feeds_.end();
  if (removed) feeds_.erase(found);
  ReloadLocked(true);
  return removed;
}

PatternList::Feed* PatternList::FindFeed(uint64_t type_key) {
  std::lock_guard lock(mutex_);
  return FindFeedLocked(type_key);
}

PatternList::Feed* PatternList::FindFeedLocked(uint64_t type_key) {
  for (const std::unique_ptr<Feed>& feed : feeds_) {
    if (feed->type_key() == type_key) return feed.get();
  }
  return nullptr;
}

bool PatternList::HasFeedNamedLocked(std::string_view name) const {
  return std::any_of(feeds_.begin(), feeds_.end(),
                     [name](const std::unique_ptr<Feed>& feed) { return feed->GetName() == name; });
}

void PatternList::AddPattern(std::string_view text) {
  std::lock_guard lock(mutex_);
  // A rebuild would replace these patterns by the feeds' (none).
  reloadable_ = false;
  Pattern pattern(text);
  if (pattern.negated()) {
    patterns_.insert(patterns_.begin(), std::move(pattern));
  } else {
    patterns_.push_back(std::move(pattern));
  }
}

void PatternList::Reload(bool force) {
  std::lock_guard lock(mutex_);
  ReloadLocked(force);
}

void PatternList::ReloadLocked(bool force) {
  if (!reloadable_) return;
  const int64_t now = GetMonotonicSeconds();
  if (!force && now - last_reload_ < kReloadIntervalSeconds) return;
  last_reload_ = now;
  patterns_.clear();
  bool changed = false;
  for (const std::unique_ptr<Feed>& feed : feeds_) {
    for (const std::string& text : feed->GetPatterns(&changed)) {
      Pattern& pattern = patterns_.emplace_back(text);
      pattern.SetPriority(feed->GetPriority());
    }
  }
  SortPatterns(patterns_);
  if (listener_ && changed) listener_->OnPatternListChanged(this);
}

void PatternList::SortPatterns(std::vector<Pattern>& patterns) {
  std::sort(patterns.begin(), patterns.end(), [](const Pattern& a, const Pattern& b) {
    if (a.GetPriority() != b.GetPriority()) return a.GetPriority() > b.GetPriority();
    if (a.component_count() != b.component_count()) return a.component_count() > b.component_count();
    return a.negated() && !b.negated();
  });
}

bool PatternList::Matches(std::string_view path) {
  const std::optional<Decision> decision = FindMatch(path);
  return decision && !decision->negated;
}

bool PatternList::Matches(const PathVector& path) {
  std::lock_guard lock(mutex_);
  ReloadLocked(false);
  const std::optional<Decision> decision = FirstMatch(patterns_, path.tokens, true);
  return decision && !decision->negated;
}

std::optional<PatternList::Decision> PatternList::FindMatch(std::string_view path) {
  std::lock_guard lock(mutex_);
  ReloadLocked(false);
  return FindMatchLocked(path);
}

std::optional<PatternList::Decision> PatternList::FindMatchLocked(std::string_view path) {
  // Most paths match no pattern: rule them out before splitting them.
  const bool could_match = std::any_of(patterns_.begin(), patterns_.end(), [path](const Pattern& pattern) {
    return pattern.CouldMatchPath(path);
  });
  if (!could_match) return std::nullopt;
  return FirstMatch(patterns_, SplitNonEmpty(path, '/'), false);
}

std::vector<std::string> PatternList::GetPatternTexts() {
  std::lock_guard lock(mutex_);
  std::vector<std::string> texts;
  texts.reserve(patterns_.size());
  for (const Pattern& pattern : patterns_) texts.push_back(pattern.text());
  return texts;
}

void PatternList::Save(VavoSerializer& out) {
  std::lock_guard lock(mutex_);
  out.AppendRaw("d").AppendString("feeds").AppendRaw("l");
  for (const std::unique_ptr<Feed>& feed : feeds_) {
    if (!feed->IsPersistent()) continue;
    BencodedDict data;
    feed->Save(data);
    const std::string name(feed->GetName());
    out.AppendRaw("d").AppendString("data").AppendEntity(data).AppendString("name").AppendString(
        name.c_str());
    out.AppendRaw("e");
  }
  out.AppendRaw("ee");
}

void PatternList::Load(const BencodedDict& saved) {
  const FeedRegistry& registry = FeedRegistry::Get();
  std::lock_guard lock(mutex_);
  const BencodedList* feeds = saved.GetListConst("feeds");
  if (!feeds) return;
  for (size_t i = 0; i < feeds->Size(); ++i) {
    const BencodedDict* item = feeds->GetDictConst(i);
    if (!item) continue;
    size_t name_length = 0;
    const char* name = item->GetStringPtr("name", &name_length);
    std::unique_ptr<Feed> feed =
        name ? registry.MakeByName(std::string_view(name, name_length))
             : registry.MakeByKey(static_cast<uint64_t>(item->GetInt64("type_index", 0)));
    // Two feeds of one list never share a name: one already there stays.
    if (!feed || HasFeedNamedLocked(feed->GetName())) continue;
    const BencodedDict* data = item->GetDictConst("data");
    feed->Load(data ? *data : BencodedDict());
    feeds_.push_back(std::move(feed));
  }
}

}  // namespace zuza
