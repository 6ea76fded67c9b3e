#include "pattern_lists/feed_registry.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "pattern_lists/custom_delays_list.h"
#include "pattern_lists/stream_white_list.h"
#include "pattern_lists/vavo_ignore_list.h"

namespace zuza {

namespace {

using Registry = PatternList::FeedRegistry;

TEST(FeedRegistryTest, EveryFeedTypeIsMadeByItsNameAndKey) {
  struct Type {
    const char* name;
    uint64_t key;
    bool persistent;
  };
  for (const Type& type : {
           Type{"DefaultsFeed", Registry::KeyOf<VavoIgnoreList::DefaultsFeed>(), false},
           Type{"InternalsFeed", Registry::KeyOf<VavoIgnoreList::InternalsFeed>(), false},
           Type{"IgnoreListFileFeed", Registry::KeyOf<VavoIgnoreList::IgnoreListFeed>(), false},
           Type{"PlaceholdersFeed", Registry::KeyOf<VavoIgnoreList::PlaceholdersFeed>(), false},
           Type{"ManagementClientFeed", Registry::KeyOf<VavoIgnoreList::ManagementClientFeed>(), true},
           Type{"StreamWhiteListFileFeed", Registry::KeyOf<StreamWhiteList::StreamWhiteListFeed>(), false},
           Type{"StreamWhileListDefaultsFeed", Registry::KeyOf<StreamWhiteList::DefaultsFeed>(), false},
           Type{"AllStreamsFeed", Registry::KeyOf<StreamWhiteList::AllFeed>(), false},
           Type{"DelaysListFileFeed", Registry::KeyOf<CustomDelaysList::DelaysListFeed>(), false},
       }) {
    SCOPED_TRACE(type.name);
    std::unique_ptr<PatternList::Feed> by_name = Registry::Get().MakeByName(type.name);
    ASSERT_NE(by_name, nullptr);
    EXPECT_EQ(by_name->type_key(), type.key);
    EXPECT_EQ(by_name->IsPersistent(), type.persistent);
    std::unique_ptr<PatternList::Feed> by_key = Registry::Get().MakeByKey(type.key);
    ASSERT_NE(by_key, nullptr);
    EXPECT_EQ(by_key->GetName(), type.name);
  }
}

TEST(FeedRegistryTest, UnknownNamesAndKeysMakeNothing) {
  EXPECT_EQ(Registry::Get().MakeByName("FileFeed"), nullptr);
  EXPECT_EQ(Registry::Get().MakeByName(""), nullptr);
  EXPECT_EQ(Registry::Get().MakeByKey(Registry::KeyOf<PatternList::Feed>()), nullptr);
}

TEST(FeedRegistryTest, FixedFeedsHoldTheirPatternsAndPriorities) {
  bool changed = false;
  auto internals = Registry::Get().Make<VavoIgnoreList::InternalsFeed>();
  EXPECT_EQ(internals->GetPatterns(&changed).size(), 9u);
  EXPECT_EQ(internals->GetPriority(), 64);
  auto defaults = Registry::Get().Make<VavoIgnoreList::DefaultsFeed>();
  EXPECT_EQ(defaults->GetPatterns(&changed).size(), 49u);
  EXPECT_EQ(defaults->GetPriority(), 0);
  auto placeholders = Registry::Get().Make<VavoIgnoreList::PlaceholdersFeed>();
  EXPECT_EQ(placeholders->GetPatterns(&changed), std::vector<std::string>{"*.zelv"});
  EXPECT_EQ(placeholders->GetPriority(), 64);
  auto streams = Registry::Get().Make<StreamWhiteList::DefaultsFeed>();
  EXPECT_EQ(streams->GetPatterns(&changed).size(), 3u);
  EXPECT_FALSE(changed);
}

}  // namespace

}  // namespace zuza
