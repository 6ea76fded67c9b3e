#include "files/path_creation.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "support/fake_clock.h"
#include "support/temp_dir.h"

namespace zuza {

namespace {

bool IsDirectory(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

TEST(CreateDirectoryTree, CreatesEveryMissingLevelWithOrWithoutATrailingSlash) {
  TempDir dir;
  EXPECT_TRUE(CreateDirectoryTree(dir.Path("a/b/c")));
  EXPECT_TRUE(IsDirectory(dir.Path("a/b/c")));
  EXPECT_TRUE(CreateDirectoryTree(dir.Path("a/b/c")));
  EXPECT_TRUE(CreateDirectoryTree(dir.Path("a/d/")));
  EXPECT_TRUE(IsDirectory(dir.Path("a/d")));
  EXPECT_TRUE(CreateDirectoryTree("cloud://s3/acct/bucket/dir"));

  dir.WriteFile("file", "x");
  EXPECT_FALSE(CreateDirectoryTree(dir.Path("file/sub")));
  EXPECT_EQ(errno, EEXIST);
  EXPECT_FALSE(CreateDirectoryTree(dir.Path("file")));
  EXPECT_EQ(errno, EEXIST);
}

TEST(CreateSubdirectory, CreatesMissingParentsThenTheDirectory) {
  TempDir dir;
  EXPECT_TRUE(CreateSubdirectory("photos", dir.Path("a/b")));
  EXPECT_TRUE(IsDirectory(dir.Path("a/b/photos")));
  EXPECT_FALSE(CreateSubdirectory("photos", dir.Path("a/b")));
  EXPECT_EQ(errno, EEXIST);
  EXPECT_TRUE(CreateSubdirectory("more", dir.Path("a/b/")));
  EXPECT_TRUE(IsDirectory(dir.Path("a/b/more")));
}

TEST(CreateSubdirectory, AbsoluteNameStaysInsideTheParent) {
  TempDir dir;
  EXPECT_TRUE(CreateSubdirectory("/inner", dir.path()));
  EXPECT_TRUE(IsDirectory(dir.Path("inner")));
}

TEST(CreateSubdirectory, FailingStepGivesItsErrno) {
  TempDir dir;
  dir.WriteFile("file", "x");
  // A file where a parent level should be, or where the directory should be.
  EXPECT_FALSE(CreateSubdirectory("sub", dir.Path("file")));
  EXPECT_EQ(errno, EEXIST);
  EXPECT_FALSE(CreateSubdirectory("file", dir.path()));
  EXPECT_EQ(errno, EEXIST);
  EXPECT_FALSE(IsDirectory(dir.Path("file")));
}

TEST(MakeUniqueName, CountsUpFromTheNextSecondPastTakenFiles) {
  FakeClock clock(1000000000000ull, 1700000000);
  TempDir dir;
  std::string prefix = dir.Path("vavo.log");
  EXPECT_EQ(MakeUniqueName(prefix, "zip"), prefix + ".1700000001.zip");
  dir.WriteFile("vavo.log.1700000001.zip", "");
  dir.WriteFile("vavo.log.1700000002.zip", "");
  dir.MakeDirs("vavo.log.1700000003.zip");  // only regular files are taken
  EXPECT_EQ(MakeUniqueName(prefix, "zip"), prefix + ".1700000003.zip");
}

}  // namespace

}  // namespace zuza
