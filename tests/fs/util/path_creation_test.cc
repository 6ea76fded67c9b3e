#include "fs/util/path_creation.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "support/c_string.h"
#include "support/capture_log.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"

namespace {

bool IsDirectory(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

TEST(CreateSubdirectory, CreatesMissingParentsThenTheDirectory) {
  TempDir dir;
  EXPECT_EQ(CreateSubdirectory("photos", dir.Path("a/b")), 0);
  EXPECT_TRUE(IsDirectory(dir.Path("a/b/photos")));
  EXPECT_EQ(CreateSubdirectory("photos", dir.Path("a/b")), EEXIST);
  EXPECT_EQ(CreateSubdirectory("more", dir.Path("a/b/")), 0);
  EXPECT_TRUE(IsDirectory(dir.Path("a/b/more")));
}

TEST(CreateSubdirectory, AbsoluteNameStaysInsideTheParent) {
  TempDir dir;
  EXPECT_EQ(CreateSubdirectory("/inner", dir.path()), 0);
  EXPECT_TRUE(IsDirectory(dir.Path("inner")));
}

TEST(CreateSubdirectory, FailingStepGivesItsErrno) {
  TempDir dir;
  dir.WriteFile("file", "x");
  // A file where a parent level should be, or where the directory should be.
  EXPECT_EQ(CreateSubdirectory("sub", dir.Path("file")), EEXIST);
  EXPECT_EQ(CreateSubdirectory("file", dir.path()), EEXIST);
  EXPECT_FALSE(IsDirectory(dir.Path("file")));
}

TEST(MakeUniqueName, CountsUpFromTheNextSecondPastTakenFiles) {
  FakeClock clock(1000000000000ull, 1700000000);
  TempDir dir;
  std::string prefix = dir.Path("vavo.log");
  EXPECT_EQ(TakeCString(MakeUniqueName(prefix.c_str(), "zip")), prefix + ".1700000001.zip");
  dir.WriteFile("vavo.log.1700000001.zip", "");
  dir.WriteFile("vavo.log.1700000002.zip", "");
  dir.MakeDirs("vavo.log.1700000003.zip");  // only regular files are taken
  EXPECT_EQ(TakeCString(MakeUniqueName(prefix.c_str(), "zip")), prefix + ".1700000003.zip");
}

TEST(MakeUniqueName, NullPartsAreReported) {
  CaptureLog log;
  EXPECT_EQ(MakeUniqueName(nullptr, "zip"), nullptr);
  EXPECT_EQ(MakeUniqueName("x", nullptr), nullptr);
  EXPECT_EQ(log.Lines().size(), 2u);
}

}  // namespace
