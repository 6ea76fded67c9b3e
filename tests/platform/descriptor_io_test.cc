#include "platform/descriptor_io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

#include "platform/util_posix.h"
#include "support/capture_log.h"
#include "support/file_checks.h"
#include "support/temp_dir.h"

namespace zuza {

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
    ASSERT_TRUE(OpenFileDescriptor(dir.Path("f").c_str(), OpenMode::kReadWrite, false, 0, false));
    EXPECT_EQ(ModeOf(dir.Path("f")), 0600);
    EXPECT_TRUE(MakeDirectoryWithMode(dir.Path("d").c_str(), 0777, false));
    EXPECT_EQ(ModeOf(dir.Path("d")), 0700);
  }
  {
    // The owner's bits are not the creation mask's business; the kernel still
    // applies them.
    ScopedUmask mask(0200);
    EXPECT_EQ(GetFileCreationMask(), 0u);
    ASSERT_TRUE(OpenFileDescriptor(dir.Path("g").c_str(), OpenMode::kReadWrite, false, 0, false));
    EXPECT_EQ(ModeOf(dir.Path("g")), 0466);
  }
  {
    ScopedUmask mask(022);
    ASSERT_TRUE(OpenFileDescriptor(dir.Path("x").c_str(), OpenMode::kReadWrite, false, 0, true));
    EXPECT_EQ(ModeOf(dir.Path("x")), 0755);
  }
}

TEST(OpenFileDescriptor, FollowsTheModeTable) {
  TempDir dir;
  std::string path = dir.WriteFile("f", "hello");
  std::string missing = dir.Path("missing");

  // Read-write of an existing file needs one, read-write and append create
  // one, the exclusive mode refuses an existing one.
  EXPECT_FALSE(OpenFileDescriptor(missing.c_str(), OpenMode::kReadWriteExisting, false, 0, false));
  EXPECT_EQ(errno, ENOENT);
  EXPECT_FALSE(OpenFileDescriptor(path.c_str(), OpenMode::kCreateExclusive, false, 0, false));
  EXPECT_EQ(errno, EEXIST);

  UniqueFd fd = OpenFileDescriptor(path.c_str(), OpenMode::kAppend, false, 0, false);
  ASSERT_TRUE(fd);
  ASSERT_EQ(write(fd.Get(), "!", 1), 1);
  fd = OpenFileDescriptor(path.c_str(), OpenMode::kRead, false, 0, false);
  ASSERT_TRUE(fd);
  EXPECT_EQ(ReadRest(fd.Get()), "hello!");
  EXPECT_EQ(write(fd.Get(), "x", 1), -1);  // read only

  EXPECT_TRUE(OpenFileDescriptor(missing.c_str(), OpenMode::kCreateExclusive, false, 0, false));
  EXPECT_TRUE(OpenFileDescriptor(dir.Path("new").c_str(), OpenMode::kReadWrite, false, 0, false));
}

TEST(OpenFileDescriptor, NewFileModeUnlinksSoAnotherHolderKeepsTheOldContents) {
  TempDir dir;
  std::string path = dir.WriteFile("f", "old contents");
  int holder = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_NE(holder, -1);

  UniqueFd fd = OpenFileDescriptor(path.c_str(), OpenMode::kNewFile, false, 0, false);
  ASSERT_TRUE(fd);
  struct stat old_st, new_st;
  ASSERT_EQ(fstat(holder, &old_st), 0);
  ASSERT_EQ(fstat(fd.Get(), &new_st), 0);
  EXPECT_NE(old_st.st_ino, new_st.st_ino);
  EXPECT_EQ(new_st.st_size, 0);
  EXPECT_EQ(ReadRest(holder), "old contents");
  close(holder);
}

TEST(OpenFileDescriptor, EveryOpenIsCloseOnExec) {
  TempDir dir;
  std::string path = dir.WriteFile("f", "x");
  for (OpenMode mode : {OpenMode::kRead, OpenMode::kReadWrite, OpenMode::kNewFile, OpenMode::kAppend,
                        OpenMode::kReadWriteExisting}) {
    UniqueFd fd = OpenFileDescriptor(path.c_str(), mode, false, 0, false);
    ASSERT_TRUE(fd) << static_cast<int>(mode);
    EXPECT_TRUE(IsCloseOnExec(fd.Get())) << static_cast<int>(mode);
  }
  UniqueFd fd = OpenFileForMode(path.c_str(), OpenMode::kNewFile);
  ASSERT_TRUE(fd);
  EXPECT_TRUE(IsCloseOnExec(fd.Get()));
  fd = OpenWithNoAtime(path.c_str(), O_RDONLY, 0);
  ASSERT_TRUE(fd);
  EXPECT_TRUE(IsCloseOnExec(fd.Get()));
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
    UniqueFd fd = OpenFileDescriptor(path.c_str(), OpenMode::kRead, false, 0, false);
    _exit(fd && ReadRest(fd.Get()) == "readable" ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == kCannotTest)
    GTEST_SKIP() << "this machine does not let another user read the file";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(OpenFileDescriptor, RefusesValuesThatAreNoMode) {
  TempDir dir;
  CaptureLog log;
  for (int mode : {-1, 6}) {
    EXPECT_FALSE(OpenFileDescriptor(dir.Path("f").c_str(), static_cast<OpenMode>(mode), false, 0, false));
    EXPECT_FALSE(OpenFileForMode(dir.Path("f").c_str(), static_cast<OpenMode>(mode)));
  }
  EXPECT_TRUE(log.Contains("assert failed platform/descriptor_io.cc:"));
  EXPECT_NE(access(dir.Path("f").c_str(), F_OK), 0);
}

TEST(OpenFileForMode, CreatesPrivateFilesAndLogsAFailedOpen) {
  TempDir dir;
  ScopedUmask mask(022);
  std::string path = dir.WriteFile("state", "previous");
  ASSERT_TRUE(OpenFileForMode(path.c_str(), OpenMode::kNewFile));
  EXPECT_EQ(ModeOf(path), 0600);
  EXPECT_EQ(ContentsOf(path), "");

  CaptureLog log;
  std::string missing = dir.Path("no/such/file");
  EXPECT_FALSE(OpenFileForMode(missing.c_str(), OpenMode::kNewFile));
  EXPECT_EQ(errno, ENOENT);
  std::string expected = "Can't open file " + missing + " with mode " +
                         std::to_string(O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW) + " permissions 600 - " +
                         std::to_string(ENOENT) + " " + strerror(ENOENT);
  ASSERT_EQ(log.Lines().size(), 1u);
  EXPECT_EQ(log.Lines()[0], expected);
}

TEST(OpenFileForMode, RefusesALinkAndWhatIsNotTheUsersOwnRegularFile) {
  TempDir dir;
  const std::string target = dir.WriteFile("target", "kept");
  const std::string link = dir.Path("link");
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  const std::string fifo = dir.Path("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string foreign = dir.WriteFile("foreign", "theirs");
  ASSERT_EQ(chown(foreign.c_str(), geteuid() + 1, static_cast<gid_t>(-1)), 0);

  CaptureLog log;
  for (OpenMode mode : {OpenMode::kRead, OpenMode::kReadWrite, OpenMode::kAppend, OpenMode::kReadWriteExisting}) {
    EXPECT_FALSE(OpenFileForMode(link.c_str(), mode));
    EXPECT_EQ(errno, ELOOP);
    EXPECT_FALSE(OpenFileForMode(foreign.c_str(), mode));
    EXPECT_EQ(errno, EPERM);
  }
  // Opening a FIFO for writing alone would block; read-write does not.
  EXPECT_FALSE(OpenFileForMode(fifo.c_str(), OpenMode::kReadWrite));
  EXPECT_EQ(errno, EPERM);
  EXPECT_EQ(ContentsOf(target), "kept");
  EXPECT_EQ(ContentsOf(foreign), "theirs");
}

TEST(GetDescriptorSize, MeasuresTheOpenFile) {
  TempDir dir;
  std::string path = dir.WriteFile("f", std::string(5000, 'x'));
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_NE(fd, -1);
  EXPECT_EQ(GetDescriptorSize(fd), 5000u);
  // The size follows the file, not what this descriptor has read.
  ASSERT_EQ(truncate(path.c_str(), 12), 0);
  EXPECT_EQ(GetDescriptorSize(fd), 12u);
  close(fd);
  EXPECT_EQ(GetDescriptorSize(fd), std::nullopt);
  EXPECT_EQ(errno, EBADF);
}

TEST(GetDescriptorSize, FourGibibytesLessOneIsASizeLikeAnyOther) {
  // Sparse: no disk space is used.
  TempDir dir;
  UniqueFd fd = OpenFileDescriptor(dir.Path("sparse").c_str(), OpenMode::kReadWrite, false, 0, false);
  ASSERT_TRUE(fd);
  if (ftruncate(fd.Get(), 0xFFFFFFFF) != 0) GTEST_SKIP() << "no sparse file here: " << strerror(errno);
  EXPECT_EQ(GetDescriptorSize(fd.Get()), 0xFFFFFFFFu);
  // Reads reach its last bytes and stop at its end.
  FileOffset last_three{0xFFFFFFFC};
  ASSERT_TRUE(WriteFileDescriptor(fd.Get(), "end", 3, &last_three));
  char buffer[8] = {};
  FileOffset near_end{0xFFFFFFFB};
  std::optional<size_t> done = ReadFileDescriptor(fd.Get(), buffer, sizeof buffer, &near_end, false);
  ASSERT_EQ(done, 4u);
  EXPECT_EQ(std::string(buffer, *done), std::string("\0end", 4));
  EXPECT_EQ(GetDescriptorSize(fd.Get()), 0xFFFFFFFFu);
}

TEST(ReadFileDescriptor, StopsAtTheEndOfTheFileAndReadsAtOffsetsWithoutMoving) {
  TempDir dir;
  std::string path = dir.WriteFile("ten", "0123456789");
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_NE(fd, -1);
  char buffer[100];
  std::optional<size_t> done = ReadFileDescriptor(fd, buffer, sizeof buffer, nullptr, false);
  ASSERT_EQ(done, 10u);
  EXPECT_EQ(std::string(buffer, *done), "0123456789");

  FileOffset at{4};
  done = ReadFileDescriptor(fd, buffer, 3, &at, false);
  ASSERT_EQ(done, 3u);
  EXPECT_EQ(std::string(buffer, *done), "456");
  EXPECT_EQ(at.offset, 4u);
  FileOffset beyond{50};
  EXPECT_EQ(ReadFileDescriptor(fd, buffer, 3, &beyond, false), 0u);
  EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 10);  // pread left the position alone
  close(fd);

  EXPECT_EQ(ReadFileDescriptor(fd, buffer, 3, nullptr, false), std::nullopt);
  EXPECT_EQ(errno, EBADF);
}

TEST(ReadFileDescriptor, GathersShortReadsUnlessPartialIsAllowed) {
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  ASSERT_EQ(write(fds[1], "abc", 3), 3);
  char buffer[16];
  // The pipe has 3 bytes and no end yet: a partial read takes them and returns.
  std::optional<size_t> done = ReadFileDescriptor(fds[0], buffer, sizeof buffer, nullptr, true);
  ASSERT_EQ(done, 3u);
  EXPECT_EQ(std::string(buffer, *done), "abc");

  ASSERT_EQ(write(fds[1], "abc", 3), 3);
  std::thread writer([&] {
    EXPECT_EQ(write(fds[1], "def", 3), 3);
    close(fds[1]);
  });
  done = ReadFileDescriptor(fds[0], buffer, 6, nullptr, false);
  writer.join();
  ASSERT_EQ(done, 6u);
  EXPECT_EQ(std::string(buffer, *done), "abcdef");
  close(fds[0]);
}

TEST(WriteFileDescriptor, WritesEverythingAtPositionsOrOffsets) {
  TempDir dir;
  std::string path = dir.Path("f");
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_NE(fd, -1);
  EXPECT_TRUE(WriteFileDescriptor(fd, "", 0, nullptr));
  EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 0);
  std::string big(100000, 'z');
  EXPECT_TRUE(WriteFileDescriptor(fd, big.data(), big.size(), nullptr));
  EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 100000);
  FileOffset at{2};
  EXPECT_TRUE(WriteFileDescriptor(fd, "AB", 2, &at));
  EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 100000);
  close(fd);
  EXPECT_FALSE(WriteFileDescriptor(fd, "x", 1, nullptr));
  EXPECT_EQ(errno, EBADF);

  std::string text = ContentsOf(path);
  EXPECT_EQ(text.size(), 100000u);
  EXPECT_EQ(text.substr(0, 5), "zzABz");
}

}  // namespace

}  // namespace zuza
