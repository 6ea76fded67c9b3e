#include "codec/parsed_url.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/capture_log.h"

namespace zuza {

namespace {

TEST(ParsedUrl, FreshObjectIsEmpty) {
  const parsed_url url;
  EXPECT_EQ(url.query_separator, '0');
  EXPECT_EQ(url.port, 0);
  EXPECT_FALSE(url.valid || url.has_port || url.is_https || url.has_credentials);
  EXPECT_TRUE(url.params.empty());
}

TEST(ParsedUrl, SplitsAndPrintsBack) {
  struct Case {
    const char* in;
    const char* scheme;
    const char* host;
    uint16_t port;
    bool has_port;
    const char* path;
    const char* printed;
  } cases[] = {
      {"HTTP://Big-Box/Path?A=1", "http", "big-box", 80, false, "/Path", "http://big-box/Path?A=1"},
      {"ftp://Host/x", "ftp", "Host", 80, false, "/x", "ftp://Host/x"},
      {"https://h/", "https", "h", 443, false, "/", "https://h/"},
      {"http://h:8080/x", "http", "h", 8080, true, "/x", "http://h:8080/x"},
      {"http://h:65537/", "http", "h", 1, true, "/", "http://h:1/"},
      {"http://[fe80::1]:8443/", "http", "[fe80::1]", 8443, true, "/", "http://[fe80::1]:8443/"},
      {"http://h", "http", "h", 80, false, "", "http://h"},
      // No path: the host swallows the query.
      {"http://h?a=1", "http", "h?a=1", 80, false, "", "http://h?a=1"},
      // Only a shorter host leaves a matching rest.
      {"http://h?a=[1]", "http", "h", 80, false, "", "http://h?a=[1]"},
      {"https://h/#f=1&k=2", "https", "h", 443, false, "/", "https://h/#f=1&k=2"},
      // Characters between "Z" and "a" count as scheme letters.
      {"a_b://h/", "a_b", "h", 80, false, "/", "a_b://h/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    const parsed_url url(c.in);
    ASSERT_TRUE(url.valid);
    EXPECT_EQ(url.scheme, c.scheme);
    EXPECT_EQ(url.host, c.host);
    EXPECT_EQ(url.port, c.port);
    EXPECT_EQ(url.has_port, c.has_port);
    EXPECT_EQ(url.path, c.path);
    EXPECT_EQ(url.is_https, url.scheme == "https");
    EXPECT_EQ(url.GetUrl(), c.printed);
  }
}

TEST(ParsedUrl, RefusesTextsOutsideTheGrammar) {
  for (const char* text : {"http://h:0/", "http://h:65536/", "http://h:x/", "http://[fe80::1.2]/",
                           "http://[fe80%1]/", "http://h/a b", "http:// h/", "http://h/#a b", "h/x",
                           "1http://h/", "http-s://h/", "http:/h/", "http://", "http:///x", "http://[]/"}) {
    SCOPED_TRACE(text);
    const parsed_url url(text);
    EXPECT_FALSE(url.valid);
    EXPECT_TRUE(url.host.empty());
    EXPECT_TRUE(url.params.empty());
  }
}

TEST(ParsedUrl, ReadsOnlyUpToNul) {
  const parsed_url url(std::string_view("http://h/a\0 b", 13));
  EXPECT_TRUE(url.valid);
  EXPECT_EQ(url.path, "/a");
}

TEST(ParsedUrl, Credentials) {
  const parsed_url plain("http://user:pass@h/x");
  EXPECT_TRUE(plain.has_credentials);
  EXPECT_EQ(plain.userinfo, "user:pass");
  EXPECT_EQ(plain.basic_credentials, "dXNlcjpwYXNz");
  EXPECT_EQ(plain.host, "h");
  EXPECT_EQ(plain.GetUrl(), "http://user:pass@h/x");
  EXPECT_EQ(plain.GetBaseUrl(), "http://user:pass@h/");

  // The password reaches to the last "@" before the host.
  const parsed_url at_in_password("http://u:p@ss@Host:81/");
  EXPECT_EQ(at_in_password.userinfo, "u:p@ss");
  EXPECT_EQ(at_in_password.host, "host");
  EXPECT_EQ(at_in_password.port, 81);

  // Not the last "@" when what follows it is no host.
  const parsed_url earlier("http://u:a@h@[x/");
  EXPECT_FALSE(earlier.valid);
  const parsed_url blank_password("http://u:a b@h/");
  EXPECT_TRUE(blank_password.valid);
  EXPECT_EQ(blank_password.userinfo, "u:a b");

  // No ":" before the "@": no credentials, the "@" belongs to the host.
  const parsed_url no_colon("http://user@h/x");
  EXPECT_TRUE(no_colon.valid);
  EXPECT_FALSE(no_colon.has_credentials);
  EXPECT_EQ(no_colon.host, "user@h");

  parsed_url set("http://h/");
  set.SetBasicCredentials("abc=");
  EXPECT_TRUE(set.has_credentials);
  EXPECT_EQ(set.basic_credentials, "abc=");
}

TEST(ParsedUrl, QueryWithoutPathAssertsButPrints) {
  const parsed_url url("http://h:80?a=1");
  ASSERT_TRUE(url.valid);
  EXPECT_EQ(url.path, "");
  EXPECT_EQ(url.query_separator, '?');
  ASSERT_EQ(url.params.size(), 1u);
  CaptureLog log;
  EXPECT_EQ(url.GetPathAndQuery(), "?a=1");
  EXPECT_TRUE(log.Contains("assert failed"));
}

TEST(ParsedUrl, QueryRoundTrips) {
  parsed_url url;
  url.ParseQuery("a=1&&b&c=");
  ASSERT_EQ(url.params.size(), 4u);
  EXPECT_EQ(url.params[0].name, "a");
  EXPECT_EQ(url.params[0].value, "1");
  EXPECT_TRUE(url.params[1].name.empty());
  EXPECT_TRUE(url.params[1].no_value);
  EXPECT_EQ(url.params[2].name, "b");
  EXPECT_TRUE(url.params[2].no_value);
  EXPECT_EQ(url.params[3].name, "c");
  EXPECT_FALSE(url.params[3].no_value);
  EXPECT_EQ(url.GetQueryString(), "a=1&&b&c=");

  // A bare empty name in front disappears; a trailing "&" adds nothing; "="
  // inside a value stays.
  parsed_url front;
  front.ParseQuery("&x=a=b&");
  ASSERT_EQ(front.params.size(), 2u);
  EXPECT_EQ(front.params[1].value, "a=b");
  EXPECT_EQ(front.GetQueryString(), "x=a=b");
}

TEST(ParsedUrl, PathAndQuerySplitting) {
  parsed_url url;
  url.SetPathAndQuery("/p?a=1#b=2");
  EXPECT_EQ(url.path, "/p");
  EXPECT_EQ(url.query_separator, '?');
  ASSERT_EQ(url.params.size(), 1u);
  EXPECT_EQ(url.params[0].value, "1#b=2");

  url.SetPathAndQuery("");
  EXPECT_EQ(url.path, "/p");
  url.SetPathAndQuery("/only");
  EXPECT_EQ(url.path, "/only");
  EXPECT_EQ(url.query_separator, '?');
  EXPECT_EQ(url.params.size(), 1u);
  // The separator is printed as '?' while none was seen.
  parsed_url fresh;
  fresh.path = "/x";
  fresh.SetQueryParam("k", "v", false);
  EXPECT_EQ(fresh.GetPathAndQuery(), "/x?k=v");
}

TEST(ParsedUrl, ReadAndSetParameters) {
  parsed_url url("http://h/p?x=1&x=2&d=a+b%21&bare");
  std::string out = "untouched";
  EXPECT_FALSE(url.GetQueryParam("X", &out, false));
  EXPECT_EQ(out, "untouched");
  EXPECT_TRUE(url.GetQueryParam("x", &out, false));
  EXPECT_EQ(out, "1");
  EXPECT_TRUE(url.GetQueryParam("d", &out, true));
  EXPECT_EQ(out, "a b!");
  EXPECT_TRUE(url.GetQueryParam("d", &out, false));
  EXPECT_EQ(out, "a+b%21");
  EXPECT_TRUE(url.GetQueryParam("bare", &out, false));
  EXPECT_EQ(out, "");

  url.SetQueryParam("a b", "x/y", true);
  EXPECT_EQ(url.params.back().name, "a%20b");
  EXPECT_EQ(url.params.back().value, "x%2Fy");
  EXPECT_TRUE(url.GetQueryParam("a%20b", &out, true));
  EXPECT_EQ(out, "x/y");
  EXPECT_FALSE(url.GetQueryParam("a b", &out, true));

  url.SetQueryParam("bare", "now", false);
  url.SetQueryFlag("x", false);
  url.SetQueryFlag("new", false);
  url.SetQueryParam("", "ignored", false);
  url.SetQueryFlag("", false);
  EXPECT_EQ(url.GetQueryString(), "x&x=2&d=a+b%21&bare=now&a%20b=x%2Fy&new");
}

// Long input is matched in linear time, without deep recursion.
TEST(ParsedUrl, LongInput) {
  const std::string path(1 << 20, 'a');
  const parsed_url long_path("http://h/" + path + "?k=v");
  EXPECT_TRUE(long_path.valid);
  EXPECT_EQ(long_path.path.size(), path.size() + 1);

  const parsed_url many_at("http://u:" + std::string(1 << 20, '@') + "[/");
  EXPECT_FALSE(many_at.valid);

  std::string seps = "http://h";
  for (int i = 0; i < (1 << 19); ++i) seps += "?#";
  seps += " ";
  EXPECT_FALSE(parsed_url(seps).valid);
}

}  // namespace

}  // namespace zuza
