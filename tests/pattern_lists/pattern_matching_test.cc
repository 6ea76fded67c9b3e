#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "codec/benc_dict.h"
#include "codec/benc_list.h"
#include "files/path_vector.h"
#include "pattern_list_test_support.h"
#include "pattern_lists/custom_delays_list.h"
#include "pattern_lists/pattern_list.h"
#include "pattern_lists/pattern_list_feed.h"
#include "pattern_lists/stream_white_list.h"
#include "pattern_lists/vavo_ignore_list.h"
#include "support/fake_clock.h"

namespace zuza {

namespace {

struct MatchCase {
  const char* patterns;  // one feed, one pattern per line
  const char* path;
  bool matches;
};

void PrintTo(const MatchCase& c, std::ostream* out) {
  *out << "patterns \"" << c.patterns << "\" path \"" << c.path << "\"";
}

class PatternMatchTest : public ::testing::TestWithParam<MatchCase> {};

TEST_P(PatternMatchTest, PathAndComponentsGiveTheSameAnswer) {
  const MatchCase& c = GetParam();
  PatternList list;
  list.AddFeed(MakeTextFeed(c.patterns));
  EXPECT_EQ(list.Matches(c.path), c.matches);
  EXPECT_EQ(list.Matches(PathVector(c.path)), c.matches);
  const std::optional<PatternList::Decision> decision = list.FindMatch(c.path);
  EXPECT_EQ(decision && !decision->negated, c.matches);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PatternMatchTest,
    ::testing::Values(
        // A one-component pattern: a name at any depth and everything inside it.
        MatchCase{"*.tmp", "a.tmp", true}, MatchCase{"*.tmp", "dir/a.tmp", true},
        MatchCase{"*.tmp", "x.tmp/inner/file", true}, MatchCase{"*.tmp", "a.tmpx", false},
        MatchCase{"build/", "build", true}, MatchCase{"build/", "src/build", true},
        MatchCase{"build/", "build/out.o", true}, MatchCase{"build", "build", true},
        MatchCase{"build", "src/build", true}, MatchCase{"build", "build/out.o", true},
        MatchCase{"build", "rebuild", false},
        // Whole components only, though the name also occurs inside another.
        MatchCase{"build", "build/mybuild", true}, MatchCase{"build", "mybuild/build", true},
        MatchCase{"build", "mybuild/buildx", false},
        // Anchored at the root, with or without the leading "/".
        MatchCase{"/build", "build", true}, MatchCase{"/build", "build/out.o", true},
        MatchCase{"/build", "src/build", false}, MatchCase{"docs/tmp", "docs/tmp/a", true},
        MatchCase{"docs/tmp", "x/docs/tmp", false}, MatchCase{"docs/tmp", "docs", false},
        // "**" stands for any number of components, the walk never goes back.
        MatchCase{"**/cache", "cache", true}, MatchCase{"**/cache", "a/cache", true},
        MatchCase{"**/cache", "a/b/cache/x", true}, MatchCase{"**/cache", "a/cached", false},
        MatchCase{"a/**", "a", true}, MatchCase{"a/**", "a/b/c", true}, MatchCase{"a/**", "b/a", false},
        MatchCase{"a/**/d", "a/b/c/d", true}, MatchCase{"a/**/d", "a/d", true},
        MatchCase{"**/x/y", "x/y", true}, MatchCase{"**/x/y", "x/z/x/y", false},
        MatchCase{"**/**/a", "a", true},
        // "?" is exactly one character, "*" any run within a component.
        MatchCase{"abc?", "abcd", true}, MatchCase{"abc?", "abc", false}, MatchCase{"abc?", "abcde", false},
        MatchCase{"?abc", "xabc", true}, MatchCase{"?abc", "abc", false}, MatchCase{"a*c", "abbbc", true},
        MatchCase{"a*c", "ab/c", false}, MatchCase{"*", "anything/at/all", true},
        MatchCase{"src/*.c", "src/main.c", true}, MatchCase{"src/*.c", "lib/src/main.c", false},
        // Byte-exact and case-sensitive.
        MatchCase{"Thumbs.db", "thumbs.db", false}, MatchCase{"*.TMP", "a.tmp", false},
        // Spaces and tabs around a text do not count; within it they do.
        MatchCase{" \t#x \t", "#x", true}, MatchCase{"a b", "a b", true}, MatchCase{"a b", "ab", false},
        // A "!" pattern lets through what it matches, before plain patterns of
        // its priority and component count.
        MatchCase{"*.log\n!keep.log", "keep.log", false}, MatchCase{"*.log\n!keep.log", "other.log", true},
        MatchCase{"!keep.log\n*.log", "logs/keep.log", false},
        // A more specific pattern decides before a less specific one.
        MatchCase{"!cache\nwork/cache", "work/cache", true}, MatchCase{"!cache\nwork/cache", "cache", false},
        // Texts that leave nothing never match.
        MatchCase{"!", "a", false}, MatchCase{"/", "a", false}, MatchCase{"///", "a", false}));

TEST(PatternListTest, HigherPriorityDecidesFirst) {
  struct Setup {
    int32_t plain_priority;
    int32_t negated_priority;
    bool keep_matches;
  };
  for (const Setup& setup : {Setup{0, 0, false}, Setup{64, 0, true}, Setup{0, 64, false}}) {
    SCOPED_TRACE(::testing::Message() << setup.plain_priority << " " << setup.negated_priority);
    PatternList list;
    list.AddFeed(MakeTextFeed("*.log", setup.plain_priority));
    auto negated = MakeFeed<VavoIgnoreList::DefaultsFeed>();
    negated->SetPriority(setup.negated_priority);
    // The defaults hold no "!keep.log"; a saved form adds it.
    BencodedDict saved;
    saved.AddList("patterns")->AppendString("!keep.log");
    negated->Load(saved);
    list.AddFeed(std::move(negated));
    EXPECT_EQ(list.Matches("keep.log"), setup.keep_matches);
    EXPECT_TRUE(list.Matches("other.log"));
  }
}

TEST(PatternListTest, MatchOrderIsPriorityThenComponentsThenNegation) {
  PatternList list;
  list.AddFeed(MakeTextFeed("a\n!b\nx/y/z\n!x/y", 0));
  auto placeholders = MakeFeed<VavoIgnoreList::PlaceholdersFeed>();  // "*.zelv", priority 64
  list.AddFeed(std::move(placeholders));
  EXPECT_EQ(list.GetPatternTexts(), (std::vector<std::string>{"*.zelv", "x/y/z", "!x/y", "!b", "a"}));
  EXPECT_EQ(list.FindMatch("x/y/z")->position, 1u);
  EXPECT_TRUE(list.FindMatch("x/y")->negated);
  EXPECT_FALSE(list.FindMatch("c").has_value());
}

TEST(PatternListTest, AddedPatternsMakeAFixedList) {
  FakeClock clock;
  PatternList list;
  list.AddPattern("*.db");
  list.AddPattern("!keep.db");
  list.AddPattern("logs");
  EXPECT_EQ(list.GetPatternTexts(), (std::vector<std::string>{"!keep.db", "*.db", "logs"}));
  clock.AdvanceSeconds(60);
  EXPECT_TRUE(list.Matches("a/b.db"));
  EXPECT_FALSE(list.Matches("keep.db"));
  list.Reload(true);
  EXPECT_EQ(list.GetPatternTexts().size(), 3u);
}

TEST(PatternListTest, AFeedOfAPresentNameTakesItsPlace) {
  // The delays list keeps its patterns in feed order, which shows the place.
  CustomDelaysList list;
  list.AddFeed(MakeTextFeed("first"));
  list.AddFeed(MakeFeed<StreamWhiteList::AllFeed>());
  list.AddFeed(MakeTextFeed("second"));
  EXPECT_EQ(list.GetPatternTexts(), (std::vector<std::string>{"second", "*"}));
  list.AddFeed(nullptr);
  EXPECT_EQ(list.GetPatternTexts(), (std::vector<std::string>{"second", "*"}));

  const uint64_t text_key = PatternList::FeedRegistry::KeyOf<VavoIgnoreList::ManagementClientFeed>();
  EXPECT_NE(list.FindFeed(text_key), nullptr);
  EXPECT_TRUE(list.RemoveFeed(text_key));
  EXPECT_EQ(list.FindFeed(text_key), nullptr);
  EXPECT_EQ(list.GetPatternTexts(), std::vector<std::string>{"*"});
  EXPECT_FALSE(list.RemoveFeed(text_key));
}

// Queries on several threads while the feeds change under them.
TEST(PatternListTest, QueriesAndFeedChangesFromSeveralThreads) {
  VavoIgnoreList list;
  list.AddDefaults();
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&list] {
      for (int i = 0; i < 2000; ++i) {
        EXPECT_TRUE(list.Matches(".vavo/IgnoreList"));
        EXPECT_FALSE(list.Matches(PathVector("docs/report.txt")));
        list.FindMatch("a/b.zelv");
      }
    });
  }
  for (int i = 0; i < 200; ++i) {
    list.SetPlaceholders(i % 2 == 0);
    list.UpdateManagementClientFeed(i % 2 == 0 ? "x" : "y");
  }
  for (std::thread& reader : readers) reader.join();
}

}  // namespace

}  // namespace zuza
