#include "pattern_lists/custom_delays_list.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "pattern_lists/feed_registry.h"
#include "pattern_lists/pattern_list_file_feed.h"
#include "support/fake_clock.h"
#include "support/file_checks.h"
#include "support/fixtures.h"
#include "support/temp_dir.h"

namespace zuza {

namespace {

// The storage folder's FileDelayConfig, as the folder scanner names it.
class CustomDelaysTest : public ::testing::Test {
 protected:
  CustomDelaysTest() : file_(storage_.path() + "/FileDelayConfig") {}

  // The list read from the given file contents.
  void Use(const std::string& contents) {
    storage_.WriteFile("FileDelayConfig", contents);
    list_.SetFile(file_);
  }

  TempDir storage_;
  std::string file_;
  CustomDelaysList list_;
};

TEST_F(CustomDelaysTest, FreshStorageFolderGetsAnEmptyObject) {
  ScopedUmask mask(0);
  list_.SetFile(file_);
  EXPECT_EQ(ContentsOf(file_), ReadFixture("pattern_lists/FileDelayConfig"));
  EXPECT_EQ(ModeOf(file_), 0600u);
  EXPECT_EQ(list_.GetDelay("a"), 0u);
}

TEST_F(CustomDelaysTest, MembersDecideInTheOrderOfTheirNames) {
  struct Case {
    const char* contents;
    const char* path;
    uint32_t delay;
  };
  for (const Case& c : {
           Case{R"({"b/*": 30, "a": "x"})", "b/c", 30},
           Case{R"({"b/*": 30, "a": "x"})", "a", 0},
           Case{R"({"*.mp4": 30, "*.log": 5})", "video/big.mp4", 30},
           Case{R"({"*.mp4": 30, "*.log": 5})", "app.log", 5},
           Case{R"({"*.mp4": 30, "*.log": 5})", "readme.txt", 0},
           // Taken as a* then b*, whatever the file's order.
           Case{R"({"b*": 7, "a*": 3})", "ab/bc", 3},
           Case{R"({"b*": 7, "a*": 3})", "bc", 7},
           // No sorting: a "!" member decides only where it comes first.
           Case{R"({"!a*": 9, "ab": 4})", "ab", 0},
           Case{R"({"#a": 4, "!ab": 9})", "#a/x", 4},
           Case{R"({"a": 1.5, "b": -2, "c": 4294967296, "d": 4294967295, "e": true})", "a", 0},
           Case{R"({"a": 1.5, "b": -2, "c": 4294967296, "d": 4294967295, "e": true})", "b", 0},
           Case{R"({"a": 1.5, "b": -2, "c": 4294967296, "d": 4294967295, "e": true})", "c", 0},
           Case{R"({"a": 1.5, "b": -2, "c": 4294967296, "d": 4294967295, "e": true})", "d", 4294967295u},
           Case{R"({"a": 1.5, "b": -2, "c": 4294967296, "d": 4294967295, "e": true})", "e", 0},
           Case{"\xEF\xBB\xBF{\"a\": 2}", "a", 2},
       }) {
    SCOPED_TRACE(std::string(c.contents) + " " + c.path);
    Use(c.contents);
    EXPECT_EQ(list_.GetDelay(c.path), c.delay);
  }
}

TEST_F(CustomDelaysTest, AnythingButOneValidObjectGivesNoPatterns) {
  for (const char* contents : {R"({"a": 5,)", R"({"a": 5} x)", R"([{"a": 5}])", "5", "", "\xEF\xBB\xBF",
                               R"({"a": 5}{"b": 6})", "{\"a\": 5 // comment\n}"}) {
    SCOPED_TRACE(contents);
    Use(contents);
    EXPECT_EQ(list_.GetDelay("a"), 0u);
    EXPECT_TRUE(list_.GetPatternTexts().empty());
  }
}

TEST_F(CustomDelaysTest, EditIsSeenFiveSecondsAfterTheLastRebuild) {
  FakeClock clock;
  Use(R"({"a": 1})");
  storage_.WriteFile("FileDelayConfig", R"({"a": 20})");
  clock.AdvanceSeconds(4);
  EXPECT_EQ(list_.GetDelay("a"), 1u);
  clock.AdvanceSeconds(1);
  EXPECT_EQ(list_.GetDelay("a"), 20u);
}

// The file is the storage folder's: a link in its place is neither read
// nor written through, but replaced like a missing file.
TEST_F(CustomDelaysTest, ALinkInThePlaceOfTheFileIsNeverFollowed) {
  TempDir elsewhere;
  const std::string target = elsewhere.WriteFile("target", R"({"a": 9})");
  storage_.Symlink("FileDelayConfig", target);
  list_.SetFile(file_);
  EXPECT_EQ(list_.GetDelay("a"), 0u);
  EXPECT_EQ(ContentsOf(target), R"({"a": 9})");
  EXPECT_EQ(ContentsOf(file_), ReadFixture("pattern_lists/FileDelayConfig"));
  EXPECT_EQ(ModeOf(file_) & 0777, 0600u);
}

// The storage folder's path is used as given, never resolved.
TEST_F(CustomDelaysTest, ThePathIsKeptAsJoined) {
  TempDir real;
  const std::string link = storage_.Symlink("storage-link", real.path());
  CustomDelaysList list;
  list.SetFile(link + "/FileDelayConfig");
  auto* feed = list.FindFeed(PatternList::FeedRegistry::KeyOf<CustomDelaysList::DelaysListFeed>());
  ASSERT_NE(feed, nullptr);
  EXPECT_EQ(static_cast<PatternList::FileFeed*>(feed)->path(), link + "/FileDelayConfig");
}

}  // namespace

}  // namespace zuza
