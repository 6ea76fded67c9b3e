#include "base/url.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zuza {

namespace {

TEST(UrlEncode, KeepsOnlyUnreservedBytes) {
  EXPECT_EQ(UrlEncode("a/b c~d"), "a%2Fb%20c~d");
  EXPECT_EQ(UrlEncode("AZaz09-._~"), "AZaz09-._~");
  EXPECT_EQ(UrlEncode(std::string("\0\xff+", 3)), "%00%FF%2B");
  EXPECT_EQ(UrlEncode(std::string_view("\x01\xab", 2)), "%01%AB");
  EXPECT_EQ(UrlEncode(""), "");
}

// An object key becomes a URL path: its "/" stay, every byte of a
// multi-byte character is escaped, the digits upper case.
TEST(UriEncode, KeepsTheSlashBesideTheUnreservedBytes) {
  struct Case {
    std::string_view text;
    std::string encoded;
  } cases[] = {
      {"dir/my file.txt", "dir/my%20file.txt"},
      {"~user/a*b", "~user/a%2Ab"},
      {"caf\xc3\xa9", "caf%C3%A9"},
      {"//a//", "//a//"},
      {"a+b=c&d?e%", "a%2Bb%3Dc%26d%3Fe%25"},
      {"AZaz09-._~", "AZaz09-._~"},
      {std::string_view("\0\xff", 2), "%00%FF"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(UriEncode(c.text), c.encoded) << c.text;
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
  for (const Case& c : cases) {
    EXPECT_EQ(UrlDecode(c.in), c.out) << c.in;
    // Without "+" the query-value form reads the same.
    if (c.in.find('+') == std::string::npos) {
      EXPECT_EQ(UrlDecode(c.in, true), c.out) << c.in;
    }
  }
}

TEST(UrlDecode, PlusBecomesBlankInQueryValues) {
  EXPECT_EQ(UrlDecode("a+b%20c", true), "a b c");
  EXPECT_EQ(UrlDecode("x%4", true), "x%4");
  EXPECT_EQ(UrlDecode("%41%42+", true), "AB ");
  EXPECT_EQ(UrlDecode("%2B+", true), "+ ");  // an encoded "+" stays a "+"
}

TEST(SpacesToPercent20, OnlyBlanksChange) {
  EXPECT_EQ(SpacesToPercent20(" a b+%"), "%20a%20b+%");
  EXPECT_EQ(SpacesToPercent20("x y"), "x%20y");
  EXPECT_EQ(SpacesToPercent20(""), "");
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
    EXPECT_EQ(IsWebUrl(c.text), c.web) << c.text;
    EXPECT_EQ(IsUdpUrl(c.text), c.udp) << c.text;
  }
  // A prefix of a scheme is not the scheme.
  EXPECT_FALSE(IsWebUrl("http:/"));
  EXPECT_FALSE(IsUdpUrl("udp:/"));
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
      {"http://", ""},
      {"http://[::1]:80/", "["},  // cut at the first ":" whatever it is
  };
  for (const Case& c : cases) EXPECT_EQ(UrlHostPart(c.url), c.host) << c.url;
}

TEST(IsComOrNetHost, LooksAtTheLastDotOn) {
  struct Case {
    std::string_view host;
    bool match;
  } cases[] = {
      {"example.com", true},
      {"EXAMPLE.NET", true},
      {"a.b.Com", true},
      {".net", true},
      {"example.org", false},
      {"com", false},
      {"example.com.", false},
      {"example.comx", false},
      {"example.co", false},
      {"net.example.org", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsComOrNetHost(c.host), c.match) << c.host;
}

TEST(BuildQueryString, SeparatorsAndMissingValues) {
  const QueryParameter parameters[] = {
      {"a=%s", std::nullopt},
      {"b=%U", "x y/z"},
      {"c=%s", "3"},
  };
  struct Case {
    unsigned flags;
    std::optional<std::string> query;
  } cases[] = {
      {0, "&b=x%20y/z&c=3"},
      // A skipped piece is not the first one written.
      {kQueryStartsWithQuestionMark, "?b=x%20y/z&c=3"},
      {kQueryKeepsMissingValues, "&a=<NULL>&b=x%20y/z&c=3"},
      {kQueryStartsWithQuestionMark | kQueryKeepsMissingValues, "?a=<NULL>&b=x%20y/z&c=3"},
  };
  for (const Case& c : cases) EXPECT_EQ(BuildQueryString(parameters, c.flags, 100), c.query) << c.flags;
  EXPECT_EQ(BuildQueryString({}, kQueryStartsWithQuestionMark, 0), "");
}

TEST(BuildQueryString, TextPastTheLimitIsRefusedWhole) {
  const QueryParameter parameters[] = {{"name=%s", "value"}, {"n=%s", "1"}};
  const std::string whole = "?name=value&n=1";
  const auto Build = [&](size_t max_length) {
    return BuildQueryString(parameters, kQueryStartsWithQuestionMark, max_length);
  };
  EXPECT_EQ(Build(whole.size()), whole);
  EXPECT_EQ(Build(whole.size() - 1), std::nullopt);  // the last piece is one byte over
  EXPECT_EQ(Build(3), std::nullopt);
  EXPECT_EQ(Build(SIZE_MAX), whole);
}

}  // namespace

}  // namespace zuza
