#include "files/symlink_handle.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <span>
#include <string>

#include "files/file_ops.h"
#include "platform/util_posix.h"
#include "support/file_checks.h"
#include "support/temp_dir.h"
#include "support/text_bytes.h"

namespace zuza {

namespace {

TEST(SymlinkHandle, WriteSetsTheTargetThatCreateLinksTo) {
  TempDir dir;
  SymlinkHandle handle(dir.Path("link"));
  EXPECT_EQ(handle.Write(TextBytes(std::string("target\0ignored", 14))), 6u);
  EXPECT_EQ(handle.target, "target");
  EXPECT_TRUE(handle.Create(false));
  EXPECT_EQ(ReadLink(dir.Path("link").c_str()), "target");

  // Whatever is at the path makes way: an older link, or a file.
  EXPECT_EQ(handle.Write(TextBytes("other")), 5u);
  EXPECT_TRUE(handle.Create(false));
  EXPECT_EQ(ReadLink(dir.Path("link").c_str()), "other");
  std::string file = dir.WriteFile("file", "data");
  SymlinkHandle over_file(file);
  over_file.Write(TextBytes("elsewhere"));
  EXPECT_TRUE(over_file.Create(false));
  EXPECT_EQ(ReadLink(file.c_str()), "elsewhere");
}

TEST(SymlinkHandle, CreateWithoutATargetFailsAfterClearingThePath) {
  TempDir dir;
  std::string path = dir.WriteFile("f", "data");
  SymlinkHandle handle(path);
  EXPECT_FALSE(handle.Create(false));
  EXPECT_EQ(handle.lastError, ENOENT);
  EXPECT_FALSE(EntryExists(path));

  // A directory at the path is not removed, and the link cannot be made.
  std::string folder = dir.MakeDirs("d");
  SymlinkHandle onto_folder(folder);
  onto_folder.Write(TextBytes("target"));
  EXPECT_FALSE(onto_folder.Create(false));
  EXPECT_EQ(onto_folder.lastError, EEXIST);
  EXPECT_TRUE(DirectoryExists(folder.c_str()));
}

TEST(SymlinkHandle, DeleteAndSetTimesActOnTheLinkItself) {
  TempDir dir;
  std::string file = dir.WriteFile("file", "data");
  std::string link = dir.Symlink("link", file);
  SymlinkHandle handle(link);
  EXPECT_TRUE(handle.SetTimes(1400000000, 0, nullptr));
  struct stat st;
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, 1400000000);
  ASSERT_EQ(lstat(file.c_str(), &st), 0);
  EXPECT_NE(st.st_mtime, 1400000000);

  EXPECT_TRUE(handle.Delete(false, nullptr));
  EXPECT_FALSE(EntryExists(link));
  EXPECT_EQ(ContentsOf(file), "data");
}

}  // namespace

}  // namespace zuza
