#include "base/zkstr.h"

#include <gtest/gtest.h>

#include "support/capture_log.h"

namespace zuza {

namespace {

// "alpha", "Beta", "" packed with the list's final NUL.
const char kList[] = "alpha\0Beta\0";

TEST(MultiString, FindCountAndAt) {
  CaptureLog log;
  EXPECT_EQ(MultiStringFind(kList, "Beta", true), 1);
  EXPECT_EQ(MultiStringFind(kList, "beta", true), -1);
  EXPECT_EQ(MultiStringFind(kList, "BETA", false), 1);
  EXPECT_EQ(MultiStringFind(kList, "gamma", false), -1);
  EXPECT_EQ(MultiStringFind("", "", false), -1);  // the empty entry ends the list
  EXPECT_EQ(MultiStringCount(kList), 2);
  EXPECT_EQ(MultiStringCount(""), 0);
  EXPECT_STREQ(MultiStringAt(kList, 0), "alpha");
  EXPECT_STREQ(MultiStringAt(kList, 1), "Beta");
  EXPECT_EQ(MultiStringAt(kList, 2), nullptr);
  EXPECT_EQ(MultiStringAt("", 0), nullptr);
  EXPECT_TRUE(log.Lines().empty());

  EXPECT_EQ(MultiStringFind(nullptr, "a", true), -1);
  EXPECT_EQ(MultiStringAt(kList, -1), kList);
  EXPECT_EQ(log.Lines().size(), 2u);
  EXPECT_TRUE(log.Contains("assert failed base/zkstr.cc:"));
}

TEST(MultiString, FindInNameListTakesTheNameFirstInAnyCase) {
  EXPECT_EQ(FindInNameList("ALPHA", kList), 0);
  EXPECT_EQ(FindInNameList("beta", kList), 1);
  EXPECT_EQ(FindInNameList("alph", kList), -1);  // whole names only
  EXPECT_EQ(FindInNameList("", kList), -1);
}

TEST(WildcardList, MatchesWholeTextAgainstAnyAlternative) {
  struct Case {
    const char* list;
    const char* text;
    bool match;
  } cases[] = {
      {"*.tmp|*.part", "file.part", true},
      {"*.tmp|*.part", "file.PART", true},  // A-Z folded on both sides
      {"*.TMP", "x.tmp", true},
      {"*.tmp", "file.tmp.txt", false},  // must match the whole text
      {"a*b*c", "aXbYbZc", true},        // the last star absorbs more
      {"a*bc", "abcbc", true},
      {"a?c", "abc", true},
      {"a?c", "ac", false},
      {"abc", "ab", false},
      {"ab", "abc", false},
      {"x|abc", "abc", true},
      {"", "", true},
      {"**", "", true},
      {"*|", "", true},
      {"a|", "", true},  // the empty alternative
      {"a", "", false},
      {"*", "anything", true},
      {"?*", "", false},
      {"desktop.ini|thumbs.db|.ds_store", "Thumbs.db", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WildcardListMatch(c.list, c.text), c.match) << c.list << " / " << c.text;
  }
}

TEST(MatchWildcard, MatchesOnePatternByteForByte) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  } cases[] = {
      {"*", "", true},
      {"a*b", "ab", true},
      {"a*b", "axxb", true},
      {"a*b", "axxbc", false},
      {"?", "", false},
      {"**a", "xa", true},  // a run of stars is one star
      {"**a", "a", true},
      {"*.TMP", "x.tmp", false},  // case matters
      {"a|b", "a|b", true},       // no alternatives
      {"a|b", "a", false},
      {"vavo.log.*.zip", "vavo.log.1700000000.zip", true},
      {"vavo.log.*.zip", "vavo.log.zip", false},
      {"vavo.log.*.zip", "vavo.log.1.zip.logtozip", false},
      {"*.logtozip", "vavo.log.1.zip.logtozip", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MatchWildcard(c.pattern, c.text), c.match) << c.pattern << " / " << c.text;
  }
  EXPECT_FALSE(MatchWildcard(nullptr, "a"));
  EXPECT_FALSE(MatchWildcard("a", nullptr));
}

TEST(MatchWildcard, ByteRangesTreatNulAsAByte) {
  using namespace std::string_view_literals;
  EXPECT_TRUE(MatchWildcard("a*"sv, "ab\0c"sv));
  EXPECT_FALSE(MatchWildcard("*b"sv, "ab\0c"sv));  // the C-string form stops at the NUL and says yes
  EXPECT_TRUE(MatchWildcard("*b", "ab\0c"));
  EXPECT_TRUE(MatchWildcard("a?c"sv, "a\0c"sv));
  EXPECT_FALSE(MatchWildcard("a\0c"sv, "a"sv));
  EXPECT_TRUE(MatchWildcard("*.tmp"sv, "x.tmp"sv));
  EXPECT_FALSE(MatchWildcard("?"sv, ""sv));
}

}  // namespace

}  // namespace zuza
