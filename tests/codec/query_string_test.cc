#include "codec/query_string.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "codec/benc_dict.h"
#include "codec/benc_list.h"

namespace zuza {

namespace {

BencodedDict Parse(std::string_view text, bool repeat) {
  return ParseQueryString(text, repeat);
}

TEST(ParseQueryString, LastNonEmptyValueWithoutRepeat) {
  auto result = Parse("/p?x=1&y&x=%41", false);
  ASSERT_EQ(result.Size(), 1u);
  const BencodedDict* params = result.GetDictConst("/p");
  ASSERT_NE(params, nullptr);
  EXPECT_EQ(params->Size(), 1u);  // y has no "=" and is skipped
  EXPECT_EQ(params->GetString("x"), "A");

  // An empty value leaves the earlier one.
  EXPECT_EQ(Parse("/p?x=1&x=", false).GetDictConst("/p")->GetString("x"), "1");
}

TEST(ParseQueryString, EveryOccurrenceWithRepeat) {
  auto result = Parse("/p?x=1&y&x=%41&z=a+b", true);
  const BencodedDict* params = result.GetDictConst("/p");
  const BencodedList* x = params->GetListConst("x");
  ASSERT_NE(x, nullptr);
  ASSERT_EQ(x->Size(), 2u);
  EXPECT_EQ(x->GetString(0), "1");
  EXPECT_EQ(x->GetString(1), "A");
  EXPECT_EQ(params->GetString("z"), "a b");  // once: a plain string
}

TEST(ParseQueryString, PathAndNameForms) {
  auto empty_path = Parse("?a=", false);
  const BencodedDict* params = empty_path.GetDictConst("");
  ASSERT_NE(params, nullptr);
  size_t length = 9;
  ASSERT_NE(params->GetStringPtr("a", &length), nullptr);
  EXPECT_EQ(length, 0u);

  auto no_query = Parse("/only/path", false);
  EXPECT_EQ(no_query.GetDictConst("/only/path")->Size(), 0u);

  // Names are not decoded; only the first "=" cuts.
  auto raw = Parse("/q?a%20b=c=d&=e", false);
  params = raw.GetDictConst("/q");
  EXPECT_EQ(params->GetString("a%20b"), "c=d");
  EXPECT_EQ(params->GetString(""), "e");
}

// The text is read as far as its first NUL, and each value as far as its
// first decoded NUL.
TEST(ParseQueryString, NulBytes) {
  BencodedDict cut = Parse(std::string_view("/p?a=1\0&b=2", 12), false);
  const BencodedDict* params = cut.GetDictConst("/p");
  ASSERT_NE(params, nullptr);
  EXPECT_EQ(params->Size(), 1u);
  size_t length = 0;
  params->GetStringPtr("a", &length);
  EXPECT_EQ(length, 1u);

  BencodedDict decoded = Parse("/p?a=x%00y&b=%00z&b=", false);
  params = decoded.GetDictConst("/p");
  params->GetStringPtr("a", &length);
  EXPECT_EQ(length, 1u);
  ASSERT_NE(params->GetStringPtr("b", &length), nullptr);
  EXPECT_EQ(length, 0u);  // a leading NUL leaves the slot empty
}

// What the parser would cut short: a NUL byte anywhere, or a value that
// decodes to one in any spelling the decoder takes; never a name, which
// stays encoded, nor a piece without "=", which is skipped.
TEST(QueryStringHoldsNul, FindsEveryValueTheParserWouldCut) {
  struct Case {
    std::string text;
    bool holds;
  };
  const Case cases[] = {
      {"/p?a=x%00y", true},
      {"/p?a=1&b=%00", true},
      {"/p?a=%p0", true},
      {"/p?a=%@0", true},
      {"/p?a=1+%000", true},
      {std::string("/p\0?a=1", 7), true},
      {std::string("/p?a=1\0", 7), true},
      {"/p?a=%2500", false},
      {"/p?a%00=1", false},
      {"/p?%00", false},
      {"/p?a=%0", false},
      {"/p?a=%41", false},
      {"/p%00?a=1", false},
      {"/p", false},
      {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(QueryStringHoldsNul(c.text), c.holds) << c.text;
  }
}

}  // namespace

}  // namespace zuza
