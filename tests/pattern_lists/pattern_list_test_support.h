#pragma once
// What the pattern-list tests share: feeds made the way the daemon makes
// them, and a listener that counts its calls.

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "pattern_lists/feed_registry.h"
#include "pattern_lists/pattern_list.h"
#include "pattern_lists/vavo_ignore_list.h"

namespace zuza {

template <typename T>
std::unique_ptr<T> MakeFeed() {
  std::unique_ptr<T> feed = PatternList::FeedRegistry::Get().Make<T>();
  if (!feed) throw std::logic_error("feed type not registered");
  return feed;
}

// A feed of the given lines (one per line, as the console sends them) with
// a priority.
inline std::unique_ptr<PatternList::Feed> MakeTextFeed(const std::string& lines, int32_t priority = 0) {
  auto feed = MakeFeed<VavoIgnoreList::ManagementClientFeed>();
  feed->SetText(lines);
  feed->SetPriority(priority);
  return feed;
}

// A file feed of the ignore list on the path (its default file is written
// when missing).
inline std::unique_ptr<PatternList::Feed> MakeIgnoreListFeed(const std::string& path) {
  auto feed = MakeFeed<VavoIgnoreList::IgnoreListFeed>();
  feed->SetPath(path);
  return feed;
}

class CountingListener : public PatternListCallback {
 public:
  void OnPatternListChanged(PatternList* list) override { lists.push_back(list); }
  std::vector<PatternList*> lists;
};

}  // namespace zuza
