#include "lang/language_id.h"

#include <gtest/gtest.h>

#include <string>

namespace zuza {

namespace {

TEST(LanguageId, CodesPackIntoIds) {
  struct Case {
    std::string code;
    int32_t id;
  };
  const Case cases[] = {
      {"en", 28261},
      {"de", 'd' | 'e' << 8},
      {"de.txt", 'd' | 'e' << 8},
      {"zhCN", 'z' | 'h' << 8 | 'C' << 16 | 'N' << 24},
      // A fifth byte wraps around onto the first.
      {"abcde", ('a' + 'e') | 'b' << 8 | 'c' << 16 | 'd' << 24},
      {"", -1},
      {".txt", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(LanguageCodeToId(c.code), c.id) << c.code;
}

TEST(LanguageId, IdsGiveTheirCodesBack) {
  for (const char* code : {"en", "de", "ja", "zhCN", "ptBR", "esES"})
    EXPECT_EQ(LanguageIdToCode(LanguageCodeToId(code)), code) << code;
  EXPECT_EQ(LanguageIdToCode(0), "en");
  EXPECT_EQ(LanguageIdToCode(-1), "");
  EXPECT_EQ(LanguageIdToCode(INT32_MIN), "");
  // Seven bits of each byte.
  EXPECT_EQ(LanguageIdToCode(0xE5), "e");
}

}  // namespace

}  // namespace zuza
