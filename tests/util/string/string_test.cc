#include "util/string/string.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "support/capture_log.h"

namespace {

struct FreeDeleter {
  void operator()(void* p) const { free(p); }
};
template <typename T>
using Owned = std::unique_ptr<T, FreeDeleter>;

TEST(StringCopy, DuplicatesAndReportsNullSources) {
  CaptureLog log;
  EXPECT_EQ(StrDup(nullptr), nullptr);
  EXPECT_STREQ(Owned<char>(StrDup("abc")).get(), "abc");
  // StrNDup copies exactly n bytes, even past a NUL, and terminates.
  Owned<char> cut(StrNDup("abcdef", 3));
  EXPECT_STREQ(cut.get(), "abc");
  Owned<wchar_t> wide(WcsNDup(L"wxyz", 2));
  EXPECT_EQ(std::wstring(wide.get()), L"wx");
  EXPECT_TRUE(log.Lines().empty());

  EXPECT_EQ(StrNDup(nullptr, 3), nullptr);
  EXPECT_EQ(WcsNDup(nullptr, 3), nullptr);
  ASSERT_EQ(log.Lines().size(), 2u);
  EXPECT_TRUE(log.Contains("assert failed util/string/string.cc:"));
}

TEST(StringCopy, StrDupWithLength) {
  CaptureLog log;
  size_t len = 99;
  Owned<char> copy(StrDupWithLength("hello", &len));
  EXPECT_STREQ(copy.get(), "hello");
  EXPECT_EQ(len, 5u);
  EXPECT_EQ(StrDupWithLength(nullptr, nullptr), nullptr);
  EXPECT_TRUE(log.Lines().empty());
  // With a length out the text is required.
  EXPECT_EQ(StrDupWithLength(nullptr, &len), nullptr);
  EXPECT_EQ(len, 0u);
  EXPECT_EQ(log.Lines().size(), 1u);
}

TEST(StringCopy, MemDupAndWcsDup) {
  const char bytes[] = {'a', '\0', 'b'};
  Owned<char> copy(static_cast<char*>(MemDup(bytes, 3)));
  EXPECT_EQ(memcmp(copy.get(), bytes, 3), 0);
  EXPECT_EQ(MemDup(nullptr, 3), nullptr);
  EXPECT_NE(Owned<void>(MemDup(bytes, 0)), nullptr);
  EXPECT_EQ(std::wstring(Owned<wchar_t>(WcsDup(L"\x4E2D!")).get()), L"\x4E2D!");
  EXPECT_EQ(WcsDup(nullptr), nullptr);
}

TEST(StringCopy, BoundedCopyCutsAndReports) {
  CaptureLog log;
  char buffer[8];
  memset(buffer, 'x', sizeof buffer);
  char* end = StrCopyBounded(buffer, "0123456789", 4);
  EXPECT_STREQ(buffer, "012");
  EXPECT_EQ(end, buffer + 3);
  EXPECT_EQ(buffer[4], 'x');  // nothing written past the given size
  ASSERT_EQ(log.Lines().size(), 1u);
  EXPECT_TRUE(log.Contains("assert failed util/string/string.cc:"));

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
  EXPECT_EQ(TrimWhitespace("\v x"), "\v x");  // only blank, CR, LF and tab
}

TEST(StringTrim, TrimInPlaceMovesTheRestToTheStart) {
  char text[] = " \t a b \r\n";
  EXPECT_EQ(TrimInPlace(text), text);
  EXPECT_STREQ(text, "a b");
  char blanks[] = "    ";
  EXPECT_STREQ(TrimInPlace(blanks), "");
  char empty[] = "";
  EXPECT_EQ(TrimInPlace(empty), empty);
  EXPECT_EQ(TrimInPlace(nullptr), nullptr);

  wchar_t wide[] = L"\n \x4E2D \t";
  EXPECT_EQ(std::wstring(WcsTrimInPlace(wide)), L"\x4E2D");
}

TEST(StringCut, SplitAtCharAndLines) {
  char pair[] = "name=value=x";
  char* rest = SplitAtChar(pair, '=');
  EXPECT_STREQ(pair, "name");
  EXPECT_STREQ(rest, "value=x");
  char none[] = "name";
  EXPECT_EQ(SplitAtChar(none, '='), nullptr);
  EXPECT_STREQ(none, "name");

  char lines[] = "first\r\nsecond\nthird";
  char* next = SplitLine(lines);
  EXPECT_STREQ(lines, "first");  // the CR before the LF goes too
  char* last = SplitLine(next);
  EXPECT_STREQ(next, "second");
  EXPECT_STREQ(last, "third");
  EXPECT_EQ(SplitLine(last), nullptr);
  char bare[] = "\nx";
  EXPECT_STREQ(SplitLine(bare), "x");
  EXPECT_STREQ(bare, "");

  wchar_t wide[] = L"a\r\nb";
  wchar_t* wide_rest = WcsSplitLine(wide);
  EXPECT_EQ(std::wstring(wide), L"a");
  EXPECT_EQ(std::wstring(wide_rest), L"b");
  wchar_t wide_none[] = L"ab";
  EXPECT_EQ(WcsSplitLine(wide_none), nullptr);
}

TEST(StringCut, NextTokenWalksToNull) {
  char text[] = "a,b";
  char* cursor = text;
  EXPECT_STREQ(NextToken(&cursor, ','), "a");
  EXPECT_STREQ(NextToken(&cursor, ','), "b");
  EXPECT_EQ(cursor, nullptr);
  EXPECT_EQ(NextToken(&cursor, ','), nullptr);

  char empties[] = ",x,";
  cursor = empties;
  EXPECT_STREQ(NextToken(&cursor, ','), "");
  EXPECT_STREQ(NextToken(&cursor, ','), "x");
  EXPECT_STREQ(NextToken(&cursor, ','), "");
  EXPECT_EQ(NextToken(&cursor, ','), nullptr);

  wchar_t wide[] = L"p q";
  wchar_t* wide_cursor = wide;
  EXPECT_EQ(std::wstring(WcsNextToken(&wide_cursor, L' ')), L"p");
  EXPECT_EQ(std::wstring(WcsNextToken(&wide_cursor, L' ')), L"q");
  EXPECT_EQ(WcsNextToken(&wide_cursor, L' '), nullptr);
}

TEST(StringCut, SplitNonEmptyDropsEmptyPieces) {
  using Pieces = std::vector<std::string>;
  EXPECT_EQ(SplitNonEmpty("a  b c ", ' '), (Pieces{"a", "b", "c"}));
  EXPECT_EQ(SplitNonEmpty("\n\nline\n", '\n'), (Pieces{"line"}));
  EXPECT_EQ(SplitNonEmpty("", ' '), Pieces{});
  EXPECT_EQ(SplitNonEmpty("   ", ' '), Pieces{});
  EXPECT_EQ(SplitNonEmpty("one", ' '), (Pieces{"one"}));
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
