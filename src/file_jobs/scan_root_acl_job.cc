#include "file_jobs/scan_root_acl_job.h"

#include <utility>

#include "base/log.h"
#include "entries/pv_info.h"
#include "entries/vavo_file_entry_tree.h"
#include "files/path_vector.h"
#include "file_jobs/file_location.h"
#include "file_jobs/files_controller_strategy.h"
#include "file_jobs/new_entry_job.h"
#include "file_jobs/files_controller_access.h"
#include "identity/folder_key.h"
#include "jobs/job_activity_report.h"
#include "permissions/fs_acl.h"

namespace zuza {

namespace {

constexpr uint32_t kRootAclPerm = 0755;

}  // namespace

ScanRootACLJob::ScanRootACLJob(FilesControllerAccess& controller, ScanOptions options, std::string root_path)
    : IndexingJob(controller), root_path_(std::move(root_path)), options_(std::move(options)) {
  SetActivity(kFileAttributes, controller.GetActivityMonitor());
}

std::string ScanRootACLJob::GetDescription() const {
  return DescribeJobPath(root_path_);
}

JobState ScanRootACLJob::Setup(FilesControllerAccess* controller) {
  if (const auto& strategy = controller->GetStrategy()) {
    const int32_t mode = strategy->GetMode();
    if (mode == 1 || mode == 3) {
      LogLine("FC[%O]: ScanRootACLJob: Skipping due to RO folder (%d)", controller->GetLogKey(), mode);
      return JobState::kSkip;
    }
  }
  if (options_.IsPassAbandoned()) return JobState::kSkip;
  if (const VavoFileEntry* found = controller->GetNodeEntry(PathVector(VavoFileEntry::kRootAclEntryName))) {
    acl_entry_copy_ = *found;
  } else {
    absent_ = true;
  }
  read_path_ = root_path_.empty() ? controller->GetRootPath() : root_path_;
  acl_mode_ = controller->GetPosixAclMode();
  return JobState::kPerformDisk;
}

bool ScanRootACLJob::Perform(FilesControllerAccess* controller) {
  const StringSerializable* key = controller->GetLogKey();
  info_ = controller->GetFileInfo(read_path_, FilesControllerAccess::kPathFixAll);
  const AclMap acls = LoadFileAcl(info_, acl_mode_);
  if (absent_) {
    LogLine("FC[%O]: ScanRootACLJob: %s not presented, adding", key, VavoFileEntry::kRootAclEntryName);
    LogLine("FC[%O]: \"%s\" new acls: %s", key, read_path_.c_str(), AclMapToString(acls).c_str());
    return true;
  }
  const VavoFileEntry::PVInfo& previous = acl_entry_copy_.GetPVInfo();
  // After a failed write the disk still holds what the record kept: only a
  // change from that is a change made here.
  if (acl_entry_copy_.HasFsErrorType(kFsErrorAcl)) {
    updated_ = !AclMapEquals(acls, previous.acl);
  } else {
    updated_ = acl_entry_copy_.CheckAclsChanged(info_, acl_mode_);
  }
  LogLine("FC[%O]: ScanRootACLJob: %s %s on disk", key, VavoFileEntry::kRootAclEntryName,
          updated_ ? "updated" : "not updated");
  LogLine("FC[%O]: \"%s\" cached  acls: %s", key, VavoFileEntry::kRootAclEntryName,
          AclMapToString(previous.acl).c_str());
  LogLine("FC[%O]: \"%s\" current acls: %s", key, VavoFileEntry::kRootAclEntryName, AclMapToString(acls).c_str());
  return true;
}

void ScanRootACLJob::Complete(FilesControllerAccess* controller) {
  if (options_.IsPassAbandoned() || (!absent_ && !updated_)) return;
  const FolderKey& key = *controller->GetFolderKey();
  NewEntryResult result;
  result.options = options_;
  result.new_entry = VavoFileEntry::ConstructForPath(key, PathVector(VavoFileEntry::kRootAclEntryName),
                                                     controller->GetRootPath(), EntryType::kSymlink);
  VavoFileEntry& built = result.new_entry;
  built.UpdateFromFileInfo(info_, acl_mode_, true);
  // Filled from a directory, but the marker always carries the same bits.
  built.SetPerm(kRootAclPerm);
  built.SetIgnored(true);
  if (absent_) {
    built.SetTime(built.mtime);
  } else if (acl_entry_copy_.time >= built.time && !acl_entry_copy_.IsOwner(key)) {
    // Another device's version from the same second or later: this one
    // must still win the merge.
    built.SetTime(acl_entry_copy_.time + 1);
  }
  controller->SignEntry(&built, false);
  result.location =
      FileLocation(controller->GetAbsolutePath(VavoFileEntry::kRootAclEntryName), *controller);
  controller->OnNewEntry(result);
}

}  // namespace zuza
