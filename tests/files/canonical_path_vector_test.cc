#include "files/canonical_path_vector.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/util_posix.h"
#include "support/capture_log.h"
#include "support/scoped_working_directory.h"
#include "support/temp_dir.h"

namespace zuza {

namespace {

using Tokens = std::vector<std::string>;

std::string WorkingDirectory() {
  return GetCurrentDir().value_or("");
}

TEST(CanonicalPathVector, SpellingsOfOnePlaceAreEqual) {
  // "a/c" is relative: it names /a/c only from the root.
  TempDir dir;
  ScopedWorkingDirectory in_dir(dir.path());
  CanonicalPathVector plain("/a/c");
  EXPECT_EQ(plain.tokens, (Tokens{"a", "c"}));
  EXPECT_TRUE(plain.absolute);
  EXPECT_TRUE(plain.IsCanonical());
  for (const char* spelling : {"/a/./b/../c", "/a//c/", "//a/c/.", "/x/../../a/c"}) {
    EXPECT_TRUE(plain.Equals(CanonicalPathVector(spelling))) << spelling;
    // A plain path vector is made canonical before the comparison.
    EXPECT_TRUE(plain.Equals(PathVector(spelling))) << spelling;
  }
  for (const char* other : {"/A/c", "/a/c/d", "/a", "a/c"})
    EXPECT_FALSE(plain.Equals(PathVector(other))) << other;
}

TEST(CanonicalPathVector, RelativePathsGoUnderTheWorkingDirectory) {
  std::string cwd = WorkingDirectory();
  ASSERT_FALSE(cwd.empty());
  EXPECT_TRUE(CanonicalPathVector("sub/./x").Equals(CanonicalPathVector(cwd + "/sub/x")));
  EXPECT_TRUE(CanonicalPathVector(PathVector("sub/x")).Equals(PathVector(cwd + "/sub/x")));
  PathVector colon(":sub:x", ':');
  EXPECT_TRUE(CanonicalPathVector(colon).Equals(PathVector("/sub/x")));
}

TEST(CanonicalPathVector, EmptyTextGivesTheEmptyVector) {
  CanonicalPathVector empty("");
  EXPECT_TRUE(empty.tokens.empty());
  EXPECT_FALSE(empty.absolute);
  CanonicalPathVector reused("/a/b");
  reused.Assign("");
  EXPECT_TRUE(reused.tokens.empty());
  EXPECT_FALSE(reused.absolute);
  EXPECT_TRUE(CanonicalPathVector().Equals(empty));
}

TEST(CanonicalPathVector, CloudPathsKeepTheirRoot) {
  CanonicalPathVector cloud("cloud://s3/acct/bucket/x/../y");
  EXPECT_EQ(cloud.tokens, (Tokens{"cloud://s3/acct/bucket", "y"}));
  EXPECT_TRUE(cloud.Equals(PathVector("cloud://s3/acct/bucket/y")));
}

TEST(CanonicalPathVector, AncestorIsAStrictPrefixOfTheCanonicalPath) {
  CanonicalPathVector ancestor("/a/c");
  EXPECT_TRUE(ancestor.IsAncestorOfPath(PathVector("/a/c/d")));
  EXPECT_TRUE(ancestor.IsAncestorOfPath(PathVector("/a/x/../c/d/")));
  EXPECT_FALSE(ancestor.IsAncestorOfPath(PathVector("/a/cd")));
  EXPECT_FALSE(ancestor.IsAncestorOfPath(PathVector("/a/c")));
  EXPECT_FALSE(ancestor.IsAncestorOfPath(PathVector("/a/c/d/../..")));
}

TEST(CanonicalPathVector, PathsUnderOrEqual) {
  std::string cwd = WorkingDirectory();
  const struct {
    std::string parent;
    std::string child;
    bool strictly_under;
    bool under_or_equal;
  } cases[] = {
      {"/a/c", "/a/c/d", true, true},
      {"/a/c", "/a/c", false, true},
      {"/a/c/", "/a/./c", false, true},
      {"/a/c", "/a/cd", false, false},
      {"/a/c/d", "/a/c", false, false},
      {"/a/b/../c", "/a/c/d/e", true, true},
      {"/", "/a", true, true},
      {"/", "/", false, true},
      {"sub", cwd + "/sub/x", true, true},
      {"cloud://s3/acct/b", "cloud://s3/acct/b/x", true, true},
      {"/", "cloud://s3/acct/b/x", false, false},
      {"", "/a", false, false},
      {"/a", "", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsPathStrictlyUnder(c.parent.c_str(), c.child.c_str()), c.strictly_under)
        << c.parent << " " << c.child;
    EXPECT_EQ(IsPathUnderOrEqual(c.parent.c_str(), c.child.c_str()), c.under_or_equal)
        << c.parent << " " << c.child;
  }
}

TEST(CanonicalPathVector, NullPathsAreReported) {
  CaptureLog log;
  EXPECT_FALSE(IsPathStrictlyUnder(nullptr, "/a"));
  EXPECT_FALSE(IsPathUnderOrEqual("/a", nullptr));
  EXPECT_EQ(log.Lines().size(), 2u);
}

}  // namespace

}  // namespace zuza
