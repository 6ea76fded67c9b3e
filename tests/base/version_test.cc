#include "base/version.h"

#include <gtest/gtest.h>

#include "program_version.h"
#include "support/capture_log.h"

namespace zuza {

namespace {

std::string Text(const Version& v) {
  return v.ToString(4);
}

TEST(Version, DefaultIsZero) {
  EXPECT_EQ(Text(Version()), "0.0.0.0");
}

TEST(Version, ComparesPartByPartAsUnsignedNumbers) {
  struct Case {
    Version a, b;
    int order;  // -1: a < b, 0: equal, 1: a > b
  };
  const Case cases[] = {
      {MakeVersion(3, 1, 2, 1076), MakeVersion(3, 1, 10, 0), -1},  // numbers, not text
      {MakeVersion(3, 1, 2, 1076), MakeVersion(3, 1, 2, 0), 1},
      {MakeVersion(3, 1, 2, 1076), MakeVersion(3, 1, 2, 1076), 0},
      {MakeVersion(4, 0, 0, 0), MakeVersion(3, 99, 99, 99), 1},  // the first differing part decides
      {MakeVersion(2, 3, 0, 0), MakeVersion(2, 2, 9, 9999), 1},
      {MakeVersion(1, -1, 0, 0), MakeVersion(1, 2147483647, 0, 0), 1},  // -1 ranks as 0xFFFFFFFF
      {MakeVersion(0, 0, 0, 0), MakeVersion(0, 0, 0, -5), -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Text(c.a) + " vs " + Text(c.b));
    EXPECT_EQ(c.a.Less(c.b), c.order < 0);
    EXPECT_EQ(c.a.Greater(c.b), c.order > 0);
    EXPECT_EQ(c.a.Equals(c.b), c.order == 0);
    EXPECT_EQ(c.b.Less(c.a), c.order > 0);
    EXPECT_EQ(c.b.Greater(c.a), c.order < 0);
  }
}

TEST(Version, ParseReadsWhatSscanfReads) {
  struct Case {
    const char* text;
    int result;
    const char* version;
  };
  const Case cases[] = {
      {"10.0.1", 3, "10.0.1.0"},
      {"1.2", 2, "1.2.0.0"},
      {"3.1.2.1076", 4, "3.1.2.1076"},
      {"3.1.2.1076.9", 4, "3.1.2.1076"},
      {"7", 1, "7.0.0.0"},
      {"1..2", 1, "1.0.0.0"},
      {" 2.5", 2, "2.5.0.0"},
      {"-1.2", 2, "-1.2.0.0"},
      {"v2.5", 0, "0.0.0.0"},
      {"", -1, "0.0.0.0"},
  };
  for (const Case& c : cases) {
    Version v = MakeVersion(9, 9, 9, 9);  // every part is reset first
    EXPECT_EQ(v.Parse(c.text), c.result) << c.text;
    EXPECT_EQ(Text(v), c.version) << c.text;
  }
}

TEST(Version, FromPackedKeepsTheBuild) {
  Version v = MakeVersion(0, 0, 0, 1076);
  v.FromPacked(0x03010002);
  EXPECT_EQ(Text(v), "3.1.2.1076");
  v.FromPacked(0x0204FF05);  // bits 8-15 are not part of the patch
  EXPECT_EQ(Text(v), "2.4.5.1076");
  v.FromPacked(0xFFFFFFFF);
  EXPECT_EQ(Text(v), "255.255.255.1076");
}

TEST(Version, ToStringPrintsTheFirstNParts) {
  const Version v = MakeVersion(3, 1, 2, 1076);
  EXPECT_EQ(v.ToString(1), "3");
  EXPECT_EQ(v.ToString(2), "3.1");
  EXPECT_EQ(v.ToString(3), "3.1.2");
  EXPECT_EQ(v.ToString(4), "3.1.2.1076");
  EXPECT_EQ(MakeVersion(-1, 0, 0, 0).ToString(1), "-1");

  CaptureLog log;
  for (int n : {0, 5, -1}) {
    log.Clear();
    EXPECT_EQ(v.ToString(n), "") << n;
    EXPECT_TRUE(log.Contains("assert failed base/version.cc:")) << n;
  }
}

TEST(Version, ProgramVersionComesFromTheBuild) {
  Version with_build = GetProgramVersionWithBuild();
  EXPECT_EQ(with_build.ToString(3), ZUZA_VERSION_TEXT);
  EXPECT_EQ(with_build.build, ZUZA_BUILD_NUMBER);
  EXPECT_EQ(Text(GetProgramVersion()), std::string(ZUZA_VERSION_TEXT) + ".0");
  Version packed;
  packed.FromPacked(ZUZA_PACKED_VERSION);
  EXPECT_TRUE(packed.Equals(GetProgramVersion()));
}

}  // namespace

}  // namespace zuza
