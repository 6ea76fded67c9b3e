#include "util/url.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "util/bytevector.h"

namespace {

TEST(UrlEncode, KeepsOnlyUnreservedBytes) {
  EXPECT_EQ(UrlEncode("a/b c~d"), "a%2Fb%20c~d");
  EXPECT_EQ(UrlEncode("AZaz09-._~"), "AZaz09-._~");
  EXPECT_EQ(UrlEncode(std::string("\0\xff+", 3)), "%00%FF%2B");
  EXPECT_EQ(UrlEncodeBytes(ByteVector("\x01\xab", 2)), "%01%AB");
  EXPECT_EQ(UrlEncode(""), "");
}

TEST(UrlDecode, Table) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"a%2fb", "a/b"},
      {"a%2Fb", "a/b"},
      {"100%", "100%"},  // too near the end
      {"1%2", "1%2"},    // likewise
      {"%41%", "A%"},
      {"a+b", "a+b"},  // "+" stays
      {"", ""},
      {"%00x", std::string("\0x", 2)},
      {"%zz", std::string(1, static_cast<char>(('z' << 4 | 'z') & 0xFF))},  // unchecked nibbles
  };
  for (const Case& c : cases) EXPECT_EQ(UrlDecode(c.in), c.out) << c.in;
}

TEST(UrlDecodeInPlace, PlusBecomesBlank) {
  char text[] = "a+b%20c";
  EXPECT_EQ(UrlDecodeInPlace(text), 5u);
  EXPECT_STREQ(text, "a b c");

  char tail[] = "x%4";
  EXPECT_EQ(UrlDecodeInPlace(tail), 3u);
  EXPECT_STREQ(tail, "x%4");

  std::string s = "%41%42+";
  EXPECT_EQ(UrlDecodeStringInPlace(&s), 3u);
  EXPECT_EQ(s, "AB ");
}

TEST(SpacesToPercent20, OnlyBlanksChange) {
  size_t length = 0;
  char* out = SpacesToPercent20(" a b+%", &length);
  EXPECT_STREQ(out, "%20a%20b+%");
  EXPECT_EQ(length, 10u);
  free(out);
  EXPECT_EQ(SpacesToPercent20(nullptr), nullptr);
  EXPECT_EQ(SpacesToPercent20String("x y"), "x%20y");
}

TEST(UrlSchemes, WebAndUdp) {
  struct Case {
    const char* text;
    bool web;
    bool udp;
  } cases[] = {
      {"http://a", true, false},   {"HTTPS://a", true, false}, {"Magnet:?xt=1", true, false},
      {"magnet:xt", false, false}, {"ftp://a", false, false},  {"udp://t:80", false, true},
      {"UDP://t", false, true},    {"http:/a", false, false},  {"", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsWebUrl(c.text) == c.text, c.web) << c.text;
    EXPECT_EQ(IsWebUrl(c.text) == nullptr, !c.web) << c.text;
    EXPECT_EQ(IsUdpUrl(c.text), c.udp) << c.text;
  }
  EXPECT_EQ(IsWebUrl(nullptr), nullptr);
}

TEST(UrlHostPart, CutsAfterTheScheme) {
  struct Case {
    const char* url;
    const char* host;
  } cases[] = {
      {"http://example.com:8080/path", "example.com"},
      {"HTTPS://h/x:y", "h"},
      {"udp://tracker:6969", "tracker"},
      {"ftp://host/x", "ftp://host/x"},  // other schemes unchanged
      {"plain:1/2", "plain:1/2"},
  };
  for (const Case& c : cases) {
    std::string buffer = c.url;
    EXPECT_STREQ(UrlHostPart(buffer.data()), c.host) << c.url;
  }
}

}  // namespace
