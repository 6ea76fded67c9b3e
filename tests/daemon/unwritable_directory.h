#pragma once
// A directory a daemon under test cannot write to, and whether this machine
// lets a test make one.

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>

#include "support/temp_dir.h"

namespace zuza {

// Keeps a directory from being written to while held: with privileges the
// immutable attribute, which holds root too; without, a mode without write
// bits, which holds its owner. Never follows a link. Released at the latest
// when destroyed, so the test's clean-up can remove the directory.
class UnwritableDirectory {
 public:
  explicit UnwritableDirectory(std::string path) : path_(std::move(path)) {}
  ~UnwritableDirectory() { Release(); }
  UnwritableDirectory(const UnwritableDirectory&) = delete;
  UnwritableDirectory& operator=(const UnwritableDirectory&) = delete;

  bool Hold() {
    if (held_ || !Change(true)) return false;
    held_ = true;
    return true;
  }
  bool Release() {
    if (!held_) return true;
    held_ = !Change(false);
    return !held_;
  }

 private:
  bool Change(bool hold) const {
    const int fd = open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    bool changed = false;
    if (geteuid() == 0) {
      int flags = 0;
      if (ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
        flags = hold ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        changed = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
      }
    } else {
      changed = fchmod(fd, hold ? 0555 : 0755) == 0;
    }
    close(fd);
    return changed;
  }

  const std::string path_;
  bool held_ = false;
};

// Whether this machine lets the test hold a directory unwritable: a file
// cannot be made in it while held, and can once released.
inline bool CanHoldUnwritable() {
  TempDir scratch;
  const std::string folder = scratch.MakeDirs("probe");
  UnwritableDirectory lock(folder);
  if (!lock.Hold()) return false;
  const bool refused = open((folder + "/x").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644) < 0;
  if (!lock.Release() || !refused) return false;
  const int fd = open((folder + "/x").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  close(fd);
  return true;
}

}  // namespace zuza
