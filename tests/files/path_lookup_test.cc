#include "files/path_lookup.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "support/capture_log.h"
#include "support/scoped_working_directory.h"
#include "support/temp_dir.h"

namespace zuza {

namespace {

// The temporary directory as the file system resolves it.
std::string RealPath(const TempDir& dir) {
  return std::filesystem::canonical(dir.path()).string();
}

TEST(CanonicalizePath, ResolvedWithoutDoubleOrTrailingSlashes) {
  TempDir dir;
  std::string real = RealPath(dir);
  dir.MakeDirs("a/b");
  dir.WriteFile("a/b/file", "x");
  dir.Symlink("to_b", dir.Path("a/b"));
  dir.Symlink("dangling", dir.Path("nothing"));
  ScopedWorkingDirectory cwd(dir.path());

  struct Case {
    std::string path;
    std::string canonical;
  };
  const Case cases[] = {
      {dir.Path("a//b/"), real + "/a/b"},
      {dir.Path("a/./b//file"), real + "/a/b/file"},
      {dir.Path("to_b/"), real + "/a/b"},
      {"a/b", real + "/a/b"},
      {dir.Path("dangling"), real + "/dangling"},
      {dir.Path("missing//x/"), real + "/missing/x"},
      {"/", "/"},
      {"//", "//"},
      {"cloud://s3/acct/bucket//", "cloud://s3/acct/bucket"},
      {"cloud://s3/acct//bucket", "cloud://s3/acct//bucket"},
  };
  for (const Case& c : cases) EXPECT_EQ(CanonicalizePath(c.path), c.canonical) << c.path;
}

TEST(ResolvePathThroughLinks, ComponentsAreTakenInOrderAsTheKernelTakesThem) {
  TempDir dir;
  std::string real = RealPath(dir);
  dir.MakeDirs("data/a");
  dir.MakeDirs("etc");
  dir.Symlink("data/l", dir.Path("etc"));
  dir.Symlink("data/rel", "a");
  ScopedWorkingDirectory cwd(dir.path());

  struct Case {
    std::string path;
    std::string resolved;
  };
  const Case cases[] = {
      {dir.Path("data/a"), real + "/data/a"},
      {dir.Path("data/a/new/deeper/"), real + "/data/a/new/deeper"},
      {dir.Path("data//./a"), real + "/data/a"},
      {dir.Path("data/../etc/x"), real + "/etc/x"},
      // A ".." after a link goes up from where the link leads, as the
      // kernel takes it (and as a directory made at the path would be).
      {dir.Path("data/l/../a"), real + "/a"},
      {dir.Path("data/l/../etc/x/.."), real + "/etc"},
      {dir.Path("data/missing/../l/x"), real + "/etc/x"},
      {dir.Path("data/missing/deeper/../../a"), real + "/data/a"},
      {"data/l/..", real},
      {"/..", "/"},
      {dir.Path("data/l"), real + "/etc"},
      {dir.Path("data/l/new"), real + "/etc/new"},
      {dir.Path("data/rel/new"), real + "/data/a/new"},
      {"data/l/x", real + "/etc/x"},
      {"/", "/"},
      {"/missing-top-level-name/x", "/missing-top-level-name/x"},
      {"cloud://s3/acct/bucket/./k", "cloud:/s3/acct/bucket/k"},
  };
  for (const Case& c : cases) EXPECT_EQ(ResolvePathThroughLinks(c.path), c.resolved) << c.path;
}

TEST(ResolvePathThroughLinks, UnknownWhenTheExistingAncestorCannotBeResolved) {
  TempDir dir;
  dir.Symlink("dangling", dir.Path("nothing"));
  dir.Symlink("loop", dir.Path("loop"));

  EXPECT_EQ(ResolvePathThroughLinks(dir.Path("dangling")), std::nullopt);
  EXPECT_EQ(ResolvePathThroughLinks(dir.Path("dangling/x")), std::nullopt);
  EXPECT_EQ(ResolvePathThroughLinks(dir.Path("loop/x")), std::nullopt);
}

TEST(ResolveFinalLink, OnlyALinkWithAReadableTargetGivesItsText) {
  TempDir dir;
  std::string file = dir.WriteFile("file", "x");
  std::string relative = dir.Symlink("relative", "file");
  std::string dangling = dir.Symlink("dangling", "nothing");
  ScopedWorkingDirectory cwd(dir.path());

  EXPECT_EQ(ResolveFinalLink(relative), "file");
  EXPECT_EQ(ResolveFinalLink(file), file);
  EXPECT_EQ(ResolveFinalLink(dangling), dangling);
  EXPECT_EQ(ResolveFinalLink(dir.Path("missing")), dir.Path("missing"));
}

TEST(FindNameByFileId, FindsAFileRenamedInItsDirectory) {
  TempDir dir;
  std::string old_path = dir.WriteFile("old", "x");
  dir.WriteFile("other", "y");
  VavoFileInfo::FileID id = GetVavoFileInfo(old_path, 1).GetFileID();
  ASSERT_TRUE(id.IsSet());
  ASSERT_EQ(rename(old_path.c_str(), dir.Path("new").c_str()), 0);

  EXPECT_EQ(FindNameByFileId(old_path, id), dir.Path("new"));
  EXPECT_EQ(FindNameByFileId(old_path, VavoFileInfo::FileID()), std::nullopt);
  EXPECT_EQ(FindNameByFileId(old_path, VavoFileInfo::FileID(id.high, id.low + 1000000)), std::nullopt);
  EXPECT_EQ(FindNameByFileId(dir.Path("missing/old"), id), std::nullopt);
}

TEST(GetRealPathName, ListingFindsTheSpellingWithoutAsciiCase) {
  TempDir dir;
  dir.WriteFile("Photo.JPG", "x");
  std::string result = "stale";

  EXPECT_TRUE(GetRealPathName(dir.Path("Photo.JPG"), &result, RealPathSource::kListing));
  EXPECT_EQ(result, "");
  EXPECT_FALSE(GetRealPathName(dir.Path("photo.jpg"), &result, RealPathSource::kListing));
  EXPECT_EQ(result, dir.Path("Photo.JPG"));
  EXPECT_FALSE(GetRealPathName(dir.Path("other.jpg"), &result, RealPathSource::kListing));
  EXPECT_EQ(result, "");
  EXPECT_FALSE(GetRealPathName(dir.Path("missing/photo.jpg"), &result, RealPathSource::kListing));

  CaptureLog log;
  EXPECT_FALSE(GetRealPathName("photo.jpg", &result, RealPathSource::kListing));
  EXPECT_TRUE(log.Contains("assert failed"));
}

TEST(GetRealPathName, AnOpenedFileGivesThePathTheKernelReports) {
  TempDir dir;
  std::string real = RealPath(dir);
  dir.MakeDirs("folder");
  dir.WriteFile("folder/file", "x");
  dir.Symlink("link", dir.Path("folder"));
  std::string result;

  EXPECT_TRUE(GetRealPathName(real + "/folder/file", &result, RealPathSource::kOpenFile));
  EXPECT_EQ(result, "");
  EXPECT_FALSE(GetRealPathName(real + "/link/file", &result, RealPathSource::kOpenFile));
  EXPECT_EQ(result, real + "/folder/file");
  EXPECT_FALSE(GetRealPathName(real + "/missing", &result, RealPathSource::kOpenFile));
  EXPECT_EQ(result, "");
  EXPECT_FALSE(GetRealPathName(real + "/folder/file/x", &result, RealPathSource::kOpenFile));
}

}  // namespace

}  // namespace zuza
