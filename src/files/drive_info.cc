#include "files/drive_info.h"

#include <sys/statfs.h>

#include <cerrno>
#include <limits>
#include <map>
#include <mutex>

#include "base/cloud_path.h"
#include "base/log.h"
#include "base/no_destructor.h"
#include "base/strfmt.h"
#include "files/vavo_file_info.h"
#include "platform/system_files.h"
#include "platform/whole_file.h"

namespace zuza {

namespace {

constexpr uint32_t kLogDiskIo = 2;
// Cloud roots count from here: above every local device number (below 2^32)
// and every IDE/SCSI disk id (below 9 * 2^32), still below the anonymous pools
// of disk I/O (2^51 and up).
constexpr int64_t kCloudDriveIdBase = int64_t{1} << 50;

struct CloudRoots {
  std::mutex mutex;
  std::map<std::string, int64_t> ids;
  int64_t counter = kCloudDriveIdBase;
};

CloudRoots& GetCloudRoots() {
  static NoDestructor<CloudRoots> roots;
  return *roots;
}

int64_t CloudDriveId(const std::string& path) {
  const std::string root = ParseCloudPath(path).RootPath();
  CloudRoots& roots = GetCloudRoots();
  std::lock_guard<std::mutex> lock(roots.mutex);
  auto [it, inserted] = roots.ids.try_emplace(root, 0);
  if (inserted) it->second = ++roots.counter;
  return it->second;
}

uint64_t DeviceMajor(uint64_t device) { return ((device >> 8) & 0xfff) | ((device >> 32) & ~uint64_t{0xfff}); }
uint64_t DeviceMinor(uint64_t device) { return (device & 0xff) | ((device >> 12) & ~uint64_t{0xff}); }

DriveType ReadRotationalFlag(uint64_t major, uint64_t whole_disk_minor) {
  const std::string node = FormatString("/sys/dev/block/%Lu:%Lu/queue/rotational", major, whole_disk_minor);
  const std::optional<ByteVector> flag = ReadWholeFile(SystemFilePath(node.c_str()).c_str(), 16);
  if (!flag || flag->empty()) return DriveType::kUnknown;
  switch ((*flag)[0]) {
    case '1': return DriveType::kRotational;
    case '0': return DriveType::kNonRotational;
    default: return DriveType::kUnknown;
  }
}

}  // namespace

LocalDrive LocalDriveForDevice(int64_t device) {
  const auto raw = static_cast<uint64_t>(device);
  const uint64_t major = DeviceMajor(raw);
  const uint64_t minor = DeviceMinor(raw);
  // IDE disks have 64 minor numbers each, SCSI disks 16: all partitions of a
  // disk share its id and its rotational flag.
  uint64_t minors_per_disk = 0;
  if (major == 3) minors_per_disk = 64;
  if (major == 8) minors_per_disk = 16;
  if (minors_per_disk == 0) return {device, DriveType::kUnknown};
  const uint64_t disk = minor / minors_per_disk;
  return {static_cast<int64_t>((major << 32) + disk), ReadRotationalFlag(major, disk * minors_per_disk)};
}

DriveInfo ProbeDriveInfo(const std::string& path) {
  DriveInfo info;
  info.path = path;
  if (IsCloudPath(path)) {
    info.id = CloudDriveId(path);
    info.type = DriveType::kCloud;
    info.capacity = info.freeSpace = std::numeric_limits<int64_t>::max();
    return info;
  }
  const VavoFileInfo file = GetVavoFileInfo(path, 0);
  if (!file.HasPath() || !file.GetFileID().IsSet()) return info;
  info.device = file.GetDeviceID();
  const LocalDrive drive = LocalDriveForDevice(info.device);
  info.id = drive.id;
  info.type = drive.type;

  struct statfs stats {};
  if (statfs(path.c_str(), &stats) != 0) {
    LogMaskedStrict(kLogDiskIo, "unable to get drive %s stats, error = %u", path.c_str(),
                    static_cast<unsigned>(errno));
    return info;
  }
  const auto block = static_cast<int64_t>(stats.f_bsize);
  const auto total = static_cast<int64_t>(stats.f_blocks);
  const auto free_blocks = static_cast<int64_t>(stats.f_bfree);
  const auto available = static_cast<int64_t>(stats.f_bavail);
  // Blocks kept for the superuser are neither free nor usable for us.
  info.freeSpace = available * block;
  info.capacity = (free_blocks > available ? total - (free_blocks - available) : total) * block;
  return info;
}

}  // namespace zuza
