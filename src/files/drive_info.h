#pragma once
// Which drive a path lies on, what kind of drive it is and how much space it
// has. Disk I/O keys its worker pools by the drive id, so all partitions of
// one IDE (major 3) or SCSI (major 8) disk share an id; any other device is
// known by its device number, and each distinct cloud storage root gets an id
// of its own from 2^50 + 1 up, which no local device number reaches.
//
// Any thread may probe; the cloud roots' table has its own lock.

#include <cstdint>
#include <string>

namespace zuza {

enum class DriveType : int32_t {
  kUnknown = 0,
  kRotational = 1,
  kNonRotational = 2,
  kCloud = 4,
};

struct DriveInfo {
  DriveType type = DriveType::kUnknown;
  int64_t id = -1;      // -1: not identified
  int64_t device = -1;  // st_dev of the file system; -1 when not read
  int64_t capacity = 0;   // bytes usable by unprivileged users
  int64_t freeSpace = 0;  // bytes free for unprivileged users
  std::string path;
};

// Never fails: what cannot be learned keeps its initial value. A statfs
// failure is logged under debug category 2.
DriveInfo ProbeDriveInfo(const std::string& path);

// The drive id and type of a local device number (st_dev). The rotational
// flag of majors 3 and 8 is read from the whole disk's
// /sys/dev/block/MAJOR:MINOR/queue/rotational.
struct LocalDrive {
  int64_t id;
  DriveType type;
};
LocalDrive LocalDriveForDevice(int64_t device);

}  // namespace zuza
