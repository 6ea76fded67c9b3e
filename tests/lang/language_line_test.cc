#include "lang/language_line.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace zuza {

namespace {

std::vector<std::string> ReadAll(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) lines.push_back(ReadLanguageLine(&text));
  return lines;
}

TEST(LanguageLine, LinesEndAtAnyLineBreakAndEmptyLinesVanish) {
  struct Case {
    std::string_view text;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"", {}},
      {"one", {"one"}},
      {"one\ntwo\n", {"one", "two"}},
      {"one\r\ntwo\rthree", {"one", "two", "three"}},
      {"one\n\n\r\n\ntwo\n\n", {"one", "two"}},
      // Only a first line can be empty.
      {"\none", {"", "one"}},
  };
  for (const Case& c : cases) EXPECT_EQ(ReadAll(c.text), c.lines) << c.text;
}

TEST(LanguageLine, EscapesAndTheEndMarkAreUndone) {
  using namespace std::string_literals;
  struct Case {
    std::string_view line;
    std::string text;
  };
  const Case cases[] = {
      {"a\\nb\\rc", "a\nb\rc"},
      {"back\\\\slash \\q", "back\\slash q"},
      {"a||b||", "a\0b\0"s},
      {"a|b", "a|b"},
      {"|||", "\0|"s},
      {"ends in blanks  *", "ends in blanks  "},
      {"two stars**", "two stars*"},
      {"*", ""},
      // The mark goes first, so an escaped star at the end is no star.
      {"star\\*", "star\\"},
      {"lone backslash\\", "lone backslash\\"},
  };
  for (const Case& c : cases) {
    std::string_view cursor = c.line;
    EXPECT_EQ(ReadLanguageLine(&cursor), c.text) << c.line;
    EXPECT_TRUE(cursor.empty()) << c.line;
  }
}

}  // namespace

}  // namespace zuza
