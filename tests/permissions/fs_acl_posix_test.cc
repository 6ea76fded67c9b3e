#include "permissions/fs_acl_posix.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>

#include "files/file_handle.h"
#include "files/folder_handle.h"
#include "files/symlink_handle.h"
#include "platform/accounts.h"
#include "support/capture_log.h"
#include "support/file_checks.h"
#include "support/temp_dir.h"

namespace zuza {

namespace {

// An id no account has.
constexpr uint32_t kNoAccount = 4294967290u;

FSAclPosix MakeAcl(PosixAclMode mode, uint32_t perm) {
  FSAclPosix acl;
  acl.mode = mode;
  acl.perm = perm;
  return acl;
}

struct stat StatusOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st;
}

// An account other than root's that exists here, for files given away.
struct Account {
  uint32_t uid;
  uint32_t gid;
  std::string user;
  std::string group;
};
std::optional<Account> OtherAccount() {
  std::optional<std::string> user = LookUpUserName(65534);
  std::optional<std::string> group = LookUpGroupName(65534);
  if (!user || !group) return std::nullopt;
  return Account{65534, 65534, *user, *group};
}

TEST(FSAclPosixApply, OnlyThePermissionBitsAreApplied) {
  TempDir dir;
  std::string file = dir.WriteFile("file", "x");
  std::string folder = dir.MakeDirs("folder");
  FSAclPosix acl = MakeAcl(PosixAclMode::kIds, 04755);
  acl.uid = geteuid();
  acl.gid = getegid();

  EXPECT_TRUE(acl.ApplyToPath(file, FileEntryType::kFile));
  EXPECT_EQ(ModeOf(file), 0755);
  acl.perm = 01777;
  EXPECT_TRUE(acl.ApplyToPath(folder, FileEntryType::kDirectory));
  EXPECT_EQ(ModeOf(folder), 0777);

  errno = 0;
  EXPECT_FALSE(acl.ApplyToPath(dir.Path("missing"), FileEntryType::kFile));
  EXPECT_EQ(errno, ENOENT);
}

TEST(FSAclPosixApply, AnUnknownOwnerNameChangesNoOwner) {
  if (geteuid() != 0) GTEST_SKIP() << "only user 0 changes owners";
  std::optional<Account> other = OtherAccount();
  if (!other) GTEST_SKIP() << "no second account";
  TempDir dir;
  std::string file = dir.WriteFile("file", "x");
  ASSERT_EQ(chown(file.c_str(), other->uid, other->gid), 0);
  FSAclPosix acl = MakeAcl(PosixAclMode::kNames, 0640);
  acl.userName = "no-such-account-of-zuza";
  acl.groupName = *LookUpGroupName(0);

  EXPECT_TRUE(acl.ApplyToPath(file, FileEntryType::kFile));
  EXPECT_EQ(StatusOf(file).st_uid, other->uid);
  EXPECT_EQ(StatusOf(file).st_gid, 0u);
  EXPECT_EQ(ModeOf(file), 0640);
}

TEST(FSAclPosixApply, OwnersThatExistAreSetByIdOrName) {
  if (geteuid() != 0) GTEST_SKIP() << "only user 0 changes owners";
  std::optional<Account> other = OtherAccount();
  if (!other) GTEST_SKIP() << "no second account";
  TempDir dir;
  struct Case {
    const char* what;
    FSAclPosix acl;
    uint32_t uid;
    uint32_t gid;
  };
  FSAclPosix by_ids = MakeAcl(PosixAclMode::kIds, 0600);
  by_ids.uid = other->uid;
  by_ids.gid = other->gid;
  FSAclPosix by_names = MakeAcl(PosixAclMode::kNames, 0600);
  by_names.userName = other->user;
  by_names.groupName = other->group;
  by_names.uid = kNoAccount;  // ids do not count in this mode
  FSAclPosix unknown_ids = MakeAcl(PosixAclMode::kIds, 0600);
  unknown_ids.uid = kNoAccount;
  unknown_ids.gid = kNoAccount;
  const Case cases[] = {
      {"ids", by_ids, other->uid, other->gid},
      {"names", by_names, other->uid, other->gid},
      {"ids without accounts", unknown_ids, 0, 0},
  };
  for (const Case& c : cases) {
    std::string file = dir.WriteFile(c.what, "x");
    EXPECT_TRUE(c.acl.ApplyToPath(file, FileEntryType::kFile)) << c.what;
    EXPECT_EQ(StatusOf(file).st_uid, c.uid) << c.what;
    EXPECT_EQ(StatusOf(file).st_gid, c.gid) << c.what;
    EXPECT_EQ(ModeOf(file), 0600) << c.what;
  }
}

TEST(FSAclPosixApply, AnUnknownModeIsReportedAndTakenAsNames) {
  if (geteuid() != 0) GTEST_SKIP() << "only user 0 changes owners";
  std::optional<Account> other = OtherAccount();
  if (!other) GTEST_SKIP() << "no second account";
  TempDir dir;
  std::string file = dir.WriteFile("file", "x");
  FSAclPosix acl = MakeAcl(static_cast<PosixAclMode>(7), 0600);
  acl.userName = other->user;
  acl.groupName = other->group;
  CaptureLog log;
  EXPECT_TRUE(acl.ApplyToPath(file, FileEntryType::kFile));
  EXPECT_TRUE(log.Contains("assert failed"));
  EXPECT_EQ(StatusOf(file).st_uid, other->uid);
}

TEST(FSAclPosixApply, WithoutUserZeroOwnersStayAndTheBitsAreApplied) {
  TempDir dir;
  ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
  int status = RunUnprivileged(
      dir.path().c_str(),
      [](void*) {
        if (close(creat("own", 0600)) != 0) return 1;
        FSAclPosix acl = MakeAcl(PosixAclMode::kIds, 0644);
        acl.uid = 0;
        acl.gid = 0;
        // Through a handle: a process that changed its user may not reach
        // /proc/self/fd, which the path's no-follow chmod needs.
        FileHandle handle("own");
        if (!handle.Open(OpenMode::kRead, {}) || !acl.ApplyToHandle(handle)) return 2;
        struct stat st;
        if (lstat("own", &st) != 0 || st.st_uid != geteuid()) return 3;
        return (st.st_mode & 07777) == 0644 ? 0 : 4;
      },
      nullptr);
  if (status == kCannotDropPrivileges) GTEST_SKIP() << "cannot act as another user";
  EXPECT_EQ(status, 0);
}

TEST(FSAclPosixApply, ALinkGetsOnlyItsOwnOwnerAndNeverBits) {
  TempDir dir;
  std::string target = dir.WriteFile("target", "x");
  ASSERT_EQ(chmod(target.c_str(), 0600), 0);
  std::string link = dir.Symlink("link", target);
  std::optional<Account> other = OtherAccount();
  bool root = geteuid() == 0 && other;
  FSAclPosix acl = MakeAcl(PosixAclMode::kIds, 0777);
  acl.uid = root ? other->uid : geteuid();
  acl.gid = root ? other->gid : getegid();

  EXPECT_TRUE(acl.ApplyToPath(link, FileEntryType::kSymlink));
  // Told it is a file, the link still passes on no bits.
  EXPECT_TRUE(acl.ApplyToPath(link, FileEntryType::kFile));
  EXPECT_EQ(ModeOf(target), 0600);
  EXPECT_EQ(StatusOf(link).st_uid, acl.uid);
  EXPECT_EQ(StatusOf(target).st_uid, geteuid());
}

TEST(FSAclPosixApply, HandlesGetTheBitsThroughTheirDescriptor) {
  TempDir dir;
  std::string path = dir.WriteFile("file", "x");
  FSAclPosix acl = MakeAcl(PosixAclMode::kIds, 04751);
  acl.uid = geteuid();
  acl.gid = getegid();

  FileHandle file(path);
  errno = 0;
  EXPECT_FALSE(acl.ApplyToHandle(file));
  EXPECT_EQ(errno, EBADF);
  ASSERT_TRUE(file.Open(OpenMode::kRead, {}));
  EXPECT_TRUE(acl.ApplyToHandle(file));
  EXPECT_EQ(ModeOf(path), 0751);

  std::string folder_path = dir.MakeDirs("folder");
  FolderHandle folder(folder_path);
  ASSERT_TRUE(folder.Open(OpenMode::kRead, {}));
  acl.perm = 0700;
  EXPECT_TRUE(acl.ApplyToHandle(folder));
  EXPECT_EQ(ModeOf(folder_path), 0700);

  // An open link handle holds its target: neither may change.
  SymlinkHandle link(dir.Symlink("link", path));
  ASSERT_TRUE(link.Open(OpenMode::kRead, {}));
  acl.perm = 0777;
  EXPECT_FALSE(acl.ApplyToHandle(link));
  EXPECT_EQ(errno, EBADF);
  EXPECT_EQ(ModeOf(path), 0751);
}

}  // namespace

}  // namespace zuza
