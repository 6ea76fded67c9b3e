#include "files/pid_file.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "files/pid_file_path.h"
#include "support/file_checks.h"
#include "support/temp_dir.h"

namespace zuza {

namespace {

const char kRunning[] = "Can't lock pid file. It seems Quorvik Zuza is already running";

std::string OwnPidText() {
  return std::to_string(getpid()) + "\n";
}

// In a second process working in the storage folder: a lock attempt of its
// own, whose message it leaves in the file "message". 0 when it got the lock,
// 1 when it did not.
int LockInChild(void*) {
  PidFile other(".");
  std::string message;
  bool locked = other.Lock(&message, 3, 0);
  FILE* out = fopen("message", "w");
  if (!out) return 2;
  fputs(message.c_str(), out);
  fclose(out);
  return locked ? 0 : 1;
}

TEST(PidFile, ASecondProcessFailsWhileTheFirstHoldsTheLock) {
  TempDir dir;
  PidFile first(dir.path());
  std::string message;
  ASSERT_TRUE(first.TryLock(&message)) << message;

  // Nothing written yet: the message names no pid.
  EXPECT_EQ(RunInChild(dir.path().c_str(), LockInChild, nullptr), 1);
  EXPECT_EQ(ContentsOf(dir.Path("message")), kRunning);

  ASSERT_TRUE(first.WritePid());
  EXPECT_EQ(RunInChild(dir.path().c_str(), LockInChild, nullptr), 1);
  EXPECT_EQ(ContentsOf(dir.Path("message")), std::string(kRunning) + " with pid " + OwnPidText());

  first.Close();
  EXPECT_EQ(RunInChild(dir.path().c_str(), LockInChild, nullptr), 0);
  EXPECT_EQ(ContentsOf(dir.Path("message")), "");
  // The child's lock ended with it.
  EXPECT_TRUE(first.TryLock(&message)) << message;
}

TEST(PidFile, TheLockIsHeldUntilClosed) {
  TempDir dir;
  PidFile pid_file(dir.path());
  std::string message;
  ASSERT_TRUE(pid_file.TryLock(&message));
  // A second attempt keeps the open file: the removed path is not made again.
  ASSERT_EQ(unlink(pid_file.GetPath().c_str()), 0);
  EXPECT_TRUE(pid_file.TryLock(&message));
  EXPECT_FALSE(EntryExists(pid_file.GetPath()));

  pid_file.Close();
  EXPECT_FALSE(pid_file.WritePid());
  EXPECT_TRUE(pid_file.TryLock(&message));
  EXPECT_TRUE(EntryExists(pid_file.GetPath()));
}

TEST(PidFile, PathIsTheConfiguredOneOrVavoPidInTheStorageFolder) {
  TempDir dir;
  PidFile by_default(dir.path());
  EXPECT_EQ(by_default.GetPath(), dir.path() + "/vavo.pid");

  SetPidFilePath(dir.Path("named.pid"));
  PidFile configured(dir.path());
  EXPECT_EQ(configured.GetPath(), dir.Path("named.pid"));
  // The first answer stays.
  SetPidFilePath(dir.Path("other.pid"));
  EXPECT_EQ(configured.GetPath(), dir.Path("named.pid"));
  EXPECT_EQ(by_default.GetPath(), dir.path() + "/vavo.pid");
  SetPidFilePath("");
}

TEST(PidFile, AFileThatCannotBeOpenedIsNamedWithTheReason) {
  TempDir dir;
  PidFile pid_file(dir.Path("missing"));
  std::string message;
  EXPECT_FALSE(pid_file.Lock(&message, 2, 0));
  EXPECT_EQ(message, "Can't open pid file " + dir.Path("missing") + "/vavo.pid. No such file or directory");
}

// The pid file may be named in a folder others can write: a link or another
// user's file there is refused and left as it is.
TEST(PidFile, ALinkOrAnotherUsersFileIsRefusedAndLeftAlone) {
  TempDir dir;
  TempDir outside;
  const std::string target = outside.WriteFile("precious", "keep me");
  dir.Symlink("vavo.pid", target);
  PidFile linked(dir.path());
  std::string message;
  EXPECT_FALSE(linked.TryLock(&message));
  EXPECT_EQ(message.rfind("Can't open pid file " + dir.Path("vavo.pid") + ".", 0), 0u) << message;
  EXPECT_EQ(ContentsOf(target), "keep me");

  TempDir other;
  const std::string planted = other.WriteFile("vavo.pid", "keep me too");
  if (chown(planted.c_str(), 65534, 65534) != 0) GTEST_SKIP() << "cannot give a file away without privileges";
  PidFile foreign(other.path());
  EXPECT_FALSE(foreign.TryLock(&message));
  EXPECT_EQ(message, "Can't use pid file " + planted + ": it is not a regular file of this user");
  EXPECT_EQ(ContentsOf(planted), "keep me too");
}

// A pid file left behind blocks nothing and loses its old text.
TEST(PidFile, AStaleFileIsLockedAndRewritten) {
  ScopedUmask umask(0);
  TempDir dir;
  dir.WriteFile("vavo.pid", "4294967295\nand more\n");
  PidFile pid_file(dir.path());
  std::string message;
  ASSERT_TRUE(pid_file.TryLock(&message)) << message;
  EXPECT_EQ(pid_file.ReadPid(), 4294967295);
  ASSERT_TRUE(pid_file.WritePid());
  EXPECT_EQ(ContentsOf(pid_file.GetPath()), OwnPidText());
  EXPECT_EQ(pid_file.ReadPid(), getpid());

  PidFile created(dir.Path("new"));
  dir.MakeDirs("new");
  ASSERT_TRUE(created.TryLock(&message)) << message;
  EXPECT_EQ(ModeOf(created.GetPath()), 0644u);
}

TEST(PidFile, ReadPidTakesTheNumberAtTheStart) {
  struct Case {
    const char* contents;  // null: no file
    int64_t pid;
  };
  const Case cases[] = {
      {nullptr, 0}, {"", 0}, {"pid 12", 0}, {"12\n", 12}, {"12 and 13", 12}, {"007", 7},
  };
  for (const Case& c : cases) {
    TempDir dir;
    if (c.contents) dir.WriteFile("vavo.pid", c.contents);
    PidFile pid_file(dir.path());
    EXPECT_EQ(pid_file.ReadPid(), c.pid) << (c.contents ? c.contents : "no file");
  }
}

}  // namespace

}  // namespace zuza
