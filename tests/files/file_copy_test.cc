#include "files/file_copy.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <memory>
#include <string>
#include <vector>

#include "files/file_ops.h"
#include "files/named_stream_checks.h"
#include "support/capture_log.h"
#include "support/file_checks.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace zuza {

namespace {

std::vector<std::string> NamesIn(const std::string& directory) {
  std::vector<std::string> names;
  ListDirectory(&names, directory.c_str(), true);
  return names;
}

// A temporary directory on another file system than TempDir's, when the
// machine has one (shared memory is usually one).
std::unique_ptr<TempDir> TempDirOnOtherDevice(const TempDir& here) {
  std::unique_ptr<TempDir> other;
  if (access("/dev/shm", W_OK) == 0) {
    ScopedEnv tmp("TMPDIR", "/dev/shm");
    other = std::make_unique<TempDir>();
  }
  if (other && !IsOnOtherDevice(other->path().c_str(), here.path().c_str())) other.reset();
  return other;
}

TEST(CopyFile, CopiesBytesAndPermissionBitsOverWhateverWasThere) {
  TempDir dir;
  std::string data;
  for (int i = 0; i < 50000; ++i) data.push_back(static_cast<char>(i * 7));
  std::string source = dir.WriteFile("source", data);
  ASSERT_EQ(chmod(source.c_str(), 0750), 0);
  std::string target = dir.WriteFile("target", "something much longer than nothing at all");
  ScopedUmask mask(022);

  EXPECT_TRUE(CopyFile(source.c_str(), target.c_str()));
  EXPECT_EQ(ContentsOf(target), data);
  EXPECT_EQ(ModeOf(target), 0750);
  EXPECT_EQ(ContentsOf(source), data);

  std::string empty = dir.WriteFile("empty", "");
  EXPECT_TRUE(CopyFile(empty.c_str(), target.c_str()));
  EXPECT_EQ(ContentsOf(target), "");
}

TEST(CopyFile, ALinkToADirectoryLeavesTheTargetAlone) {
  TempDir dir;
  dir.MakeDirs("folder");
  std::string link = dir.Symlink("link", dir.Path("folder"));
  std::string target = dir.WriteFile("target", "kept");

  EXPECT_FALSE(CopyFile(link.c_str(), target.c_str()));
  EXPECT_EQ(errno, EISDIR);
  EXPECT_EQ(ContentsOf(target), "kept");
}

TEST(CopyFile, RefusesDirectoriesAndLogsWhatFailed) {
  TempDir dir;
  CaptureLog log;
  std::string folder = dir.MakeDirs("folder");
  EXPECT_FALSE(CopyFile(folder.c_str(), dir.Path("copy").c_str()));
  EXPECT_FALSE(EntryExists(dir.Path("copy")));
  EXPECT_FALSE(CopyFile("cloud:/s3/bucket/key", dir.Path("copy").c_str()));

  EXPECT_FALSE(CopyFile(dir.Path("missing").c_str(), dir.Path("copy").c_str()));
  EXPECT_EQ(errno, ENOENT);
  EXPECT_TRUE(log.Contains("Can't copy file " + dir.Path("missing") + " - 2 "));

  std::string source = dir.WriteFile("source", "x");
  EXPECT_FALSE(CopyFile(source.c_str(), dir.Path("no/such/dir").c_str()));
  EXPECT_EQ(errno, ENOENT);
  EXPECT_TRUE(log.Contains("Can't copy file " + source + " to " + dir.Path("no/such/dir") + " - 2 "));
}

TEST(CopyFile, CopiesTheNamedStreamsAfterTheData) {
  TempDir dir;
  std::string source = dir.WriteFile("source", "data");
  if (!UserAttributesWork(source)) GTEST_SKIP() << "no user attributes here";
  ASSERT_TRUE(StoreAttribute(source, "user.one", "first"));
  ASSERT_TRUE(StoreAttribute(source, "user.two", std::string(3000, 't')));
  std::string target = dir.WriteFile("target", "old");
  ASSERT_TRUE(StoreAttribute(target, "user.stale", "old stream"));

  EXPECT_TRUE(CopyFile(source.c_str(), target.c_str()));
  EXPECT_EQ(ContentsOf(target), "data");
  EXPECT_EQ(AttributeOf(target, "user.one"), "first");
  EXPECT_EQ(AttributeOf(target, "user.two"), std::string(3000, 't'));
  EXPECT_FALSE(AttributeOf(target, "user.stale"));
  EXPECT_EQ(AttributeOf(source, "user.one"), "first");
}

TEST(MoveFileReplacing, RenamesOverTheTargetInOneStep) {
  TempDir dir;
  std::string source = dir.WriteFile("source", "new");
  std::string target = dir.WriteFile("target", "old");
  struct stat before;
  ASSERT_EQ(lstat(source.c_str(), &before), 0);

  EXPECT_TRUE(MoveFileReplacing(source.c_str(), target.c_str()));
  EXPECT_FALSE(EntryExists(source));
  EXPECT_EQ(ContentsOf(target), "new");
  struct stat after;
  ASSERT_EQ(lstat(target.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);

  // Onto a missing target, and onto a link, which is replaced, not followed.
  std::string elsewhere = dir.WriteFile("elsewhere", "keep");
  std::string link = dir.Symlink("link", elsewhere);
  EXPECT_TRUE(MoveFileReplacing(target.c_str(), dir.Path("fresh").c_str()));
  EXPECT_TRUE(MoveFileReplacing(dir.Path("fresh").c_str(), link.c_str()));
  EXPECT_FALSE(IsSymlinkPath(link.c_str()));
  EXPECT_EQ(ContentsOf(link), "new");
  EXPECT_EQ(ContentsOf(elsewhere), "keep");
}

TEST(MoveFileReplacing, LeavesEverythingInPlaceWhenItCannotMove) {
  TempDir dir;
  std::string folder = dir.MakeDirs("folder");
  std::string target = dir.WriteFile("target", "old");
  EXPECT_FALSE(MoveFileReplacing(folder.c_str(), target.c_str()));
  EXPECT_TRUE(DirectoryExists(folder.c_str()));
  EXPECT_EQ(ContentsOf(target), "old");

  // A file onto a directory: the rename fails and nothing is removed.
  std::string source = dir.WriteFile("source", "new");
  std::string occupied = dir.MakeDirs("occupied");
  dir.WriteFile("occupied/inside", "i");
  EXPECT_FALSE(MoveFileReplacing(source.c_str(), occupied.c_str()));
  EXPECT_EQ(ContentsOf(source), "new");
  EXPECT_EQ(ContentsOf(occupied + "/inside"), "i");

  // A missing source leaves the target alone.
  EXPECT_FALSE(MoveFileReplacing(dir.Path("missing").c_str(), target.c_str()));
  EXPECT_EQ(ContentsOf(target), "old");

  std::string link = dir.Symlink("link", target);
  EXPECT_FALSE(MoveFileReplacing(link.c_str(), dir.Path("moved").c_str()));
  EXPECT_TRUE(IsSymlinkPath(link.c_str()));
}

TEST(MoveFileReplacing, TheSamePathIsReportedAndLeftAlone) {
  TempDir dir;
  CaptureLog log;
  std::string path = dir.WriteFile("f", "x");
  EXPECT_TRUE(MoveFileReplacing(path.c_str(), path.c_str()));
  EXPECT_TRUE(log.Contains("assert failed"));
  EXPECT_EQ(ContentsOf(path), "x");
}

TEST(MoveFileReplacing, CopiesAcrossFileSystemsThenRemovesTheSource) {
  TempDir dir;
  std::unique_ptr<TempDir> other = TempDirOnOtherDevice(dir);
  if (!other) GTEST_SKIP() << "no second file system to move across";
  std::string data(100000, 'q');
  std::string source = other->WriteFile("source", data);
  ASSERT_EQ(chmod(source.c_str(), 0640), 0);
  std::string target = dir.WriteFile("target", "old");
  // A file named like a temporary one must survive the move.
  std::string bystander = dir.WriteFile(".~move-00000000-0001", "bystander");

  EXPECT_TRUE(MoveFileReplacing(source.c_str(), target.c_str()));
  EXPECT_FALSE(EntryExists(source));
  EXPECT_EQ(ContentsOf(target), data);
  EXPECT_EQ(ModeOf(target), 0640);
  EXPECT_EQ(ContentsOf(bystander), "bystander");
  // No temporary file is left behind.
  EXPECT_EQ(NamesIn(dir.path()).size(), 2u);
}

TEST(MoveFileReplacing, TakesTheNamedStreamsAcrossFileSystems) {
  TempDir dir;
  std::unique_ptr<TempDir> other = TempDirOnOtherDevice(dir);
  if (!other) GTEST_SKIP() << "no second file system to move across";
  std::string source = other->WriteFile("source", "data");
  std::string target = dir.WriteFile("target", "old");
  if (!UserAttributesWork(source) || !UserAttributesWork(target)) GTEST_SKIP() << "no user attributes here";
  ASSERT_TRUE(StoreAttribute(source, "user.s", "stream"));

  EXPECT_TRUE(MoveFileReplacing(source.c_str(), target.c_str()));
  EXPECT_FALSE(EntryExists(source));
  EXPECT_EQ(ContentsOf(target), "data");
  EXPECT_EQ(AttributeOf(target, "user.s"), "stream");
}

TEST(MoveFileReplacing, AFailedCopyAcrossFileSystemsKeepsTheTargetAndTheSource) {
  TempDir dir;
  std::unique_ptr<TempDir> other = TempDirOnOtherDevice(dir);
  if (!other) GTEST_SKIP() << "no second file system to move across";
  std::string source = other->WriteFile("source", std::string(100, 'n'));
  std::string target = dir.WriteFile("target", "old");
  pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    // Writes past 10 bytes fail (EFBIG), so the copy cannot complete.
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = {10, 10};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(2);
    _exit(MoveFileReplacing(source.c_str(), target.c_str()) ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(ContentsOf(target), "old");
  EXPECT_EQ(ContentsOf(source), std::string(100, 'n'));
  EXPECT_EQ(NamesIn(dir.path()), std::vector<std::string>{"target"});
}

}  // namespace

}  // namespace zuza
