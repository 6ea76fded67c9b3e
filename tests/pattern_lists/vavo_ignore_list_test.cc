#include "pattern_lists/vavo_ignore_list.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/bytevector.h"
#include "codec/benc_dict.h"
#include "codec/benc_entity.h"
#include "codec/benc_list.h"
#include "codec/bencoding.h"
#include "codec/vavo_serializer.h"
#include "pattern_list_test_support.h"
#include "pattern_lists/pattern_list_file_feed.h"
#include "support/fake_clock.h"
#include "support/file_checks.h"
#include "support/fixtures.h"
#include "support/temp_dir.h"

namespace zuza {

namespace {

// A folder with its preferences folder, and the ignore list its files
// controller would set up: saved state, defaults, the IgnoreList file.
class IgnoreListTest : public ::testing::Test {
 protected:
  IgnoreListTest() : prefs_(dir_.MakeDirs(".vavo")), file_(prefs_ + "/IgnoreList") {}

  void SetUpList(VavoIgnoreList& list) {
    list.AddDefaults();
    list.AddFeed(MakeIgnoreListFeed(file_));
  }
  // Rewrites the file; the size differs from what was there, so the feed
  // sees the change whatever the clock of the file system says.
  void EditFile(const std::string& contents) { dir_.WriteFile(".vavo/IgnoreList", contents); }

  FakeClock clock_;
  TempDir dir_;
  std::string prefs_;
  std::string file_;
};

TEST_F(IgnoreListTest, FreshFolderGetsTheDefaultFile) {
  ScopedUmask mask(022);
  VavoIgnoreList list;
  SetUpList(list);
  EXPECT_EQ(ContentsOf(file_), ReadFixture("pattern_lists/IgnoreList"));
  EXPECT_EQ(ModeOf(file_), 0644u);
  EXPECT_TRUE(list.Matches("photos/Thumbs.db"));
  EXPECT_TRUE(list.Matches("lost+found"));
  EXPECT_FALSE(list.Matches("photos/summer.jpg"));
}

TEST_F(IgnoreListTest, DeletedFileComesBackAtTheNextRebuild) {
  VavoIgnoreList list;
  SetUpList(list);
  ASSERT_EQ(unlink(file_.c_str()), 0);
  clock_.AdvanceSeconds(4);
  list.Matches("a");
  EXPECT_FALSE(EntryExists(file_));
  clock_.AdvanceSeconds(1);
  list.Matches("a");
  EXPECT_EQ(ContentsOf(file_), ReadFixture("pattern_lists/IgnoreList"));
}

TEST_F(IgnoreListTest, EditIsSeenAtTheFirstQueryFiveSecondsAfterTheLastRebuild) {
  VavoIgnoreList list;
  SetUpList(list);
  CountingListener listener;
  list.SetListener(&listener);
  EXPECT_FALSE(list.Matches("notes.txt"));

  EditFile("notes.txt\n");
  clock_.AdvanceSeconds(4);
  EXPECT_FALSE(list.Matches("notes.txt"));
  EXPECT_TRUE(listener.lists.empty());
  clock_.AdvanceSeconds(1);
  EXPECT_TRUE(list.Matches("notes.txt"));
  EXPECT_EQ(listener.lists, std::vector<PatternList*>{&list});

  // Rebuilds of an unchanged file tell nobody.
  clock_.AdvanceSeconds(5);
  EXPECT_TRUE(list.Matches("dir/notes.txt"));
  EXPECT_EQ(listener.lists.size(), 1u);
}

TEST_F(IgnoreListTest, LineEndingsCommentsByteOrderMarkAndNul) {
  using namespace std::string_literals;
  std::vector<std::string> expected = {" !d", " #x", "a", "b c"};
  for (const std::string& contents : {"# comment\r\na\r\n\r\n #x\r\n#y\r\nb c\r\n !d\r\n"s,
                                      "\xEF\xBB\xBF# comment\na\n\n #x\n#y\nb c\n !d"s,
                                      "# comment\ra\r\r #x\r#y\rb c\r !d\r"s, "\na\n #x\nb c\n !d\n\0e\n"s}) {
    SCOPED_TRACE(contents);
    EditFile(contents);
    PatternList list;
    list.AddFeed(MakeIgnoreListFeed(file_));
    std::vector<std::string> texts = list.GetPatternTexts();
    std::sort(texts.begin(), texts.end());
    EXPECT_EQ(texts, expected);
    EXPECT_TRUE(list.Matches("#x"));
    EXPECT_FALSE(list.Matches("#y"));
    EXPECT_FALSE(list.Matches("e"));
  }
}

TEST_F(IgnoreListTest, OnlyTheByteOrderMarkGivesNoPattern) {
  EditFile("\xEF\xBB\xBF");
  PatternList list;
  list.AddFeed(MakeIgnoreListFeed(file_));
  EXPECT_TRUE(list.GetPatternTexts().empty());
}

TEST_F(IgnoreListTest, InternalPatternsCannotBeOverridden) {
  EditFile("!.vavo\n!*.!vavo\n");
  VavoIgnoreList list;
  SetUpList(list);
  EXPECT_TRUE(list.Matches(".vavo"));
  EXPECT_TRUE(list.Matches(".vavo/IgnoreList"));
  EXPECT_TRUE(list.Matches("a/b.!vavo"));
  EXPECT_TRUE(list.Matches("a/.vavo.db"));
  EXPECT_TRUE(list.Matches("root_acl_entry"));
  EXPECT_FALSE(list.Matches("x.vavo.db"));
  EXPECT_FALSE(list.Matches(".vavox"));
}

TEST_F(IgnoreListTest, UserNegationBeatsADefaultOfTheSameShape) {
  EditFile("!*.tmp\n");
  VavoIgnoreList list;
  SetUpList(list);
  EXPECT_FALSE(list.Matches("report.tmp"));
  EXPECT_TRUE(list.Matches("work.tmp.chck"));
  EXPECT_TRUE(list.Matches("a/.DS_Store"));
}

TEST_F(IgnoreListTest, PlaceholdersAreIgnoredWhileSwitchedOn) {
  VavoIgnoreList list;
  SetUpList(list);
  EditFile("!*.zelv\n");
  list.Reload(true);
  EXPECT_FALSE(list.Matches("a/x.zelv"));
  list.SetPlaceholders(true);
  EXPECT_TRUE(list.Matches("a/x.zelv"));
  EXPECT_FALSE(list.Matches("a/x.zelvx"));
  list.SetPlaceholders(false);
  EXPECT_FALSE(list.Matches("a/x.zelv"));
}

TEST(ManagementClientFeedTest, TextBecomesPatternsWithoutComments) {
  VavoIgnoreList list;
  EXPECT_TRUE(list.UpdateManagementClientFeed("a\r\nb\\c\n\n#d\n"));
  EXPECT_TRUE(list.Matches("a"));
  EXPECT_TRUE(list.Matches("b/c/e"));
  EXPECT_FALSE(list.Matches("c"));
  EXPECT_TRUE(list.Matches("#d"));
  const uint64_t key = PatternList::FeedRegistry::KeyOf<VavoIgnoreList::ManagementClientFeed>();
  const auto* feed = static_cast<const VavoIgnoreList::ManagementClientFeed*>(list.FindFeed(key));
  ASSERT_NE(feed, nullptr);
  EXPECT_EQ(feed->text_crc(), VavoIgnoreList::ManagementClientFeed::TextCrc("a\r\nb\\c\n\n#d\n"));
  // The CRC-32 of zlib (the IEEE polynomial).
  EXPECT_EQ(VavoIgnoreList::ManagementClientFeed::TextCrc("123456789"), 0xCBF43926u);
}

TEST(ManagementClientFeedTest, TheSameTextTwiceInstallsOnce) {
  VavoIgnoreList list;
  CountingListener listener;
  list.SetListener(&listener);
  EXPECT_TRUE(list.UpdateManagementClientFeed("a\r\nb\\c"));
  EXPECT_FALSE(list.UpdateManagementClientFeed("a\r\nb\\c"));
  EXPECT_TRUE(list.UpdateManagementClientFeed("a"));
  EXPECT_FALSE(list.Matches("b/c"));
  // A feed of fixed texts has no source that changes by itself.
  EXPECT_TRUE(listener.lists.empty());
}

// The bytes the files controller keeps under "file_ignore_list".
TEST(ManagementClientFeedTest, SurvivesARestartThroughTheSavedState) {
  ByteVector bytes;
  {
    VavoIgnoreList list;
    list.AddDefaults();
    list.SetPlaceholders(true);
    list.UpdateManagementClientFeed("a\r\nb\\c");
    VavoSerializer out;
    list.Save(out);
    ASSERT_EQ(out.CopyTo(&bytes), 0);
  }
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()),
            "d5:feedsld4:datad8:patternsl1:a3:b/cee4:name20:ManagementClientFeedeee");

  BencEntity saved;
  ASSERT_TRUE(ParseBencodedWhole(bytes.data(), bytes.size(), &saved));
  VavoIgnoreList restored;
  restored.Load(*saved.AsDict());
  restored.AddDefaults();
  EXPECT_TRUE(restored.Matches("b/c"));
  EXPECT_TRUE(restored.Matches("x/Thumbs.db"));
  // The restored feed matches no text: even an empty one replaces it.
  EXPECT_TRUE(restored.UpdateManagementClientFeed(""));
  EXPECT_FALSE(restored.Matches("b/c"));
}

TEST(PatternListStateTest, LoadSkipsWhatItCannotMake) {
  BencodedDict saved;
  BencodedList* feeds = saved.AddList("feeds");
  auto add = [feeds](const char* name, const char* pattern) {
    BencodedDict* item = feeds->AddDict();
    if (name) item->SetStringObj("name", name);
    item->AddDict("data")->AddList("patterns")->AppendString(pattern);
    return item;
  };
  add("NoSuchFeed", "unknown");
  add(nullptr, "no-name")->SetInt64("type_index", 12345);
  add(nullptr, "by-key")
      ->SetInt64("type_index",
                 static_cast<int64_t>(PatternList::FeedRegistry::KeyOf<VavoIgnoreList::DefaultsFeed>()));
  add("InternalsFeed", "second-internals");
  add("ManagementClientFeed", "console");
  feeds->AppendString("not a dictionary");

  VavoIgnoreList list;
  list.Load(saved);
  list.Reload(true);
  EXPECT_TRUE(list.Matches("console"));
  EXPECT_TRUE(list.Matches("by-key"));
  EXPECT_FALSE(list.Matches("unknown"));
  EXPECT_FALSE(list.Matches("no-name"));
  EXPECT_FALSE(list.Matches("second-internals"));

  // Only the console's feed is written back.
  VavoSerializer out;
  list.Save(out);
  ByteVector bytes;
  ASSERT_EQ(out.CopyTo(&bytes), 0);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()),
            "d5:feedsld4:datad8:patternsl7:consoleee4:name20:ManagementClientFeedeee");
}

}  // namespace

}  // namespace zuza
