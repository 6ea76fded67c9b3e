#include "pattern_lists/feed_registry.h"

#include <utility>

#include "base/log.h"
#include "base/no_destructor.h"
#include "pattern_lists/custom_delays_list.h"
#include "pattern_lists/stream_white_list.h"
#include "pattern_lists/vavo_ignore_list.h"

namespace zuza {

const PatternList::FeedRegistry& PatternList::FeedRegistry::Get() {
  // Made on first use, which the language makes thread-safe, and never
  // freed: lists may be destroyed by exit-time destructors after any static
  // registry would be gone.
  static const NoDestructor<FeedRegistry> registry;
  return *registry;
}

PatternList::FeedRegistry::FeedRegistry() {
  Register<VavoIgnoreList::DefaultsFeed>();
  Register<VavoIgnoreList::InternalsFeed>();
  Register<VavoIgnoreList::IgnoreListFeed>();
  Register<VavoIgnoreList::PlaceholdersFeed>();
  Register<VavoIgnoreList::ManagementClientFeed>();
  Register<StreamWhiteList::StreamWhiteListFeed>();
  Register<StreamWhiteList::DefaultsFeed>();
  Register<StreamWhiteList::AllFeed>();
  Register<CustomDelaysList::DelaysListFeed>();
  for (const auto& [key, factory] : factories_) {
    const std::unique_ptr<Feed> sample = factory();
    const bool unique = keys_by_name_.emplace(std::string(sample->GetName()), key).second;
    LOG_ASSERT(unique);
  }
}

void PatternList::FeedRegistry::Register(uint64_t type_key, Factory factory) {
  const bool unique = factories_.emplace(type_key, factory).second;
  LOG_ASSERT(unique);
}

std::unique_ptr<PatternList::Feed> PatternList::FeedRegistry::MakeByKey(uint64_t type_key) const {
  const auto found = factories_.find(type_key);
  if (found == factories_.end()) return nullptr;
  std::unique_ptr<Feed> feed = found->second();
  feed->type_key_ = type_key;
  return feed;
}

std::unique_ptr<PatternList::Feed> PatternList::FeedRegistry::MakeByName(std::string_view name) const {
  const auto found = keys_by_name_.find(name);
  if (found == keys_by_name_.end()) return nullptr;
  return MakeByKey(found->second);
}

}  // namespace zuza
