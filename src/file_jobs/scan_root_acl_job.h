#pragma once
// ScanRootACLJob: reads the access list of the folder's root directory and,
// when the tree's root access-list entry ("root_acl_entry", a link entry
// whose lists are the root's) is missing or no longer matches it, publishes
// a new signed version of that entry as a local change.
//
// Queued when a periodic scan starts (with the pass's options), when the
// marker path is reported changed, when the folder's ACL mode is switched on
// and after an incoming version of the entry was refused in favour of the
// local lists. A read-only folder never publishes its own root lists.
//
// Threads: Setup and Complete on the core thread; Perform reads the disk and
// touches only the job's own copies.

#include <string>

#include "entries/vavo_file_entry.h"
#include "file_jobs/indexing_job.h"
#include "file_jobs/scan_options.h"
#include "files/vavo_file_info.h"
#include "permissions/fs_acl_base.h"

namespace zuza {

class ScanRootACLJob final : public IndexingJob {
 public:
  // root_path: the directory to read; empty for the folder's root.
  ScanRootACLJob(FilesControllerAccess& controller, ScanOptions options, std::string root_path);

  const char* GetTypeName() const override { return "ScanRootACLJob"; }
  std::string GetDescription() const override;
  JobState Setup(FilesControllerAccess* controller) override;
  bool Perform(FilesControllerAccess* controller) override;
  void Complete(FilesControllerAccess* controller) override;

 private:
  VavoFileEntry acl_entry_copy_;
  VavoFileInfo info_;
  bool absent_ = false;
  bool updated_ = false;
  std::string root_path_;
  ScanOptions options_;
  // Taken in Setup for the disk step.
  std::string read_path_;
  PosixAclMode acl_mode_ = PosixAclMode::kOff;
};

}  // namespace zuza
