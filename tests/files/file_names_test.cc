#include "files/file_names.h"

#include <gtest/gtest.h>

#include <string>

#include "base/utf8.h"
#include "support/capture_log.h"

namespace zuza {

namespace {

std::string Repeat(const std::string& piece, size_t count) {
  std::string text;
  for (size_t i = 0; i < count; ++i) text += piece;
  return text;
}

const std::string kTwoByte = "\xC3\xA9";        // é
const std::string kThreeByte = "\xE2\x82\xAC";  // €

TEST(ShortenFileName, CutsOnlyPast245BytesAndNeverInsideACharacter) {
  struct Case {
    const char* what;
    std::string name;
    std::string shortened;
  };
  const Case cases[] = {
      {"245 bytes stay", Repeat("a", 241) + ".txt", Repeat("a", 241) + ".txt"},
      {"246 bytes are cut", Repeat("a", 242) + ".txt", Repeat("a", 241) + ".txt"},
      {"300 bytes keep a short extension", Repeat("a", 296) + ".txt", Repeat("a", 241) + ".txt"},
      {"two-byte characters, no extension", Repeat(kTwoByte, 150), Repeat(kTwoByte, 122)},
      {"three-byte stem, short extension", Repeat(kThreeByte, 100) + ".txt", Repeat(kThreeByte, 80) + ".txt"},
      {"100-byte extension: 163-byte stem and the extension's head", Repeat("s", 200) + "." + Repeat("e", 99),
       Repeat("s", 163) + "." + Repeat("e", 81)},
      {"long multi-byte extension: both parts cut at characters",
       Repeat(kThreeByte, 70) + "." + Repeat(kTwoByte, 50),
       Repeat(kThreeByte, 54) + "." + Repeat(kTwoByte, 41)},
      {"a name that is all extension", "." + Repeat("e", 299), "." + Repeat("e", 244)},
  };
  for (const Case& c : cases) {
    std::string shortened = ShortenFileName(c.name);
    EXPECT_EQ(shortened, c.shortened) << c.what;
    EXPECT_LE(shortened.size(), kMaxFileNameBytes) << c.what;
    EXPECT_TRUE(IsValidUtf8(shortened.c_str())) << c.what;
  }
}

TEST(ShortenName, AGivenExtensionLengthIsKeptAsTheTail) {
  EXPECT_EQ(ShortenName("abcdefghij", 9, 3), "abcdefhij");
  // More than a third of the limit: stem of two thirds, then the tail's head.
  EXPECT_EQ(ShortenName("abcdefghij", 6, 3), "abcdhi");
  EXPECT_EQ(ShortenName("abcdefghij", 10, 30), "abcdefghij");
}

TEST(ShortenName, AnExtensionLongerThanTheNameIsReportedAndLookedUp) {
  CaptureLog log;
  EXPECT_EQ(ShortenName("abcdefgh.x", 5, 50), "abc.x");
  EXPECT_TRUE(log.Contains("assert failed"));
}

TEST(FileNames, ValidityAndDots) {
  struct Case {
    const char* name;
    bool valid;
    bool dots;
  };
  const Case cases[] = {
      {".", false, true}, {"..", false, true},  {"a/b", false, false},    {"/", false, false},
      {"", true, false},  {"...", true, false}, {".hidden", true, false}, {"name", true, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsValidFileName(c.name), c.valid) << c.name;
    EXPECT_EQ(IsDotOrDotDot(c.name), c.dots) << c.name;
    EXPECT_TRUE(IsFileNameAllowed(c.name)) << c.name;
    EXPECT_EQ(IsSafePathComponent(c.name), c.valid && !std::string_view(c.name).empty()) << c.name;
  }
  EXPECT_FALSE(IsSafePathComponent(std::string_view("a\0b", 3)));
}

TEST(FileNames, TrailingDotsAndSpacesBecomeUnderscores) {
  struct Case {
    const char* name;
    const char* replaced;
  };
  const Case cases[] = {
      {"a. .", "a___"}, {"a.b", "a.b"}, {". .", "___"}, {" a ", " a_"}, {"", ""},
  };
  for (const Case& c : cases) {
    std::string name = c.name;
    ReplaceTrailingDotsAndSpaces(&name);
    EXPECT_EQ(name, c.replaced) << c.name;
  }
}

TEST(FileNames, JoiningAndCuttingPaths) {
  EXPECT_EQ(CombinePath("dir", "name"), "dir/name");
  EXPECT_EQ(CombinePath("", "name"), "name");
  EXPECT_EQ(CombinePath("dir", ""), "dir/");
  EXPECT_EQ(JoinPathPair('\\', "a", "b"), "a\\b");

  struct Case {
    const char* path;
    const char* parent;
  };
  const Case cases[] = {
      {"/a/b", "/a"}, {"/a", ""}, {"a", "a"}, {"a/", "a"}, {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(GetParentPath(c.path), c.parent) << c.path;

  EXPECT_TRUE(IsSeparatorAt(0, "/a"));
  EXPECT_FALSE(IsSeparatorAt(1, "/a"));
  EXPECT_FALSE(IsSeparatorAt(2, "/a"));
}

}  // namespace

}  // namespace zuza
