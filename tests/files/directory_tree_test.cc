#include "files/directory_tree.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "support/capture_log.h"
#include "support/file_checks.h"
#include "support/temp_dir.h"

namespace zuza {

namespace {

// source/
//   a.txt (0640), empty
//   sub/ (0555)  b.bin, deeper/c
//   link -> a.txt, pipe
void MakeSourceTree(const TempDir& dir) {
  dir.MakeDirs("source/sub/deeper");
  ASSERT_EQ(chmod(dir.WriteFile("source/a.txt", std::string(10, 'a')).c_str(), 0640), 0);
  dir.WriteFile("source/empty", "");
  dir.WriteFile("source/sub/b.bin", std::string(20, 'b'));
  dir.WriteFile("source/sub/deeper/c", std::string(30, 'c'));
  dir.Symlink("source/link", dir.Path("source/a.txt"));
  ASSERT_EQ(mkfifo(dir.Path("source/pipe").c_str(), 0600), 0);
  ASSERT_EQ(chmod(dir.Path("source/sub").c_str(), 0555), 0);
}

TEST(CopyDirectoryTree, CopiesFilesAndFoldersButNoLinksOrSpecialFiles) {
  TempDir dir;
  ScopedUmask mask(022);
  MakeSourceTree(dir);

  EXPECT_TRUE(CopyDirectoryTree(dir.Path("source"), dir.Path("new/copy/")));
  EXPECT_EQ(ContentsOf(dir.Path("new/copy/a.txt")), std::string(10, 'a'));
  EXPECT_EQ(ModeOf(dir.Path("new/copy/a.txt")), 0640);
  EXPECT_TRUE(EntryExists(dir.Path("new/copy/empty")));
  EXPECT_EQ(ContentsOf(dir.Path("new/copy/sub/b.bin")), std::string(20, 'b'));
  EXPECT_EQ(ContentsOf(dir.Path("new/copy/sub/deeper/c")), std::string(30, 'c'));
  // The folder's attribute bits (read-only, executable) followed it.
  EXPECT_EQ(ModeOf(dir.Path("new/copy/sub")), 0555);
  EXPECT_FALSE(EntryExists(dir.Path("new/copy/link")));
  EXPECT_FALSE(EntryExists(dir.Path("new/copy/pipe")));
}

TEST(CopyDirectoryTree, GoesOnPastAFailedEntryAndReportsIt) {
  TempDir dir;
  CaptureLog log;
  MakeSourceTree(dir);
  // A folder where a file should go cannot be replaced by the copy.
  dir.MakeDirs("copy/a.txt/inside");

  EXPECT_FALSE(CopyDirectoryTree(dir.Path("source"), dir.Path("copy")));
  EXPECT_TRUE(EntryExists(dir.Path("copy/a.txt/inside")));
  EXPECT_EQ(ContentsOf(dir.Path("copy/sub/deeper/c")), std::string(30, 'c'));
  EXPECT_TRUE(log.Contains("Can't copy file " + dir.Path("source/a.txt")));
}

TEST(CopyDirectoryTree, RefusesWhatIsNoDirectory) {
  TempDir dir;
  std::string file = dir.WriteFile("file", "x");
  EXPECT_FALSE(CopyDirectoryTree(file, dir.Path("copy")));
  EXPECT_FALSE(CopyDirectoryTree(dir.Path("missing"), dir.Path("copy")));
  EXPECT_FALSE(CopyDirectoryTree("", dir.Path("copy")));
  EXPECT_FALSE(CopyDirectoryTree(dir.path(), ""));
  EXPECT_FALSE(EntryExists(dir.Path("copy")));
  // The target cannot be made under a file.
  EXPECT_FALSE(CopyDirectoryTree(dir.MakeDirs("source"), dir.Path("file/copy")));
}

TEST(GetDirectorySize, SumsRegularFilesAtEveryDepth) {
  TempDir dir;
  MakeSourceTree(dir);
  EXPECT_EQ(GetDirectorySize(dir.Path("source")), 60u);
  EXPECT_EQ(GetDirectorySize(dir.Path("source/")), 60u);
  EXPECT_EQ(GetDirectorySize(dir.Path("source/sub")), 50u);
  EXPECT_EQ(GetDirectorySize(dir.Path("source/a.txt")), 0u);
  EXPECT_EQ(GetDirectorySize(dir.Path("source/link")), 0u);
  EXPECT_EQ(GetDirectorySize(dir.Path("missing")), 0u);
  EXPECT_EQ(GetDirectorySize(""), 0u);
}

}  // namespace

}  // namespace zuza
