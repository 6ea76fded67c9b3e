#include "files/token_vector.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zuza {

namespace {

using Tokens = std::vector<std::string>;

TEST(TokenVector, SplitDropsEmptyPieces) {
  const struct {
    const char* text;
    char separator;
    Tokens tokens;
  } cases[] = {
      {"a", '/', {"a"}},
      {"", '/', {}},
      {"/", '/', {}},
      {"///", '/', {}},
      {"/a//b/", '/', {"a", "b"}},
      {"/usr/lib/", '/', {"usr", "lib"}},
      {"no separator here", '/', {"no separator here"}},
      {"x,,y,", ',', {"x", "y"}},
      {"a/b", ',', {"a/b"}},
  };
  for (const auto& c : cases) EXPECT_EQ(TokenVector(c.text, c.separator).tokens, c.tokens) << c.text;
}

TEST(TokenVector, JoinTakesTheFirstCountTokens) {
  TokenVector usr_lib("/usr/lib/", '/');
  EXPECT_EQ(usr_lib.Join(), "usr/lib");
  EXPECT_EQ(usr_lib.Join(1), "usr");
  EXPECT_EQ(usr_lib.Join(2), "usr/lib");
  EXPECT_EQ(usr_lib.Join(5), "usr/lib");
  EXPECT_EQ(usr_lib.Join(':', 0), "usr:lib");
  EXPECT_EQ(TokenVector("", '/').Join(), "");
  // Tokens given as a list are kept as they are, empty ones included.
  TokenVector given(Tokens{"a", "", "b"}, '/');
  EXPECT_EQ(given.tokens.size(), 3u);
  EXPECT_EQ(given.Join(), "a//b");
}

TEST(TokenVector, AssignReplacesEveryToken) {
  TokenVector vector("a/b/c", '/');
  vector.Assign("x");
  EXPECT_EQ(vector.tokens, Tokens{"x"});
  vector.Assign("");
  EXPECT_TRUE(vector.tokens.empty());
}

TEST(TokenVector, EqualityNeedsSameSeparatorAndTokens) {
  EXPECT_EQ(TokenVector("a/b", '/'), TokenVector(Tokens{"a", "b"}, '/'));
  EXPECT_FALSE(TokenVector("a/b", '/') == TokenVector(Tokens{"a", "b"}, ':'));
  EXPECT_FALSE(TokenVector("a/b", '/') == TokenVector("b/a", '/'));
  EXPECT_FALSE(TokenVector("a/b", '/') == TokenVector("a/b/c", '/'));
  EXPECT_FALSE(TokenVector("a/b", '/') == TokenVector(Tokens{"a", "b", ""}, '/'));
}

TEST(TokenVector, StrictPrefixComparesWholeTokensOnly) {
  const struct {
    TokenVector prefix;
    TokenVector other;
    bool strict_prefix;
  } cases[] = {
      {TokenVector("a/c", '/'), TokenVector("a/c/d", '/'), true},
      {TokenVector("a/c", '/'), TokenVector("a/cd", '/'), false},
      {TokenVector("a/c", '/'), TokenVector("a/c", '/'), false},
      {TokenVector("a/c/d", '/'), TokenVector("a/c", '/'), false},
      {TokenVector("A/c", '/'), TokenVector("a/c/d", '/'), false},
      {TokenVector("", '/'), TokenVector("a", '/'), true},
      {TokenVector("", '/'), TokenVector("", '/'), false},
      // Separators are not compared, nor the tokens' text around them.
      {TokenVector("a:c", ':'), TokenVector("a/c/d", '/'), true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.prefix.IsStrictPrefixOf(c.other), c.strict_prefix)
        << c.prefix.Join() << " " << c.other.Join();
}

}  // namespace

}  // namespace zuza
