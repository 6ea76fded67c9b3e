#include "files/drive_info.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <limits>
#include <string>

#include "base/strfmt.h"
#include "support/capture_log.h"
#include "support/file_checks.h"
#include "support/scoped_log_mask.h"
#include "support/syscall_filter.h"
#include "support/system_files_root.h"
#include "support/temp_dir.h"

namespace zuza {

namespace {

constexpr int64_t kDisk = int64_t{1} << 32;

TEST(LocalDriveForDevice, PartitionsOfOneDiskShareItsIdAndRotationalFlag) {
  TempDir root;
  auto rotational = [&](const char* node, const char* flag) {
    root.MakeDirs(std::string("sys/dev/block/") + node + "/queue");
    root.WriteFile(std::string("sys/dev/block/") + node + "/queue/rotational", flag);
  };
  rotational("8:0", "0\n");
  rotational("8:16", "1\n");
  rotational("3:64", "1");
  rotational("8:32", "x");
  ScopedSystemFilesRoot system_files(root.path());

  struct Case {
    unsigned major, minor;
    int64_t id;
    DriveType type;
  } cases[] = {
      {8, 1, 8 * kDisk, DriveType::kNonRotational},       // sda1
      {8, 5, 8 * kDisk, DriveType::kNonRotational},       // sda5
      {8, 17, 8 * kDisk + 1, DriveType::kRotational},     // sdb1 reads sdb's flag
      {8, 33, 8 * kDisk + 2, DriveType::kUnknown},        // an unreadable flag
      {8, 48, 8 * kDisk + 3, DriveType::kUnknown},        // no flag file
      {3, 65, 3 * kDisk + 1, DriveType::kRotational},     // hdb1: 64 minors per disk
      {259, 0, static_cast<int64_t>(makedev(259, 0)), DriveType::kUnknown},  // NVMe
      {253, 3, static_cast<int64_t>(makedev(253, 3)), DriveType::kUnknown},  // device mapper
      {8, 300, 8 * kDisk + 18, DriveType::kUnknown},      // a minor past 8 bits
  };
  for (const Case& c : cases) {
    const LocalDrive drive = LocalDriveForDevice(static_cast<int64_t>(makedev(c.major, c.minor)));
    EXPECT_EQ(drive.id, c.id) << c.major << ":" << c.minor;
    EXPECT_EQ(drive.type, c.type) << c.major << ":" << c.minor;
  }
}

TEST(ProbeDriveInfo, LocalPathHasItsDeviceAndSizes) {
  TempDir dir;
  const std::string file = dir.WriteFile("f", "x");
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  const DriveInfo info = ProbeDriveInfo(file);
  EXPECT_EQ(info.path, file);
  EXPECT_EQ(info.device, static_cast<int64_t>(st.st_dev));
  EXPECT_EQ(info.id, LocalDriveForDevice(info.device).id);
  EXPECT_GT(info.capacity, 0);
  EXPECT_GE(info.capacity, info.freeSpace);
  // Two paths on one file system are one drive.
  EXPECT_EQ(ProbeDriveInfo(dir.path()).id, info.id);
}

TEST(ProbeDriveInfo, MissingPathIsUnknownAndLogsNothing) {
  TempDir dir;
  ScopedLogMask mask(2);
  CaptureLog log;
  const DriveInfo info = ProbeDriveInfo(dir.Path("missing"));
  EXPECT_EQ(info.type, DriveType::kUnknown);
  EXPECT_EQ(info.id, -1);
  EXPECT_EQ(info.device, -1);
  EXPECT_EQ(info.capacity, 0);
  EXPECT_EQ(info.freeSpace, 0);
  EXPECT_TRUE(log.Lines().empty());
}

TEST(ProbeDriveInfo, CloudRootsGetIdsOfTheirOwnAboveEveryLocalDisk) {
  const DriveInfo first = ProbeDriveInfo("cloud://s3/probe-account/bucket-a/some/key");
  const DriveInfo second = ProbeDriveInfo("cloud://s3/probe-account/bucket-b");
  const DriveInfo again = ProbeDriveInfo("cloud://s3/probe-account/bucket-a/other");
  EXPECT_GE(first.id, (int64_t{1} << 50) + 1);
  EXPECT_LT(second.id, int64_t{1} << 51);
  EXPECT_EQ(second.id, first.id + 1);
  EXPECT_EQ(again.id, first.id);
  for (const DriveInfo& info : {first, second}) {
    EXPECT_EQ(info.type, DriveType::kCloud);
    EXPECT_EQ(info.capacity, std::numeric_limits<int64_t>::max());
    EXPECT_EQ(info.freeSpace, std::numeric_limits<int64_t>::max());
    EXPECT_EQ(info.device, -1);
  }
}

TEST(ProbeDriveInfo, StatfsFailureIsLoggedAndKeepsTheDrive) {
  TempDir dir;
  dir.WriteFile("f", "x");
  const int status = RunInChild(dir.path().c_str(), [](void*) {
    const LocalDrive expected = LocalDriveForDevice(ProbeDriveInfo("f").device);
    if (!FailSystemCall(SYS_statfs, EIO)) return kCannotDropPrivileges;
    ScopedLogMask mask(2);
    CaptureLog log;
    const DriveInfo info = ProbeDriveInfo("f");
    if (info.id != expected.id || info.type != expected.type) return 1;
    if (info.capacity != 0 || info.freeSpace != 0) return 2;
    if (!log.Contains(FormatString("unable to get drive f stats, error = %u", EIO))) return 3;
    return 0;
  }, nullptr);
  if (status == kCannotDropPrivileges) GTEST_SKIP() << "system calls cannot be filtered here";
  EXPECT_EQ(status, 0);
}

}  // namespace

}  // namespace zuza
