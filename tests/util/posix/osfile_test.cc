#include "util/posix/osfile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

#include "support/capture_log.h"
#include "support/file_checks.h"
#include "support/temp_dir.h"

namespace {

bool IsCloseOnExec(int fd) {
  int flags = fcntl(fd, F_GETFD);
  return flags != -1 && (flags & FD_CLOEXEC);
}

TEST(CreationMask, KeepsOnlyGroupAndOtherBitsAndShapesNewFilesAndDirectories) {
  TempDir dir;
  {
    ScopedUmask mask(0077);
    EXPECT_EQ(GetFileCreationMask(), 0077u);
    int fd = OpenFileDescriptor(dir.Path("f").c_str(), 1, false, 0, 0, false);
    ASSERT_NE(fd, -1);
    close(fd);
    EXPECT_EQ(ModeOf(dir.Path("f")), 0600);
    EXPECT_EQ(MakeDirectoryWithMode(dir.Path("d").c_str(), 0777, false), 0);
    EXPECT_EQ(ModeOf(dir.Path("d")), 0700);
  }
  {
    // The owner's bits are not the creation mask's business; the kernel still
    // applies them.
    ScopedUmask mask(0200);
    EXPECT_EQ(GetFileCreationMask(), 0u);
    int fd = OpenFileDescriptor(dir.Path("g").c_str(), 1, false, 0, 0, false);
    ASSERT_NE(fd, -1);
    close(fd);
    EXPECT_EQ(ModeOf(dir.Path("g")), 0466);
  }
  {
    ScopedUmask mask(022);
    int fd = OpenFileDescriptor(dir.Path("x").c_str(), 1, false, 0, 0, true);
    ASSERT_NE(fd, -1);
    close(fd);
    EXPECT_EQ(ModeOf(dir.Path("x")), 0755);
  }
}

TEST(OpenFileDescriptor, FollowsTheModeTable) {
  TempDir dir;
  std::string path = dir.WriteFile("f", "hello");
  std::string missing = dir.Path("missing");

  // 5 needs an existing file, 1 and 4 create one, 6 refuses an existing one.
  EXPECT_EQ(OpenFileDescriptor(missing.c_str(), 5, false, 0, 0, false), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(OpenFileDescriptor(path.c_str(), 6, false, 0, 0, false), -1);
  EXPECT_EQ(errno, EEXIST);

  int fd = OpenFileDescriptor(path.c_str(), 4, false, 0, 0, false);
  ASSERT_NE(fd, -1);
  ASSERT_EQ(write(fd, "!", 1), 1);
  close(fd);
  fd = OpenFileDescriptor(path.c_str(), 0, false, 0, 0, false);
  ASSERT_NE(fd, -1);
  EXPECT_EQ(ReadRest(fd), "hello!");
  EXPECT_EQ(write(fd, "x", 1), -1);  // read only
  close(fd);

  fd = OpenFileDescriptor(missing.c_str(), 6, false, 0, 0, false);
  ASSERT_NE(fd, -1);
  close(fd);
}

TEST(OpenFileDescriptor, NewFileModeUnlinksSoAnotherHolderKeepsTheOldContents) {
  TempDir dir;
  std::string path = dir.WriteFile("f", "old contents");
  int holder = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_NE(holder, -1);

  int fd = OpenFileDescriptor(path.c_str(), 2, false, 0, 0, false);
  ASSERT_NE(fd, -1);
  struct stat old_st, new_st;
  ASSERT_EQ(fstat(holder, &old_st), 0);
  ASSERT_EQ(fstat(fd, &new_st), 0);
  EXPECT_NE(old_st.st_ino, new_st.st_ino);
  EXPECT_EQ(new_st.st_size, 0);
  EXPECT_EQ(ReadRest(holder), "old contents");
  close(holder);
  close(fd);
}

TEST(OpenFileDescriptor, EveryOpenIsCloseOnExec) {
  TempDir dir;
  std::string path = dir.WriteFile("f", "x");
  for (int mode = 0; mode <= 5; ++mode) {
    int fd = OpenFileDescriptor(path.c_str(), mode, false, 0, 0, false);
    ASSERT_NE(fd, -1) << mode;
    EXPECT_TRUE(IsCloseOnExec(fd)) << mode;
    close(fd);
  }
  int fd = OpenFileForMode(path.c_str(), 2);
  ASSERT_NE(fd, -1);
  EXPECT_TRUE(IsCloseOnExec(fd));
  close(fd);
  fd = OpenWithNoAtime(path.c_str(), O_RDONLY, 0);
  ASSERT_NE(fd, -1);
  EXPECT_TRUE(IsCloseOnExec(fd));
  close(fd);
}

TEST(OpenFileDescriptor, FallsBackWithoutNoAtimeOnSomeoneElsesFile) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  constexpr int kCannotTest = 77;
  TempDir dir;
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  std::string path = dir.WriteFile("roots", "readable");
  ASSERT_EQ(chmod(path.c_str(), 0644), 0);
  pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    // O_NOATIME is refused (EPERM) to anyone but the owner.
    if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0) _exit(kCannotTest);
    int plain = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (plain == -1) _exit(kCannotTest);
    close(plain);
    if (open(path.c_str(), O_RDONLY | O_NOATIME | O_CLOEXEC) != -1 || errno != EPERM) _exit(3);
    int fd = OpenFileDescriptor(path.c_str(), 0, false, 0, 0, false);
    _exit(fd != -1 && ReadRest(fd) == "readable" ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == kCannotTest)
    GTEST_SKIP() << "this machine does not let another user read the file";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(OpenFileDescriptor, RefusesModesOutsideTheTable) {
  TempDir dir;
  CaptureLog log;
  for (int mode : {-1, 7}) {
    EXPECT_EQ(OpenFileDescriptor(dir.Path("f").c_str(), mode, false, 0, 0, false), -1);
    EXPECT_EQ(OpenFileForMode(dir.Path("f").c_str(), mode), -1);
  }
  EXPECT_TRUE(log.Contains("assert failed util/posix/osfile.cc:"));
  EXPECT_NE(access(dir.Path("f").c_str(), F_OK), 0);
}

TEST(OpenFileForMode, CreatesPrivateFilesAndLogsAFailedOpen) {
  TempDir dir;
  ScopedUmask mask(022);
  std::string path = dir.WriteFile("state", "previous");
  int fd = OpenFileForMode(path.c_str(), 2);
  ASSERT_NE(fd, -1);
  close(fd);
  EXPECT_EQ(ModeOf(path), 0600);
  EXPECT_EQ(GetFileSize(path.c_str()), 0);

  CaptureLog log;
  std::string missing = dir.Path("no/such/file");
  EXPECT_EQ(OpenFileForMode(missing.c_str(), 2), -1);
  EXPECT_EQ(errno, ENOENT);
  std::string expected = "Can't open file " + missing + " with mode " +
                         std::to_string(O_RDWR | O_CREAT | O_TRUNC) + " permissions 600 - " +
                         std::to_string(ENOENT) + " " + strerror(ENOENT);
  ASSERT_EQ(log.Lines().size(), 1u);
  EXPECT_EQ(log.Lines()[0], expected);
}

TEST(CloseFileDescriptor, ClosesDescriptorsAndClearsTheSlot) {
  int64_t slot = -1;
  CloseFileDescriptor(&slot);
  EXPECT_EQ(slot, -1);

  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  slot = fds[0];
  CloseFileDescriptor(&slot);
  EXPECT_EQ(slot, -1);
  EXPECT_EQ(fcntl(fds[0], F_GETFD), -1);
  close(fds[1]);
}

TEST(CloseFileDescriptor, ClosesStandardOutputWhenTheSlotHoldsIt) {
  int saved = dup(1);
  ASSERT_NE(saved, -1);
  int64_t slot = 1;
  CloseFileDescriptor(&slot);
  EXPECT_EQ(slot, -1);
  EXPECT_EQ(fcntl(1, F_GETFD), -1);
  ASSERT_EQ(dup2(saved, 1), 1);
  close(saved);
}

TEST(ReadFileDescriptor, StopsAtTheEndOfTheFileAndReadsAtOffsetsWithoutMoving) {
  TempDir dir;
  std::string path = dir.WriteFile("ten", "0123456789");
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_NE(fd, -1);
  char buffer[100];
  uint32_t done = 77;
  EXPECT_TRUE(ReadFileDescriptor(fd, buffer, sizeof buffer, &done, nullptr, false));
  EXPECT_EQ(done, 10u);
  EXPECT_EQ(std::string(buffer, done), "0123456789");

  FileOffset at{4};
  EXPECT_TRUE(ReadFileDescriptor(fd, buffer, 3, &done, &at, false));
  EXPECT_EQ(std::string(buffer, done), "456");
  EXPECT_EQ(at.offset, 4u);
  FileOffset beyond{50};
  EXPECT_TRUE(ReadFileDescriptor(fd, buffer, 3, &done, &beyond, false));
  EXPECT_EQ(done, 0u);
  EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 10);  // pread left the position alone
  close(fd);

  EXPECT_FALSE(ReadFileDescriptor(fd, buffer, 3, &done, nullptr, false));
  EXPECT_EQ(errno, EBADF);
}

TEST(ReadFileDescriptor, GathersShortReadsUnlessPartialIsAllowed) {
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  ASSERT_EQ(write(fds[1], "abc", 3), 3);
  char buffer[16];
  uint32_t done = 0;
  // The pipe has 3 bytes and no end yet: a partial read takes them and returns.
  EXPECT_TRUE(ReadFileDescriptor(fds[0], buffer, sizeof buffer, &done, nullptr, true));
  EXPECT_EQ(std::string(buffer, done), "abc");

  ASSERT_EQ(write(fds[1], "abc", 3), 3);
  std::thread writer([&] {
    EXPECT_EQ(write(fds[1], "def", 3), 3);
    close(fds[1]);
  });
  EXPECT_TRUE(ReadFileDescriptor(fds[0], buffer, 6, &done, nullptr, false));
  writer.join();
  EXPECT_EQ(std::string(buffer, done), "abcdef");
  close(fds[0]);
}

TEST(WriteFileDescriptor, WritesEverythingAtPositionsOrOffsets) {
  TempDir dir;
  std::string path = dir.Path("f");
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_NE(fd, -1);
  uint32_t done = 99;
  EXPECT_TRUE(WriteFileDescriptor(fd, "", 0, &done, nullptr, false));
  EXPECT_EQ(done, 0u);
  std::string big(100000, 'z');
  EXPECT_TRUE(WriteFileDescriptor(fd, big.data(), static_cast<uint32_t>(big.size()), &done, nullptr, false));
  EXPECT_EQ(done, big.size());
  FileOffset at{2};
  EXPECT_TRUE(WriteFileDescriptor(fd, "AB", 2, &done, &at, false));
  EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 100000);
  close(fd);
  EXPECT_FALSE(WriteFileDescriptor(fd, "x", 1, &done, nullptr, false));
  EXPECT_EQ(errno, EBADF);

  std::string text = ContentsOf(path);
  EXPECT_EQ(text.size(), 100000u);
  EXPECT_EQ(text.substr(0, 5), "zzABz");
}

TEST(GetFileSize, MeasuresEntriesThemselves) {
  TempDir dir;
  std::string file = dir.WriteFile("f", std::string(1234, 'x'));
  std::string link = dir.Symlink("l", "f");
  EXPECT_EQ(GetFileSize(file.c_str()), 1234);
  EXPECT_EQ(GetFileSize(link.c_str()), 1);  // the link's own size: its target "f"
  EXPECT_EQ(GetFileSize(dir.Path("missing").c_str()), -1);
}

TEST(ReadLink, ReturnsTargetsOfAnyLengthAndReportsFailures) {
  TempDir dir;
  std::string long_target(4095, 'a');
  for (size_t i = 100; i < long_target.size(); i += 100) long_target[i] = '/';
  dir.Symlink("short", "target");
  dir.Symlink("long", long_target);
  std::string file = dir.WriteFile("file", "");
  EXPECT_EQ(ReadLink(dir.Path("short").c_str()), "target");
  EXPECT_EQ(ReadLink(dir.Path("long").c_str()), long_target);

  int error = 0;
  EXPECT_EQ(ReadLink(dir.Path("missing").c_str(), &error), "");
  EXPECT_EQ(error, ENOENT);
  EXPECT_EQ(ReadLink(file.c_str(), &error), "");
  EXPECT_EQ(error, EINVAL);
  EXPECT_EQ(ReadLink(file.c_str()), "");
}

TEST(MakeDirectoryWithMode, AcceptsAnExistingDirectoryOnlyWhenAllowed) {
  TempDir dir;
  ScopedUmask mask(022);
  std::string path = dir.Path("d");
  EXPECT_EQ(MakeDirectoryWithMode(path.c_str(), 0750, false), 0);
  EXPECT_EQ(ModeOf(path), 0750);
  EXPECT_EQ(MakeDirectoryWithMode(path.c_str(), 0777, true), 0);
  EXPECT_EQ(errno, 0);
  EXPECT_EQ(MakeDirectoryWithMode(path.c_str(), 0777, false), -1);
  EXPECT_EQ(errno, EEXIST);
  // A file where the directory should be is not the directory asked for.
  std::string file = dir.WriteFile("f", "");
  EXPECT_EQ(MakeDirectoryWithMode(file.c_str(), 0777, true), -1);
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(MakeDirectoryWithMode(dir.Path("no/such").c_str(), 0777, true), -1);
  EXPECT_EQ(errno, ENOENT);
}

}  // namespace
