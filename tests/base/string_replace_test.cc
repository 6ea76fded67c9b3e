#include "base/string_replace.h"

#include <gtest/gtest.h>

namespace zuza {

namespace {

TEST(ReplaceFirst, ReplacesFromTheStartPositionAndReportsWhere) {
  std::string text = "a/b/c";
  size_t found = 0;
  EXPECT_TRUE(ReplaceFirst(&text, 0, "/", "_", &found));
  EXPECT_EQ(text, "a_b/c");
  EXPECT_EQ(found, 1u);
  EXPECT_TRUE(ReplaceFirst(&text, found + 1, "/", "_", &found));
  EXPECT_EQ(text, "a_b_c");
  EXPECT_EQ(found, 3u);
  EXPECT_FALSE(ReplaceFirst(&text, 0, "/", "_", &found));
  EXPECT_EQ(found, std::string::npos);

  std::string header = "x-ms-date: now: later";
  EXPECT_TRUE(ReplaceFirst(&header, 0, ": ", ":"));
  EXPECT_EQ(header, "x-ms-date:now: later");
  std::string tail = "abab";
  EXPECT_FALSE(ReplaceFirst(&tail, 3, "ab", "x"));
  EXPECT_FALSE(ReplaceFirst(&tail, 0, "", "x"));  // an empty text is never found
  EXPECT_EQ(tail, "abab");
}

TEST(ReplaceMarkedSpans, MasksSecretsInRequestTexts) {
  struct Case {
    const char* text;
    const char* expected;
  } cases[] = {
      {"a=1&secret=xyz&b=2", "a=1&secret=[secret]&b=2"},
      {"secret=xyz", "secret=[secret]&"},  // no end marker: to the end
      {"secret=a&x=1&secret=b", "secret=[secret]&x=1&secret=[secret]&"},
      {"secret=&", "secret=[secret]&"},
      {"nothing=here", "nothing=here"},
  };
  for (const Case& c : cases) {
    std::string text = c.text;
    ReplaceMarkedSpans(&text, "secret=", "&", "secret=[secret]&");
    EXPECT_EQ(text, c.expected) << c.text;
  }
  std::string request = "folder=/home/x&password=pw";
  ReplaceMarkedSpans(&request, "folder=", "&", "folder=[folder]&");
  ReplaceMarkedSpans(&request, "password=", "&", "password=[password]&");
  EXPECT_EQ(request, "folder=[folder]&password=[password]&");
}

TEST(XmlEscape, EscapesTheFiveCharacters) {
  EXPECT_EQ(XmlEscape("<a href=\"x\">Tom & 'Jerry'</a>"),
            "&lt;a href=&quot;x&quot;&gt;Tom &amp; &apos;Jerry&apos;&lt;/a&gt;");
  EXPECT_EQ(XmlEscape("plain"), "plain");
  EXPECT_EQ(XmlEscape(nullptr), "");
}

TEST(DoubleAmpersands, DoublesEachAmpersand) {
  EXPECT_EQ(DoubleAmpersands("a&b&&c&"), "a&&b&&&&c&&");
  EXPECT_EQ(DoubleAmpersands("no ampersand"), "no ampersand");
  EXPECT_EQ(DoubleAmpersands(""), "");
}

TEST(ExpandPercentVars, ExpansionTable) {
  const PercentVar table[] = {{'f', "file.txt"}, {'d', "/home/x"}, {'n', nullptr}};
  struct Case {
    const char* text;
    int count;
    const char* expected;
  } cases[] = {
      {"open %f in %d", 3, "open file.txt in /home/x"},
      {"100%%", 3, "100%"},
      {"[%n]", 3, "[]"},  // a null value expands to nothing
      {"%x and %f", 3, "%x and file.txt"},
      {"end%", 3, "end"},  // a lone "%" at the end is dropped
      {"%d", 1, "%d"},     // only the first count entries are used
      {"%f", 0, "%f"},
      {"%f", -1, "%f"},
      {"%%f", 0, "%f"},
      {"", 3, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ExpandPercentVars(c.text, table, c.count), c.expected) << c.text << " " << c.count;
  }
  EXPECT_EQ(ExpandPercentVars("%f", nullptr, 0), "%f");
  EXPECT_EQ(ExpandPercentVars(nullptr, table, 3), "");
}

}  // namespace

}  // namespace zuza
