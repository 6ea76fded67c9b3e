#pragma once
// ApplyRootACLJob: takes a version of the folder's root access-list entry
// ("root_acl_entry") into the tree and writes its lists onto the folder's
// root directory, unless the disk has them already. In a writable folder a
// root whose lists were changed here since the last known version is never
// overwritten: a ScanRootACLJob is queued instead, turning the local change
// into a new version. A failed write leaves the entry pending with the ACL
// error bit, for the periodic fix (FixRootACLErrorJob) to try again.
//
// Built by CreateFileEntryJob for the root access-list entry: with a source
// for a received version, without one to apply the tree's version again.
//
// Threads: Setup and Complete on the core thread (the tree); Perform reads
// and writes only the root directory and the job's own copies.

#include <cstdint>
#include <memory>
#include <string>

#include "file_jobs/base_file_entry_job.h"
#include "permissions/fs_acl_base.h"

namespace zuza {

class ApplyRootACLJob : public BaseFileEntryJob {
 public:
  // entry: the version to apply (copied); source: its origin, null for the
  // tree's own version.
  ApplyRootACLJob(FilesControllerAccess& controller, VavoFileEntry* entry, std::shared_ptr<const VavoPeer> source);

  const char* GetTypeName() const override { return "ApplyRootACLJob"; }
  int32_t GetQueueClass() const override { return 2; }
  JobState Setup(FilesControllerAccess* controller) override;
  bool Perform(FilesControllerAccess* controller) override;
  void Complete(FilesControllerAccess* controller) override;

  // The disk step ended without a write error: written, or nothing to write.
  bool applied = false;
  // The local lists won: a rescan is queued at completion, nothing written.
  bool rescan_queued = false;
  // 0, or the error of reading the root or writing its lists.
  int32_t write_error = 0;

 private:
  // Taken in Setup for the disk step.
  std::string root_path_;
  PosixAclMode acl_mode_ = PosixAclMode::kOff;
  bool can_write_ = false;
};

}  // namespace zuza
