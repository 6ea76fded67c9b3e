#include "pattern_lists/stream_white_list.h"

#include <gtest/gtest.h>

#include <string>

#include "pattern_list_test_support.h"
#include "support/file_checks.h"
#include "support/fixtures.h"
#include "support/temp_dir.h"

namespace zuza {

namespace {

TEST(StreamWhiteListTest, FreshFolderGetsTheDefaultStreamsList) {
  TempDir dir;
  const std::string file = dir.MakeDirs(".vavo") + "/StreamsList";
  StreamWhiteList list;
  auto feed = MakeFeed<StreamWhiteList::StreamWhiteListFeed>();
  feed->SetPath(file);
  list.AddFeed(std::move(feed));
  EXPECT_EQ(ContentsOf(file), ReadFixture("pattern_lists/StreamsList"));
  EXPECT_TRUE(list.Matches("com.apple.ResourceFork"));
  EXPECT_TRUE(list.Matches("com.apple.metadata:_kMDItemUserTags"));
  EXPECT_FALSE(list.Matches("com.apple.quarantine"));
}

TEST(StreamWhiteListTest, AllFeedWhiteListsEveryStreamWithoutAFile) {
  TempDir dir;
  dir.MakeDirs(".vavo");
  StreamWhiteList list;
  list.AddFeed(MakeFeed<StreamWhiteList::AllFeed>());
  EXPECT_TRUE(list.Matches("com.apple.quarantine"));
  EXPECT_TRUE(list.Matches("user.anything"));
  EXPECT_FALSE(EntryExists(dir.Path(".vavo/StreamsList")));
}

TEST(StreamWhiteListTest, NothingIsWhiteListedWithoutAFeed) {
  StreamWhiteList list;
  EXPECT_FALSE(list.Matches("com.apple.ResourceFork"));
}

}  // namespace

}  // namespace zuza
