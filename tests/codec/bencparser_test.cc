#include "codec/bencparser.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/capture_log.h"
#include "support/text_bytes.h"

namespace zuza {

namespace {

// One token as "code" or "code:text" (the text the pointer and length give).
struct Token {
  int code;
  std::string text;
  size_t offset;  // where the cursor stands after it
  bool operator==(const Token&) const = default;
};

void PrintTo(const Token& token, std::ostream* os) {
  *os << "{" << token.code << ", \"" << token.text << "\", " << token.offset << "}";
}

std::vector<Token> Tokens(const std::string& input) {
  BencParser parser(TextData(input), TextData(input) + input.size());
  std::vector<Token> tokens;
  for (int i = 0; i < 32; ++i) {
    const uint8_t* pointer = nullptr;
    size_t length = 0;
    int code = parser.Next(&pointer, &length);
    std::string text;
    if (code == kBencTokenInteger || code == kBencTokenString)
      text.assign(reinterpret_cast<const char*>(pointer), length);
    tokens.push_back({code, text, static_cast<size_t>(parser.cursor() - TextData(input))});
    if (code == kBencTokenEndOfInput) break;
  }
  return tokens;
}

TEST(BencParser, TokensOfWellFormedInput) {
  std::vector<Token> expected = {{4, "", 1},   {2, "key", 6}, {1, "-12", 11}, {2, "spam", 17}, {3, "", 18},
                                 {1, "0", 21}, {2, "", 23},   {5, "", 24},    {5, "", 25},     {6, "", 25}};
  EXPECT_EQ(Tokens("d3:keyi-12e4:spamli0e0:ee"), expected);
}

TEST(BencParser, StartPointersFollowTheLetters) {
  std::string input = "dle";
  BencParser parser(TextData(input), TextData(input) + input.size());
  const uint8_t* pointer = nullptr;
  size_t length = 7;
  EXPECT_EQ(parser.Next(&pointer, &length), kBencTokenDictStart);
  EXPECT_EQ(pointer, TextData(input) + 1);
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(parser.Next(&pointer, &length), kBencTokenListStart);
  EXPECT_EQ(pointer, TextData(input) + 2);
  EXPECT_EQ(parser.Next(&pointer, &length), kBencTokenEnd);
  EXPECT_EQ(pointer, TextData(input) + 3);
}

TEST(BencParser, TolerancesAndErrors) {
  struct Case {
    const char* input;
    std::vector<Token> tokens;
  };
  const Case cases[] = {
      // Leading zeros, "-0", no digits at all.
      {"i007e", {{1, "007", 5}, {6, "", 5}}},
      {"i-0e", {{1, "-0", 4}, {6, "", 4}}},
      {"ie", {{1, "", 2}, {6, "", 2}}},
      {"003:abc", {{2, "abc", 7}, {6, "", 7}}},
      // The input ends inside the integer: the text runs to the end.
      {"i12", {{1, "12", 3}, {6, "", 3}}},
      // Any other byte stops the text and starts the next token.
      {"i12x", {{1, "12", 3}, {0, "", 4}, {6, "", 4}}},
      {"i+1e", {{1, "", 1}, {0, "", 2}, {0, "", 2}}},
      // An integer closed by ":" near the end: the ":" is its terminator.
      {"i5:e", {{1, "5", 3}, {5, "", 4}, {6, "", 4}}},
      {"i-:", {{1, "-", 3}, {6, "", 3}}},
      // With more than 13 bytes left: a 13-byte text, the byte after it skipped.
      {"i12:abcdefghijXe", {{1, "12:abcdefghij", 15}, {5, "", 16}, {6, "", 16}}},
      {"i12345678901234:e", {{1, "1234567890123", 15}, {0, "", 16}, {5, "", 17}, {6, "", 17}}},
      // A bad byte is stepped over, so reading goes on after it.
      {"x", {{0, "", 1}, {6, "", 1}}},
      {"xe", {{0, "", 1}, {5, "", 2}, {6, "", 2}}},
      // Byte strings: a length past the input, no ":", a bad length character.
      {"3:ab", {{0, "", 0}}},
      {"12", {{0, "", 0}}},
      {"1x:a", {{0, "", 0}}},
      {"99999999999999999999999:a", {{0, "", 0}}},
      {"0:", {{2, "", 2}, {6, "", 2}}},
      {"", {{6, "", 0}}},
  };
  for (const Case& c : cases) {
    std::vector<Token> tokens = Tokens(c.input);
    // A failed byte string leaves the cursor where it was, so it repeats.
    if (tokens.size() > c.tokens.size()) tokens.resize(c.tokens.size());
    EXPECT_EQ(tokens, c.tokens) << c.input;
  }
}

TEST(BencParser, CursorPastTheEndIsReported) {
  std::string input = "le";
  BencParser parser(TextData(input) + 2, TextData(input) + 1);
  CaptureLog log;
  const uint8_t* pointer = nullptr;
  size_t length = 0;
  EXPECT_EQ(parser.Next(&pointer, &length), kBencTokenError);
  EXPECT_TRUE(log.Contains("assert failed codec/bencparser.cc:"));
}

TEST(BencParser, IntegerValueReadsAsStrtollDoes) {
  struct Case {
    const char* text;
    int64_t value;
  };
  const Case cases[] = {
      {"", 0},
      {"-", 0},
      {"007", 7},
      {"-0", 0},
      {"+5", 5},
      {"12:abcdefghij", 12},
      {"-42", -42},
      {"9223372036854775807", INT64_MAX},
      {"9223372036854775808", INT64_MAX},
      {"99999999999999999999", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"-9223372036854775809", INT64_MIN},
      {"-99999999999999999999999", INT64_MIN},
      {"000000000000000000000000000000000000000000000000000000005", 5},
  };
  for (const Case& c : cases) {
    std::string text = c.text;
    EXPECT_EQ(BencParser::IntegerValue(TextData(text), text.size()), c.value) << c.text;
  }
  // Only the given length counts, whatever follows it.
  std::string longer = "1234";
  EXPECT_EQ(BencParser::IntegerValue(TextData(longer), 2), 12);
}

}  // namespace

}  // namespace zuza
