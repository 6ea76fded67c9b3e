#include "base/string.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/capture_log.h"

namespace zuza {

namespace {

TEST(StringCopy, BoundedCopyCutsAndReports) {
  CaptureLog log;
  char buffer[8];
  memset(buffer, 'x', sizeof buffer);
  char* end = StrCopyBounded(buffer, "0123456789", 4);
  EXPECT_STREQ(buffer, "012");
  EXPECT_EQ(end, buffer + 3);
  EXPECT_EQ(buffer[4], 'x');  // nothing written past the given size
  ASSERT_EQ(log.Lines().size(), 1u);
  EXPECT_TRUE(log.Contains("assert failed base/string.cc:"));

  log.Clear();
  end = StrCopyBounded(buffer, "012", 4);  // exactly fits
  EXPECT_STREQ(buffer, "012");
  EXPECT_EQ(end, buffer + 3);
  EXPECT_TRUE(log.Lines().empty());
}

TEST(StringCopy, PositionalCopies) {
  char buffer[16];
  char* end = StpCopy(buffer, "ab");
  EXPECT_EQ(end, buffer + 2);
  StpCopy(end, "cd");
  EXPECT_STREQ(buffer, "abcd");
  EXPECT_STREQ(CopyWithTerminator(buffer, "xyz123", 3), "xyz");
  EXPECT_EQ(MakeString("a\0b", 3), std::string("a\0b", 3));
}

TEST(StringCopy, BoundedLengths) {
  EXPECT_EQ(StrNLen("abc", 0), 0u);
  EXPECT_EQ(StrNLen("abc", 2), 2u);
  EXPECT_EQ(StrNLen("abc", 10), 3u);
  EXPECT_EQ(WcsNLen(L"abc", 2), 2u);
  EXPECT_EQ(WcsNLen(L"abc", 10), 3u);
  EXPECT_EQ(WcsLen(L"abcd"), 4u);
}

TEST(StringCompare, PrefixesAndSuffixes) {
  EXPECT_TRUE(StartsWith("folder/a", "folder"));
  EXPECT_TRUE(StartsWith("x", ""));
  EXPECT_FALSE(StartsWith("fol", "folder"));

  CaptureLog log;
  EXPECT_TRUE(StartsWithNoCase("Content-Type: x", "content-TYPE"));
  EXPECT_FALSE(StartsWithNoCase("Con", "content"));
  EXPECT_TRUE(log.Lines().empty());
  EXPECT_FALSE(StartsWithNoCase(nullptr, "a"));
  EXPECT_FALSE(StartsWithNoCase("a", nullptr));
  EXPECT_EQ(log.Lines().size(), 2u);

  EXPECT_TRUE(EndsWith("file.torrent", ".torrent"));
  EXPECT_FALSE(EndsWith("file.Torrent", ".torrent"));
  EXPECT_FALSE(EndsWith("nt", "torrent"));
  EXPECT_TRUE(EndsWithNoCase("FILE.TORRENT", ".torrent"));
  EXPECT_FALSE(EndsWithNoCase("nt", "torrent"));
}

TEST(StringCompare, StrEqualsNNeedsExactLength) {
  struct Case {
    const char* a;
    const char* b;
    size_t n;
    int sign;
  } cases[] = {
      {"abc", "abc", 3, 0},  {"abc", "abcdef", 3, 0},  // only n bytes of b matter
      {"abcd", "abc", 3, 1},                           // a is longer than n
      {"ab", "ab", 3, 1},                              // a is shorter than n
      {"abc", "abd", 3, -1}, {"abd", "abc", 3, 1},    {"", "", 0, 0},
  };
  for (const Case& c : cases) {
    int r = StrEqualsN(c.a, c.b, c.n);
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " " << c.b << " " << c.n;
  }
}

TEST(StringSearch, FindsNeedles) {
  const char* text = "one Two three two";
  EXPECT_EQ(FindNoCase(text, "TWO"), text + 4);
  EXPECT_EQ(StrCaseStr(text, "THREE"), text + 8);
  EXPECT_EQ(FindNoCase(text, ""), text);
  EXPECT_EQ(FindNoCase(text, "four"), nullptr);
  EXPECT_EQ(FindNoCase("tw", "two"), nullptr);

  EXPECT_EQ(StrNStr(text, "Two", 7), text + 4);
  EXPECT_EQ(StrNStr(text, "Two", 6), nullptr);  // runs past the first n bytes
  EXPECT_EQ(StrNStr(text, "", 0), text);
  const char* ab = "ab";
  EXPECT_EQ(StrNStr(ab, "b", 100), ab + 1);  // n beyond the text stops at its NUL

  const char* path = "a/b/c";
  EXPECT_EQ(FindLast(path, "/"), path + 3);
  EXPECT_EQ(FindLast(path, "x"), nullptr);
  const char* run = "aaaa";
  EXPECT_EQ(FindLast(run, "aa"), run + 2);  // overlapping matches count

  const char* a = "Folder/Sub";
  EXPECT_EQ(CommonPrefixEndNoCase(a, "folder/other"), a + 7);
  EXPECT_EQ(CommonPrefixEndNoCase(a, "FOLDER/SUB"), a + 10);
  EXPECT_EQ(CommonPrefixEndNoCase(a, "x"), nullptr);

  const char* s = "key=value";
  EXPECT_EQ(StrChrOr(s, '=', nullptr), s + 3);
  EXPECT_EQ(StrChrOr(s, ':', s), s);
  EXPECT_EQ(StrChrOrEnd(s, ':'), s + 9);
  EXPECT_EQ(StrCaseCmp("ABC", "abc"), 0);
  EXPECT_LT(StrCaseCmp("abc", "ABD"), 0);
}

TEST(StringTrim, TrimChars) {
  struct Case {
    const char* text;
    const char* set;
    const char* expected;
  } cases[] = {
      {"  a b \r\n", " \r\n\t", "a b"},
      {"xxaxx", "x", "a"},
      {"xxxx", "x", ""},
      {" a ", "", " a "},  // an empty set copies unchanged
      {"", "x", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(TrimChars(c.text, c.set), c.expected) << c.text;
  EXPECT_EQ(TrimWhitespace("\t value \r\n"), "value");
  EXPECT_EQ(TrimWhitespace(" \t a b \r\n"), "a b");
  EXPECT_EQ(TrimWhitespace("    "), "");
  EXPECT_EQ(TrimWhitespace(""), "");
  EXPECT_EQ(TrimWhitespace("\v x"), "\v x");  // only blank, CR, LF and tab
}

TEST(StringTrim, StripTrailingCharsLeavesTheStartAlone) {
  struct Case {
    std::string_view text;
    std::string_view set;
    std::string expected;
  } cases[] = {
      {"a;b;;", ";", "a;b"},
      {";;;", ";", ""},
      {";a b ;", "; ", ";a b"},
      {"a;b;;", "", "a;b;;"},  // an empty set copies unchanged
      {"", ";", ""},
      {std::string_view("a\0\0", 3), std::string_view("\0", 1), "a"},
  };
  for (const Case& c : cases) EXPECT_EQ(StripTrailingChars(c.text, c.set), c.expected) << c.text;
}

TEST(StringCut, CutTextKeepsABoundedStartAndMarksTheCut) {
  struct Case {
    std::string text;
    size_t bound;
    std::string expected;
  } cases[] = {
      {"abc", 3, "abc"},  // up to the bound nothing is cut
      {"abcd", 3, std::string("abc") + kCutMark},
      {"", 0, ""},
      {"a", 0, kCutMark},
      // The two bytes of an e with an acute accent straddle the bound: the
      // cut comes before the sequence, not inside it.
      {"ab\xC3\xA9z", 3, std::string("ab") + kCutMark},
      {"ab\xC3\xA9z", 4, std::string("ab\xC3\xA9") + kCutMark},
      // A text of only continuation bytes has no place to cut but its start.
      {"\x80\x80\x80", 2, kCutMark},
      {std::string("a\0b\0c", 5), 3, std::string("a\0b", 3) + kCutMark},
  };
  for (const Case& c : cases) EXPECT_EQ(CutText(c.text, c.bound), c.expected) << c.text;
  const std::string megabyte(1 << 20, 'x');
  EXPECT_EQ(CutText(megabyte, kMaxLoggedPeerTextBytes), std::string(kMaxLoggedPeerTextBytes, 'x') + kCutMark);
}

TEST(StringCut, SplitAtCharAndLines) {
  std::string_view pair = "name=value=x";
  EXPECT_EQ(SplitAtChar(&pair, '='), "value=x");
  EXPECT_EQ(pair, "name");
  std::string_view none = "name";
  EXPECT_EQ(SplitAtChar(&none, '='), std::nullopt);
  EXPECT_EQ(none, "name");
  std::string_view at_end = "name=";
  EXPECT_EQ(SplitAtChar(&at_end, '='), "");
  EXPECT_EQ(at_end, "name");

  std::string_view line = "first\r\nsecond\nthird";
  std::optional<std::string_view> next = SplitLine(&line);
  EXPECT_EQ(line, "first");  // the CR before the LF goes too
  ASSERT_TRUE(next);
  std::optional<std::string_view> last = SplitLine(&*next);
  EXPECT_EQ(next, "second");
  EXPECT_EQ(last, "third");
  EXPECT_EQ(SplitLine(&*last), std::nullopt);
  std::string_view bare = "\nx";
  EXPECT_EQ(SplitLine(&bare), "x");
  EXPECT_EQ(bare, "");
  std::string_view lone_cr = "\r\n";
  EXPECT_EQ(SplitLine(&lone_cr), "");
  EXPECT_EQ(lone_cr, "");

  std::wstring_view wide = L"a\r\nb";
  EXPECT_EQ(SplitLine(&wide), L"b");
  EXPECT_EQ(wide, L"a");
  std::wstring_view wide_none = L"ab";
  EXPECT_EQ(SplitLine(&wide_none), std::nullopt);
}

std::vector<std::string> NextTokensOf(std::string_view text, char separator) {
  std::vector<std::string> tokens;
  std::optional<std::string_view> cursor = text;
  for (int guard = 0; guard < 100; ++guard) {
    std::optional<std::string_view> token = NextToken(&cursor, separator);
    if (!token) break;
    tokens.emplace_back(*token);
  }
  EXPECT_EQ(cursor, std::nullopt) << text;
  return tokens;
}

TEST(StringCut, NextTokenWalksToTheEnd) {
  using Pieces = std::vector<std::string>;
  EXPECT_EQ(NextTokensOf("a,b", ','), (Pieces{"a", "b"}));
  EXPECT_EQ(NextTokensOf(",x,", ','), (Pieces{"", "x", ""}));
  EXPECT_EQ(NextTokensOf("", ','), Pieces{""});
  std::optional<std::string_view> done;
  EXPECT_EQ(NextToken(&done, ','), std::nullopt);

  std::optional<std::wstring_view> wide = L"p q";
  EXPECT_EQ(NextToken(&wide, L' '), L"p");
  EXPECT_EQ(NextToken(&wide, L' '), L"q");
  EXPECT_EQ(NextToken(&wide, L' '), std::nullopt);
}

TEST(StringCut, SplitNonEmptyDropsEmptyPieces) {
  using Pieces = std::vector<std::string>;
  EXPECT_EQ(SplitNonEmpty("a  b c ", ' '), (Pieces{"a", "b", "c"}));
  EXPECT_EQ(SplitNonEmpty("\n\nline\n", '\n'), (Pieces{"line"}));
  EXPECT_EQ(SplitNonEmpty("", ' '), Pieces{});
  EXPECT_EQ(SplitNonEmpty("   ", ' '), Pieces{});
  EXPECT_EQ(SplitNonEmpty("one", ' '), (Pieces{"one"}));
}

TEST(StringCut, SplitTextKeepsEmptyPiecesWhenAsked) {
  using Pieces = std::vector<std::string>;
  struct Case {
    std::string_view text;
    bool keep_empty;
    Pieces pieces;
  };
  const Case cases[] = {
      {"a;b", true, {"a", "b"}},
      {"a;", true, {"a", ""}},
      {";;a", true, {"", "", "a"}},
      {"", true, {""}},
      {"", false, {}},
      {"a;;b;", false, {"a", "b"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SplitText(c.text, ';', c.keep_empty), c.pieces) << c.text << " " << c.keep_empty;
  }
}

TEST(StringCut, SplitAnyOfCutsAtEveryDelimiterOfTheSet) {
  using Pieces = std::vector<std::string>;
  struct Case {
    std::string_view text;
    std::string_view delimiters;
    bool keep_empty;
    Pieces pieces;
  };
  const Case cases[] = {
      {"a||b", "|", true, {"a", "", "b"}},
      {"a||b", "|", false, {"a", "b"}},
      {"ReadOnly | Archive", "|", true, {"ReadOnly ", " Archive"}},
      {"a,b;c,", ",;", true, {"a", "b", "c", ""}},
      {";a,", ",;", true, {"", "a", ""}},
      {",;", ",;", false, {}},
      {"", "|", true, {""}},
      {"", "|", false, {}},
      {"a|b", "", true, {"a|b"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SplitAnyOf(c.text, c.delimiters, c.keep_empty), c.pieces)
        << c.text << " at " << c.delimiters << " " << c.keep_empty;
  }
}

TEST(StringCut, SplitArgumentsHonoursQuotes) {
  using Words = std::vector<std::string>;
  struct Case {
    std::string_view text;
    Words words;
  } cases[] = {
      {"a  b\tc", {"a", "b", "c"}},
      {" \t lead and trail \t", {"lead", "and", "trail"}},
      {"", {}},
      {" \t ", {}},
      {R"("two words" x)", {"two words", "x"}},
      {R"("say \"hi\"" y)", {R"(say "hi")", "y"}},  // backslash-quote is a quote
      {R"("a\"b)", {R"(a"b)"}},                     // unterminated: runs to the end
      {R"("open word)", {"open word"}},
      {R"("" x)", {"", "x"}},              // an empty quoted word is a word
      {R"("ab"cd)", {"ab", "cd"}},         // the next word starts after the quote
      {R"(a"b c")", {R"(a"b)", R"(c")"}},  // quotes inside a bare word are text
      {R"("a\\b" c)", {R"(a\\b)", "c"}},   // other backslashes stay
      {R"("\")", {R"(")"}},
  };
  for (const Case& c : cases) EXPECT_EQ(SplitArguments(c.text), c.words) << c.text;
}

TEST(StringCut, BlanksAndCharReplacement) {
  EXPECT_TRUE(IsBlankChar(' '));
  EXPECT_TRUE(IsBlankChar('\t'));
  EXPECT_FALSE(IsBlankChar('\n'));
  const char* text = " \t x y";
  const char* cursor = text;
  EXPECT_EQ(SkipBlanks(&cursor), text + 3);
  EXPECT_EQ(cursor, text + 3);

  char path[] = "a\\b\\c";
  ReplaceCharInPlace(path, '\\', '/');
  EXPECT_STREQ(path, "a/b/c");
  wchar_t wide[] = L"a\\b";
  WcsReplaceCharInPlace(wide, L'\\', L'/');
  EXPECT_EQ(std::wstring(wide), L"a/b");
}

}  // namespace

}  // namespace zuza
