#include "files/file_ops.h"

#include <fcntl.h>
#include <ftw.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "support/file_checks.h"
#include "support/syscall_filter.h"
#include "support/temp_dir.h"

namespace zuza {

namespace {

// Root hands the tree to the user RunUnprivileged becomes.
void GiveToUnprivilegedUser(const std::string& top) {
  if (geteuid() != 0) return;
  nftw(
      top.c_str(),
      [](const char* path, const struct stat*, int, struct FTW*) {
        return lchown(path, 65534, 65534) == 0 ? 0 : -1;
      },
      16, FTW_PHYS);
}

TEST(DescriptorPositions, SeekTruncateAndReportFailuresByTheirOwnValues) {
  TempDir dir;
  std::string path = dir.WriteFile("f", "0123456789");
  int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_NE(fd, -1);

  EXPECT_EQ(SetFilePointer(fd, -3, SEEK_END), 7u);
  EXPECT_EQ(GetFilePosition(fd), 7u);
  EXPECT_EQ(SetFilePointer(fd, -2, SEEK_CUR), 5u);
  EXPECT_TRUE(SetEndOfFile(fd));
  EXPECT_EQ(ContentsOf(path), "01234");

  EXPECT_TRUE(SeekFileDescriptor(fd, 2));
  EXPECT_EQ(GetFilePosition(fd), 2u);
  EXPECT_TRUE(TruncateFileDescriptor(fd, 8));
  EXPECT_EQ(ContentsOf(path), std::string("01234\0\0\0", 8));
  // Before the start: lseek refuses it.
  EXPECT_EQ(SetFilePointer(fd, -1, SEEK_SET), std::nullopt);
  EXPECT_EQ(errno, EINVAL);
  // Past 4 GiB - 1, which once stood for failure, is a position like any other.
  EXPECT_EQ(SetFilePointer(fd, 0xFFFFFFFF, SEEK_SET), 0xFFFFFFFFu);
  EXPECT_EQ(SetFilePointer(fd, 1, SEEK_CUR), 0x100000000u);
  close(fd);

  EXPECT_EQ(SetFilePointer(fd, 0, SEEK_SET), std::nullopt);
  EXPECT_FALSE(SeekFileDescriptor(fd, 0));
  EXPECT_EQ(errno, EBADF);
  EXPECT_EQ(GetFilePosition(fd), std::nullopt);
  EXPECT_FALSE(SetEndOfFile(fd));
  EXPECT_FALSE(TruncateFileDescriptor(fd, 0));
  EXPECT_EQ(errno, EBADF);
}

TEST(PathStatus, ReportsEntriesThemselvesNeverTheirLinkTargets) {
  TempDir dir;
  std::string file = dir.WriteFile("file", "12345");
  std::string sub = dir.MakeDirs("sub");
  std::string to_file = dir.Symlink("to_file", file);
  std::string to_dir = dir.Symlink("to_dir", sub);
  std::string dangling = dir.Symlink("dangling", dir.Path("nothing"));
  std::string missing = dir.Path("missing");
  std::string below_file = file + "/x";

  struct Case {
    std::string path;
    bool regular, symlink, directory, missing;
  };
  const Case cases[] = {
      {file, true, false, false, false},        {sub, false, false, true, false},
      {to_file, false, true, false, false},     {to_dir, false, true, false, false},
      {dangling, false, true, false, false},    {missing, false, false, false, true},
      {below_file, false, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(IsRegularFile(c.path.c_str()), c.regular);
    EXPECT_EQ(IsSymlinkPath(c.path.c_str()), c.symlink);
    EXPECT_EQ(DirectoryExists(c.path.c_str()), c.directory);
    EXPECT_EQ(IsPathMissing(c.path.c_str()), c.missing);
  }

  struct stat st;
  ASSERT_TRUE(GetFileStatus(to_file.c_str(), &st));
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_FALSE(GetFileStatus(missing.c_str(), &st));
  EXPECT_EQ(errno, ENOENT);

  EXPECT_EQ(GetFileSizeIn(dir.path().c_str(), "file"), 5u);
  EXPECT_EQ(GetFileSizeIn(dir.path().c_str(), "to_file"), std::nullopt);  // a link, not a file
  EXPECT_EQ(GetFileSizeIn(dir.path().c_str(), "sub"), std::nullopt);
  EXPECT_EQ(GetFileSizeIn(dir.path().c_str(), "missing"), std::nullopt);

  EXPECT_TRUE(CanAccess(file.c_str(), R_OK | W_OK));
  EXPECT_FALSE(CanAccess(missing.c_str(), F_OK));
  EXPECT_FALSE(IsOnOtherDevice(file.c_str(), sub.c_str()));
  EXPECT_FALSE(IsOnOtherDevice(file.c_str(), missing.c_str()));
}

TEST(PathStatus, CloudPathsAreDirectoriesWithoutLooking) {
  EXPECT_TRUE(DirectoryExists("cloud:/s3/bucket/nothing/here"));
  EXPECT_EQ(GetFreeDiskSpaceNear("cloud:/s3/bucket"), INT64_MAX);
}

TEST(PathStatus, SearchRefusedIsNotMissing) {
  TempDir dir;
  std::string closed = dir.MakeDirs("closed");
  dir.WriteFile("closed/f", "");
  ASSERT_EQ(chmod(closed.c_str(), 0), 0);
  int status = RunUnprivileged(dir.path().c_str(), [](void*) {
    if (IsPathMissing("closed/f") || errno != EACCES) return 1;
    return IsRegularFile("closed/f") ? 2 : 0;
  }, nullptr);
  if (status == kCannotDropPrivileges) GTEST_SKIP() << "cannot act as another user";
  EXPECT_EQ(status, 0);
}

TEST(FileTimes, SetWholeSecondsOnFilesLinksAndDescriptors) {
  TempDir dir;
  std::string file = dir.WriteFile("file", "x");
  std::string other = dir.WriteFile("other", "y");
  std::string link = dir.Symlink("link", file);

  ASSERT_TRUE(SetFileTimes(file.c_str(), 1000000000));
  EXPECT_EQ(GetFileMTime(file.c_str()), 1000000000);
  struct stat st;
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_atim.tv_sec, 1000000000);
  EXPECT_EQ(st.st_mtim.tv_nsec, 0);

  // The link's own times change; its target keeps the ones set above.
  ASSERT_TRUE(SetLinkTimes(link.c_str(), 1200000000));
  EXPECT_EQ(GetFileMTime(link.c_str()), 1200000000);
  EXPECT_EQ(GetFileMTime(file.c_str()), 1000000000);
  // Through a link, SetFileTimes reaches the target.
  ASSERT_TRUE(SetFileTimes(link.c_str(), 1100000000));
  EXPECT_EQ(GetFileMTime(file.c_str()), 1100000000);
  EXPECT_EQ(GetFileMTime(link.c_str()), 1200000000);

  int fd = open(other.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_NE(fd, -1);
  EXPECT_TRUE(SetDescriptorTimes(fd, 5, 1300000000));
  close(fd);
  EXPECT_EQ(GetFileMTime(other.c_str()), 1300000000);

  EXPECT_FALSE(SetFileTimes(dir.Path("missing").c_str(), 1));
  EXPECT_EQ(GetFileMTime(dir.Path("missing").c_str()), std::nullopt);
  EXPECT_EQ(GetFileCTime(dir.Path("missing").c_str()), std::nullopt);
  EXPECT_GT(GetFileCTime(file.c_str()).value_or(0), 0);
  // The epoch is a time like any other, not a failure.
  ASSERT_TRUE(SetFileTimes(file.c_str(), 0));
  EXPECT_EQ(GetFileMTime(file.c_str()), 0);
}

TEST(CreationMask, NewFilesAndFoldersLoseTheGroupAndOtherBitsOfTheUmask) {
  TempDir dir;
  ScopedUmask mask(0077);
  ASSERT_TRUE(OpenFileDescriptor(dir.Path("f").c_str(), OpenMode::kReadWrite, false, 0, false));
  EXPECT_EQ(ModeOf(dir.Path("f")), 0600);
  EXPECT_TRUE(MakeDirectory(dir.Path("d").c_str()));
  EXPECT_EQ(errno, 0);
  EXPECT_EQ(ModeOf(dir.Path("d")), 0700);
  EXPECT_FALSE(MakeDirectory(dir.Path("d").c_str()));
  EXPECT_EQ(errno, EEXIST);
}

TEST(RenameNoReplace, MovesOnlyWhenNothingIsAtTheTarget) {
  TempDir dir;
  std::string source = dir.WriteFile("source", "new");
  std::string existing = dir.WriteFile("existing", "old");
  std::string dangling = dir.Symlink("dangling", dir.Path("nowhere"));

  // Something at the target, even a link to nothing: EEXIST and nothing moves.
  for (const std::string& target : {existing, dangling}) {
    SCOPED_TRACE(target);
    EXPECT_FALSE(RenameNoReplace(source.c_str(), target.c_str()));
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(ContentsOf(source), "new");
  }
  EXPECT_EQ(ContentsOf(existing), "old");
  EXPECT_TRUE(IsSymlinkPath(dangling.c_str()));

  // Into a directory that does not exist: the rename itself fails.
  EXPECT_FALSE(RenameNoReplace(source.c_str(), dir.Path("no/such").c_str()));
  EXPECT_EQ(errno, ENOENT);

  EXPECT_TRUE(RenameNoReplace(source.c_str(), dir.Path("moved").c_str()));
  EXPECT_FALSE(EntryExists(source));
  EXPECT_EQ(ContentsOf(dir.Path("moved")), "new");

  // Directories and links move as themselves.
  std::string sub = dir.MakeDirs("sub/inner");
  EXPECT_TRUE(RenameNoReplace(dir.Path("sub").c_str(), dir.Path("sub2").c_str()));
  EXPECT_TRUE(DirectoryExists(dir.Path("sub2/inner").c_str()));
  EXPECT_FALSE(RenameNoReplace(dir.Path("sub2").c_str(), existing.c_str()));
  EXPECT_EQ(errno, EEXIST);
  EXPECT_TRUE(RenameNoReplace(dangling.c_str(), dir.Path("dangling2").c_str()));
  EXPECT_TRUE(IsSymlinkPath(dir.Path("dangling2").c_str()));
}

TEST(RenameNoReplace, NeverReplacesWhereTheFileSystemRefusesTheAtomicCheck) {
  TempDir dir;
  dir.WriteFile("source", "new");
  dir.WriteFile("existing", "old");
  dir.Symlink("dangling", dir.Path("nowhere"));
  dir.MakeDirs("folder/inner");
  int status = RunInChild(dir.path().c_str(), [](void*) {
    // As a file system that does not take RENAME_NOREPLACE answers.
    if (!FailSystemCall(SYS_renameat2, EINVAL)) return kCannotDropPrivileges;
    if (syscall(SYS_renameat2, AT_FDCWD, "source", AT_FDCWD, "x", 0) != -1 || errno != EINVAL) return 9;
    auto refused = [](const char* source, const char* target) {
      return !RenameNoReplace(source, target) && errno == EEXIST;
    };
    if (!refused("source", "existing") || ContentsOf("existing") != "old") return 1;
    if (!refused("source", "dangling") || !IsSymlinkPath("dangling")) return 2;
    if (!refused("folder", "existing") || !DirectoryExists("folder")) return 3;
    if (RenameNoReplace("source", "no/such") || errno != ENOENT) return 4;
    if (!RenameNoReplace("source", "moved") || EntryExists("source")) return 5;
    if (ContentsOf("moved") != "new") return 6;
    if (!RenameNoReplace("folder", "folder2") || !DirectoryExists("folder2/inner")) return 7;
    return 0;
  }, nullptr);
  if (status == kCannotDropPrivileges) GTEST_SKIP() << "system calls cannot be filtered here";
  EXPECT_EQ(status, 0);
  // Nothing stays linked twice.
  struct stat st;
  ASSERT_EQ(lstat(dir.Path("moved").c_str(), &st), 0);
  EXPECT_EQ(st.st_nlink, 1u);
}

TEST(RemoveDirectoryTree, RemovesDepthFirstWithoutFollowingLinks) {
  TempDir dir;
  TempDir outside;
  std::string kept = outside.WriteFile("kept", "x");
  dir.MakeDirs("tree/a/b");
  dir.WriteFile("tree/a/b/f", "1");
  dir.WriteFile("tree/.hidden", "2");
  dir.Symlink("tree/a/link", outside.path());
  dir.Symlink("tree/dangling", dir.Path("nothing"));

  EXPECT_TRUE(RemoveDirectoryTree(dir.Path("tree").c_str()));
  EXPECT_FALSE(EntryExists(dir.Path("tree")));
  EXPECT_EQ(ContentsOf(kept), "x");
  EXPECT_FALSE(RemoveDirectoryTree(dir.Path("tree").c_str()));
}

TEST(RemoveDirectoryTree, ReportsEntriesItCouldNotRemoveAndStillRemovesTheRest) {
  TempDir dir;
  std::string tree = dir.MakeDirs("tree/locked");
  dir.WriteFile("tree/locked/f", "1");
  dir.WriteFile("tree/g", "2");
  dir.WriteFile("tree/z", "3");
  ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
  GiveToUnprivilegedUser(dir.Path("tree"));
  int status = RunUnprivileged(dir.path().c_str(), [](void*) {
    // The file inside cannot be unlinked, so neither can its directory.
    if (chmod("tree/locked", 0500) != 0) return kCannotDropPrivileges;
    return RemoveDirectoryTree("tree") ? 1 : 0;
  }, nullptr);
  if (status == kCannotDropPrivileges) GTEST_SKIP() << "cannot act as another user";
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(EntryExists(dir.Path("tree/locked/f")));
  EXPECT_FALSE(EntryExists(dir.Path("tree/g")));
  EXPECT_FALSE(EntryExists(dir.Path("tree/z")));
}

TEST(IsDirectoryEmpty, HiddenEntriesDoNotCountAndFailuresAreNotEmpty) {
  TempDir dir;
  std::string sub = dir.MakeDirs("sub");
  EXPECT_EQ(IsDirectoryEmpty(sub.c_str()), true);
  dir.WriteFile("sub/.hidden", "");
  EXPECT_EQ(IsDirectoryEmpty(sub.c_str()), true);
  dir.WriteFile("sub/plain", "");
  EXPECT_EQ(IsDirectoryEmpty(sub.c_str()), false);

  EXPECT_EQ(IsDirectoryEmpty(dir.Path("missing").c_str()), std::nullopt);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(IsDirectoryEmpty(dir.Path("sub/plain").c_str()), std::nullopt);
  EXPECT_EQ(errno, ENOTDIR);
}

TEST(ListDirectory, AppendsPlainNamesAndHiddenOnesOnlyWhenAsked) {
  TempDir dir;
  std::string sub = dir.MakeDirs("sub");
  dir.WriteFile("sub/plain", "");
  dir.WriteFile("sub/.hidden", "");
  dir.MakeDirs("sub/folder");
  dir.WriteFile("sub/bad\xff\xfe", "");

  std::vector<std::string> names = {"kept"};
  EXPECT_TRUE(ListDirectory(&names, sub.c_str(), false));
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"folder", "kept", "plain"}));

  names.clear();
  EXPECT_TRUE(ListDirectory(&names, sub.c_str(), true));
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".hidden", "folder", "plain"}));

  names = {"kept"};
  EXPECT_FALSE(ListDirectory(&names, dir.Path("missing").c_str(), true));
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(names, std::vector<std::string>{"kept"});
}

TEST(RemovingEntries, FilesAndEmptyDirectoriesEachByTheirOwnCall) {
  TempDir dir;
  std::string file = dir.WriteFile("f", "");
  std::string sub = dir.MakeDirs("sub");
  EXPECT_FALSE(DeleteFile(sub.c_str()));
  EXPECT_TRUE(DirectoryExists(sub.c_str()));
  EXPECT_FALSE(RemoveDirectory(file.c_str()));
  EXPECT_TRUE(DeleteFile(file.c_str()));
  EXPECT_FALSE(EntryExists(file));
  EXPECT_FALSE(DeleteFile(file.c_str()));
  EXPECT_EQ(GetLastErrorCode(), ENOENT);
  dir.WriteFile("sub/x", "");
  EXPECT_FALSE(RemoveDirectory(sub.c_str()));
  EXPECT_TRUE(DeleteFile((sub + "/x").c_str()));
  EXPECT_TRUE(RemoveDirectory(sub.c_str()));
}

TEST(FreeDiskSpace, MeasuresTheNearestExistingAncestor) {
  TempDir dir;
  int64_t here = GetFreeDiskSpace(dir.path().c_str()).value_or(0);
  ASSERT_GT(here, 0);
  // Other writers on the volume may change the figure between the calls.
  int64_t near = GetFreeDiskSpaceNear(dir.Path("not/yet/there/").c_str()).value_or(0);
  EXPECT_GT(near, 0);
  EXPECT_LT(std::abs(near - here), int64_t{1} << 30);
  EXPECT_EQ(GetFreeDiskSpace(dir.Path("missing").c_str()), std::nullopt);
  EXPECT_GT(GetFreeDiskSpaceNear("relative/and/missing").value_or(0), 0);
}

}  // namespace

}  // namespace zuza
