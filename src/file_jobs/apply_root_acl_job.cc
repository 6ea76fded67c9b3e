#include "file_jobs/apply_root_acl_job.h"

#include <cerrno>
#include <memory>
#include <utility>

#include "base/log.h"
#include "entries/pv_info.h"
#include "files/vavo_file_info.h"
#include "file_jobs/files_controller_listener.h"
#include "file_jobs/scan_options.h"
#include "file_jobs/scan_root_acl_job.h"
#include "file_jobs/files_controller_access.h"
#include "identity/folder_key.h"
#include "permissions/fs_acl.h"

namespace zuza {

ApplyRootACLJob::ApplyRootACLJob(FilesControllerAccess& controller, VavoFileEntry* entry,
                                 std::shared_ptr<const VavoPeer> source)
    : BaseFileEntryJob(controller, entry, std::move(source)) {
  SetActivity(kFileAttributes, controller.GetActivityMonitor());
}

JobState ApplyRootACLJob::Setup(FilesControllerAccess* controller) {
  const StringSerializable* key = controller->GetLogKey();
  if (source) {
    LogLine("FC[%O]: root acl job (remote): %s", key, remote.DumpDict().c_str());
    if (!IsRemoteStillNewer(*controller)) return JobState::kSkip;
    if (local) {
      LogLine("FC[%O]: root acl job (local): %s", key, local->DumpDict().c_str());
      // After a failed write the record still says what the disk held
      // before; otherwise the local version is what the disk should hold.
      remote.SetPVInfo(local->HasFsErrorType(kFsErrorAcl)
                           ? local->GetPVInfo()
                           : VavoFileEntry::PVInfo::Build(*local, *controller->GetFolderKey(), true));
    }
    local = controller->InsertEntry(remote);
    if (!local) return JobState::kSkip;
    SetEntry(local);
    controller->GetListener()->OnGotNewFilesFromRemote(local);
  } else {
    LogLine("FC[%O]: root acl job: %s", key, local ? local->DumpDict().c_str() : "null");
    if (!local) return JobState::kSkip;
    remote = *local;
  }
  root_path_ = controller->GetRootPath();
  acl_mode_ = controller->GetPosixAclMode();
  can_write_ = controller->GetFolderKey()->CanWrite();
  if (root_path_.empty() || acl_mode_ == PosixAclMode::kOff) return JobState::kSkip;
  return JobState::kPerformDisk;
}

bool ApplyRootACLJob::Perform(FilesControllerAccess* controller) {
  const StringSerializable* key = controller->GetLogKey();
  const VavoFileInfo info = controller->GetFileInfo(root_path_, FilesControllerAccess::kPathFixAll);
  if (info.GetError() != 0) {
    LogLine("FC[%O]: skip root acl job - unable to obtain root folder info, error = %d", key, info.GetError());
    // Not applied: the entry stays pending, and a later fix writes it.
    write_error = info.GetError();
    return true;
  }
  if (can_write_) {
    // Lists changed here since the version the record describes win over
    // the incoming one.
    if (!AclMapEquals(LoadFileAcl(info, acl_mode_), remote.GetPVInfo().acl)) {
      LogLine("FC[%O]: skip root acl job - unexpected local state", key);
      rescan_queued = true;
      return true;
    }
  } else {
    LogLine("FC[%O]: ignore local state of root acl - R/O", key);
  }
  if (!remote.CheckAclsChanged(info, acl_mode_)) {
    LogLine("FC[%O]: skip root acl job - entry has desired state on disk", key);
    applied = true;
    return true;
  }
  LogLine("FC[%O]: root acl job - applying attributes", key);
  errno = 0;
  write_error = controller->WriteEntryAttributes(root_path_, remote);
  if (write_error == 0) {
    applied = true;
    return true;
  }
  LogLine("FC[%O]: skip root acl job - unable to write attrs, error: %d", key, errno);
  // What the root holds now, part of the lists maybe written: the retry
  // takes it as the state it may write over.
  remote.SetPVInfo(VavoFileEntry::PVInfo::FromFileInfo(
      controller->GetFileInfo(root_path_, FilesControllerAccess::kPathFixAll), acl_mode_));
  return true;
}

void ApplyRootACLJob::Complete(FilesControllerAccess* controller) {
  if (rescan_queued) {
    // Queued here rather than from the disk step: jobs are made on the core
    // thread.
    controller->QueueJobNormal(
        FilesControllerAccess::EntryJobPtr(new ScanRootACLJob(*controller, ScanOptions(), std::string())));
  }
  // The tree's entry, if it is still there.
  local = entry.Resolve();
  if (!local) return;
  local->SetFlag(VavoFileEntry::kChanged, true);
  if (write_error != 0) {
    local->SetFlag(VavoFileEntry::kPendingDiskOperation, true);
    local->SetPVInfo(remote.GetPVInfo());
    controller->SetEntryErrorFlags(local, kFsErrorAcl);
    controller->ReportFileOperationFailed("failed to apply acl to folder \"" + controller->GetRootPath() + "\"");
    return;
  }
  local->SetFlag(VavoFileEntry::kPendingDiskOperation, false);
  local->ResetPVInfo();
  controller->ClearEntryErrorFlags(local, kFsErrorAcl);
}

}  // namespace zuza
