#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>

#include "codec/benc_dict.h"
#include "entries/entry_extra.h"
#include "entries/pv_info.h"
#include "entries/vavo_file_entry.h"
#include "files/open_vavo_handle.h"
#include "files/vavo_file_info.h"
#include "permissions/fs_acl_posix.h"
#include "support/capture_log.h"
#include "support/file_checks.h"
#include "support/scoped_log_mask.h"
#include "support/syscall_filter.h"
#include "support/temp_dir.h"

namespace zuza {

namespace {

VavoFileEntry EntryIn(const TempDir& dir, const char* path, EntryType type = EntryType::kFile) {
  VavoFileEntry entry;
  entry.type = type;
  VavoFileEntry::Location& at = entry.GetOrCreateLocation();
  at.path = PathVector(path);
  at.root_path = std::make_shared<const std::string>(dir.path());
  return entry;
}

std::unique_ptr<FSAclBase> Bits(uint32_t perm) {
  auto acl = std::make_unique<FSAclPosix>();
  acl->uid = geteuid();
  acl->gid = getegid();
  acl->perm = perm;
  acl->mode = PosixAclMode::kIds;
  return acl;
}

std::unique_ptr<FSAclBase> UnknownKind() {
  BencodedDict dict;
  dict.SetInt("type", 9);
  return AclFromDict(dict, PosixAclMode::kIds);
}

class ScopedReadBack {
 public:
  explicit ScopedReadBack(bool on) : previous_(ReadBackTimesAfterFailedWrite.exchange(on)) {}
  ~ScopedReadBack() { ReadBackTimesAfterFailedWrite = previous_; }

 private:
  bool previous_;
};

TEST(FsErrorTypeFromErrno, MapsTheTwoKnownCauses) {
  EXPECT_EQ(FsErrorTypeFromErrno(EACCES, kFsErrorAttributes), kFsErrorAccessDenied);
  EXPECT_EQ(FsErrorTypeFromErrno(kFileLockedError, kFsErrorAttributes), kFsErrorLocked);
  EXPECT_EQ(FsErrorTypeFromErrno(EPERM, kFsErrorAttributes), kFsErrorAttributes);
  EXPECT_EQ(FsErrorTypeFromErrno(ENOENT, kFsErrorAcl), kFsErrorAcl);
}

TEST(ApplyTimes, WritesTheTimesAndForgetsTheRealOnes) {
  TempDir dir;
  std::string path = dir.WriteFile("f", "x");
  VavoFileEntry entry = EntryIn(dir, "f");
  entry.SetRMTime(5);
  entry.SetRCTime(6);
  entry.SetFlag(VavoFileEntry::kChanged, false);
  std::shared_ptr<VavoHandle> holder;
  EXPECT_EQ(entry.ApplyTimes(holder, path, 1600000000, -1), 0);
  ASSERT_NE(holder, nullptr);
  EXPECT_EQ(holder->path, path);
  EXPECT_EQ(GetVavoFileInfo(path, 1).GetMTime(), 1600000000);
  EXPECT_EQ(entry.GetRMTime(), -1);
  EXPECT_EQ(entry.GetRCTime(), -1);
  EXPECT_TRUE(entry.HasFlag(VavoFileEntry::kChanged));

  // A held handle is used as it is.
  auto other = OpenVavoHandle(path, VavoHandleKind::kFile);
  std::shared_ptr<VavoHandle> held = other;
  EXPECT_EQ(entry.ApplyTimes(held, "/no/such/path", 1600000100, -1), 0);
  EXPECT_EQ(held, other);
  EXPECT_EQ(GetVavoFileInfo(path, 1).GetMTime(), 1600000100);
}

TEST(ApplyTimes, AFailedWriteIsReportedWhenTimesAreNotReadBack) {
  TempDir dir;
  VavoFileEntry entry = EntryIn(dir, "missing");
  std::shared_ptr<VavoHandle> holder;
  ScopedReadBack read_back(false);
  CaptureLog log;
  EXPECT_EQ(entry.ApplyTimes(holder, dir.Path("missing"), 1600000000, -1), kFsErrorAttributes);
  EXPECT_TRUE(
      log.Contains("VavoFileEntry: Failed to write attributes for file " + dir.Path("missing") + " - 2"));
  EXPECT_EQ(entry.GetRMTime(), -1);

  ScopedReadBack on(true);
  EXPECT_EQ(entry.ApplyTimes(holder, dir.Path("missing"), 1600000000, -1), kFsErrorAttributes);
  EXPECT_TRUE(
      log.Contains("VavoFileEntry: Failed to get mtime/ctime for file " + dir.Path("missing") + " - 2"));
}

// A file system that keeps its own times: the write is refused, the file is
// there.
int RefusedTimeWrite(void* read_back) {
  if (!FailSystemCall(SYS_utimensat, EACCES)) return kCannotDropPrivileges;
  ReadBackTimesAfterFailedWrite = *static_cast<bool*>(read_back);
  VavoFileEntry entry;
  entry.type = EntryType::kFile;
  entry.GetOrCreateLocation().path = PathVector("f");
  std::shared_ptr<VavoHandle> holder;
  uint8_t result = entry.ApplyTimes(holder, "f", 1600000000, -1);
  int64_t on_disk = GetVavoFileInfo("f", 1).GetMTime();
  if (!*static_cast<bool*>(read_back))
    return result == kFsErrorAccessDenied && entry.GetRMTime() == -1 ? 0 : 1;
  if (result != 0) return 2;
  if (entry.GetRMTime() != on_disk || on_disk == 1600000000) return 3;
  return entry.GetRealMTime() == on_disk && entry.HasFlag(VavoFileEntry::kChanged) ? 0 : 4;
}

TEST(ApplyTimes, ARefusedWriteKeepsTheRealTimesWhenReadBack) {
  TempDir dir;
  dir.WriteFile("f", "x");
  for (bool read_back : {false, true}) {
    int status = RunInChild(dir.path().c_str(), RefusedTimeWrite, &read_back);
    if (status == kCannotDropPrivileges) GTEST_SKIP() << "system calls cannot be filtered here";
    EXPECT_EQ(status, 0) << "read back " << read_back;
  }
}

TEST(ApplyPermissions, GivesALocalFileTheExecuteBitsAndLeavesACloudFileAlone) {
  TempDir dir;
  const std::string path = dir.WriteFile("f", "x");
  ASSERT_EQ(chmod(path.c_str(), 0644), 0);
  VavoFileEntry entry = EntryIn(dir, "f");
  entry.perm = 0755;
  EXPECT_EQ(entry.ApplyPermissions(nullptr, path), 0);
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_NE(st.st_mode & 0100, 0u);

  // Nothing of a file in a share or a bucket is on the local disk.
  CaptureLog log;
  EXPECT_EQ(entry.ApplyPermissions(nullptr, "cloud://af/acct/share/f/f"), 0);
  EXPECT_FALSE(log.Contains("Failed to write attributes"));
}

TEST(ApplyAcl, AppliesEachApplicableAcl) {
  TempDir dir;
  std::string path = dir.WriteFile("f", "x");
  ASSERT_EQ(chmod(path.c_str(), 0644), 0);
  VavoFileEntry entry = EntryIn(dir, "f");
  EXPECT_EQ(entry.ApplyAcl(nullptr, path), 0) << "without an extra record";

  AclMapInsert(entry.GetOrCreateExtra().acl, UnknownKind());
  EXPECT_EQ(entry.ApplyAcl(nullptr, dir.Path("missing")), 0) << "nothing applicable, nothing touched";

  AclMapInsert(entry.GetOrCreateExtra().acl, Bits(0600));
  EXPECT_EQ(entry.ApplyAcl(nullptr, path), 0);
  EXPECT_EQ(ModeOf(path), 0600u);

  std::shared_ptr<VavoHandle> handle = OpenVavoHandle(path, VavoHandleKind::kFile);
  ASSERT_TRUE(handle->Open(OpenMode::kRead, OpenOptions{}));
  entry.GetOrCreateExtra().acl.clear();
  AclMapInsert(entry.GetOrCreateExtra().acl, Bits(0640));
  EXPECT_EQ(entry.ApplyAcl(handle, "/not/used"), 0);
  EXPECT_EQ(ModeOf(path), 0640u);

  CaptureLog log;
  EXPECT_EQ(entry.ApplyAcl(nullptr, dir.Path("missing")), kFsErrorAcl);
  EXPECT_TRUE(log.Contains("VavoFileEntry: Failed to apply acl ("));
  EXPECT_TRUE(log.Contains(" to file \"" + dir.Path("missing") + "\" - 2"));
}

TEST(ReadDiskTimes, KeepsWhatTheDiskHolds) {
  TempDir dir;
  std::string path = dir.WriteFile("f", "x");
  VavoFileEntry entry = EntryIn(dir, "f");
  entry.SetFlag(VavoFileEntry::kChanged, false);
  EXPECT_EQ(entry.ReadDiskTimes(path), 0);
  EXPECT_EQ(entry.GetRMTime(), GetVavoFileInfo(path, 1).GetMTime());
  EXPECT_EQ(entry.GetRCTime(), GetVavoFileInfo(path, 1).GetCTime());
  EXPECT_TRUE(entry.HasFlag(VavoFileEntry::kChanged));

  VavoFileEntry missing = EntryIn(dir, "missing");
  EXPECT_EQ(missing.ReadDiskTimes(dir.Path("missing")), kFsErrorAccessDenied);
  EXPECT_EQ(missing.GetRMTime(), -1);
}

TEST(CheckAclsChanged, ComparesTheEntrysAclsWithTheFiles) {
  TempDir dir;
  std::string path = dir.WriteFile("f", "x");
  ASSERT_EQ(chmod(path.c_str(), 0644), 0);
  VavoFileInfo info = GetVavoFileInfo(path, 1);

  VavoFileEntry bare = EntryIn(dir, "f");
  EXPECT_FALSE(bare.CheckAclsChanged(info, PosixAclMode::kOff));
  VavoFileEntry no_extra;
  EXPECT_TRUE(no_extra.CheckAclsChanged(info, PosixAclMode::kIds)) << "the file has ACLs, the entry none";

  VavoFileEntry entry = EntryIn(dir, "f");
  entry.MergeAcls(LoadFileAcl(info, PosixAclMode::kIds));
  CaptureLog log;
  EXPECT_FALSE(entry.CheckAclsChanged(info, PosixAclMode::kIds));
  EXPECT_TRUE(log.Lines().empty());

  ASSERT_EQ(chmod(path.c_str(), 0600), 0);
  EXPECT_TRUE(entry.CheckAclsChanged(GetVavoFileInfo(path, 1), PosixAclMode::kIds));
  EXPECT_TRUE(log.Contains("\"" + path + "\" cached  acls: { \"0\" : "));
  EXPECT_TRUE(log.Contains("\"" + path + "\" current acls: { \"0\" : "));
}

TEST(ResetPVInfo, EmptiesARecordAndSaysSo) {
  ScopedLogMask mask(2);
  TempDir dir;
  VavoFileEntry entry = EntryIn(dir, "f");
  CaptureLog log;
  entry.SetFlag(VavoFileEntry::kChanged, false);
  entry.ResetPVInfo();
  EXPECT_FALSE(entry.HasFlag(VavoFileEntry::kChanged));
  EXPECT_TRUE(log.Lines().empty());
  EXPECT_EQ(entry.GetPVInfo().type, EntryType::kUnknown);
  EXPECT_EQ(VavoFileEntry().GetPVInfo().ToString(), "pvi[NULL]");

  entry.GetOrCreatePVInfo() = VavoFileEntry::PVInfo(EntryType::kFile, 3, 100);
  entry.GetOrCreatePVInfo().owner_write_times = false;
  entry.ResetPVInfo();
  EXPECT_TRUE(entry.HasFlag(VavoFileEntry::kChanged));
  EXPECT_EQ(entry.GetPVInfo().type, EntryType::kUnknown);
  EXPECT_FALSE(entry.GetPVInfo().owner_write_times);
  EXPECT_TRUE(log.Contains("Set new pvinfo for file \"" + entry.GetDiskPath() + "\" = pvi[NULL] (reset)"));
}

TEST(OpenHandle, MakesAHandleForTheDiskPathAndGivesALinkItsTarget) {
  TempDir dir;
  VavoFileEntry link = EntryIn(dir, "link", EntryType::kSymlink);
  link.GetOrCreateExtra().link_content = "target";
  std::shared_ptr<VavoHandle> handle = link.OpenHandle();
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(handle->path, dir.Path("link"));
  EXPECT_EQ(handle->GetKind(), VavoHandleKind::kSymlink);
  ASSERT_TRUE(handle->Create(false));
  char target[16] = {};
  EXPECT_EQ(readlink(dir.Path("link").c_str(), target, sizeof target - 1), 6);
  EXPECT_STREQ(target, "target");

  VavoFileEntry file = EntryIn(dir, "f");
  EXPECT_TRUE(file.IsMissingOnDisk());
  dir.WriteFile("f", "x");
  EXPECT_FALSE(file.IsMissingOnDisk());
  EXPECT_EQ(file.OpenHandle()->GetKind(), VavoHandleKind::kFile);
}

}  // namespace

}  // namespace zuza
