#include "http/webui_guid.h"

#include <gtest/gtest.h>

#include <string>

namespace zuza {
namespace {

TEST(WebUIGuidTest, ParseTakesTwentyAlphabetCharactersEndedByNothingNulOrSemicolon) {
  struct Case {
    std::string text;
    bool accepted;
  };
  const Case cases[] = {
      {"abcdefghijABCDEFGHIJ", true},
      {"0123456789abcdefXYZw;rest", true},
      {std::string("abcdefghijABCDEFGHIJ\0x", 22), true},
      {"abcdefghij-klmnopqrs", false},
      {"abcdefghijABCDEFGHI", false},
      {"abcdefghijABCDEFGHIJK", false},
      {"abcdefghijABCDEFGHIJ ", false},
      {std::string("abcdefghij\0BCDEFGHIJ", 20), false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    WebUIGuid guid;
    ASSERT_TRUE(guid.Parse("zzzzzzzzzzzzzzzzzzzz"));
    EXPECT_EQ(guid.Parse(c.text), c.accepted);
    EXPECT_EQ(guid.text(), c.accepted ? c.text.substr(0, 20) : "zzzzzzzzzzzzzzzzzzzz");
  }
}

TEST(WebUIGuidTest, EqualsComparesTheCharactersAndEmptyIsZero) {
  WebUIGuid a, b;
  EXPECT_TRUE(a.empty());
  EXPECT_TRUE(a.Equals(b));
  ASSERT_TRUE(a.Parse("abcdefghijABCDEFGHIJ"));
  EXPECT_FALSE(a.empty());
  EXPECT_FALSE(a.Equals(b));
  ASSERT_TRUE(b.Parse("abcdefghijABCDEFGHIJ"));
  EXPECT_TRUE(a.Equals(b));
  ASSERT_TRUE(b.Parse("abcdefghijABCDEFGHIK"));
  EXPECT_FALSE(a.Equals(b));
}

}  // namespace
}  // namespace zuza
