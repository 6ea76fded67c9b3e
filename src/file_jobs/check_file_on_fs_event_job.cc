#include "file_jobs/check_file_on_fs_event_job.h"

#include <memory>
#include <utility>

#include "base/log.h"
#include "base/path_text.h"
#include "base/placeholder_names.h"
#include "core/run_context.h"
#include "entries/pv_info.h"
#include "entries/vavo_node.h"
#include "files/path_lookup.h"
#include "file_jobs/verify_rename_job.h"
#include "file_jobs/files_controller_access.h"
#include "folder_scanner/vavo_folder_scanner.h"
#include "fs_probes/fs_bridge.h"

namespace zuza {

CheckFileOnFSEventJob::CheckFileOnFSEventJob(FilesControllerAccess& controller, const FileLocation& location,
                                             const PathCheckRequest& request)
    : IndexingJob(controller), controller_(&controller), location_(location), request_(request) {
  HoldPath();
  if (!location.entry) return;
  VavoNode* node = location.entry->node;
  if (node && !request.options.ignore_pending && !HasPlaceholderSuffix(location.path)) {
    if (node->IsPendingCheck()) {
      valid = false;
      return;
    }
    node->SetPendingCheck(true);
    holds_mark_ = true;
  }
  if (location.entry->file_id.IsSet()) file_id_ = location.entry->file_id;
}

CheckFileOnFSEventJob::CheckFileOnFSEventJob(FilesControllerAccess& controller, const FileLocation& source,
                                             const VavoFileInfo& destination, const PathCheckRequest& request)
    : IndexingJob(controller),
      controller_(&controller),
      location_(source),
      second_path_(destination.GetPath()),
      second_info_(destination),
      request_(request) {
  HoldPath();
  request_.self_repost = true;
  if (source.entry && source.entry->file_id.IsSet()) file_id_ = source.entry->file_id;
}

CheckFileOnFSEventJob::~CheckFileOnFSEventJob() {
  // A notifier event that never reached Setup is reported as not
  // processed, so that the scanner posts the event's complement path.
  if (request_.from_notifier && !scanner_told_) ReportToScanner(false);
  ReleaseMark();
}

int32_t CheckFileOnFSEventJob::GetQueueClass() const {
  return request_.options.QueueClassOr(1);
}

void CheckFileOnFSEventJob::HoldPath() {
  // The entry's path, or the location's where the tree has no entry, so
  // that no other job works on the path, its ancestors or descendants. A
  // location without an entry was resolved by names on disk, and is out of
  // date only when an entry now answers to those names: an entry that only
  // shares the tree name (kept on disk under another) would otherwise make
  // the check outdated, and reposted, for ever.
  if (location_.entry) {
    check_path = false;
    SetEntry(location_.entry);
  } else {
    check_path = true;
    path = location_.pathVector;
  }
}

void CheckFileOnFSEventJob::ReportToScanner(bool processed) const {
  if (const std::shared_ptr<VavoFolderScanner>& scanner = controller_->GetRunContext()->folder_scanner())
    scanner->OnEventProcessed(location_.path, processed);
}

void CheckFileOnFSEventJob::ReleaseMark() {
  if (!holds_mark_) return;
  holds_mark_ = false;
  // The entry may have been freed while the job waited (a peer's deletion):
  // its node is looked up again, and gone is no error.
  if (VavoNode* node = FilesControllerAccess::FindNode(controller_->GetTree(), path)) node->SetPendingCheck(false);
}

JobState CheckFileOnFSEventJob::Setup(FilesControllerAccess* controller) {
  ReleaseMark();
  // The tree may have changed since the job was built; the location's
  // entries are taken as they are now.
  location_.Resolve(*controller, true);
  const bool process = controller->PreCheckFsEvent(location_, request_.options, request_.self_repost);
  if (location_.parentEntry) {
    parent_copy_ = std::make_unique<VavoFileEntry>(*location_.parentEntry);
    parent_path_ = location_.parentEntry->GetPathOnDisk();
  }
  if (request_.from_notifier) {
    // Without file ids a rename cannot be recognised from the new path
    // alone: the scanner goes on to post the old one.
    ReportToScanner(process && controller->ShouldQueryFileId());
    scanner_told_ = true;
  }
  if (!process || request_.options.IsPassAbandoned()) return JobState::kSkip;
  return JobState::kPerformDisk;
}

bool CheckFileOnFSEventJob::Perform(FilesControllerAccess* controller) {
  if (controller->GetAccessError(false) != VAVO_ERROR::SE_NO_ERROR) return true;
  const uint32_t flags = FilesControllerAccess::kPathFixFileId;
  if (parent_copy_ && parent_copy_->state != EntryState::kInvalid && request_.force_check) {
    const VavoFileInfo parent_info = controller->GetFileInfo(parent_path_, flags);
    if (controller->IsEntryChangedOnDisk(parent_copy_.get(), parent_info)) {
      if (!parent_copy_->HasFlag(VavoFileEntry::kInvalidated) && !parent_copy_->HasFlag(VavoFileEntry::kIgnored) &&
          !parent_copy_->HasFlag(VavoFileEntry::kPendingDiskOperation)) {
        const VavoFileEntry::PVInfo on_disk =
            VavoFileEntry::PVInfo::FromFileInfo(parent_info, controller->GetPosixAclMode());
        const VavoFileEntry::PVInfo recorded = parent_copy_->GetPVInfo();
        LogLine(
            "FC[%O]: got fs event for path \"%s\", but its parent has been changed (%O != %O). repost fs event "
            "for parent",
            controller->GetLogKey(), location_.path.c_str(), &on_disk, &recorded);
        parent_changed_ = true;
      }
      return true;
    }
  }
  if (!location_.fileInfo) location_.fileInfo = controller->GetFileInfo(location_.path, flags);
  const VavoFileInfo& info = *location_.fileInfo;
  if (request_.check_drive && !location_.parentEntry && !request_.options.full_check && !info.Exists()) {
    proceed_ = controller->GetMutexFile().TestDrive();
    if (!proceed_) {
      LogLine("FC[%O]: Failed to check mutex file for removal for \"%s\"", controller->GetLogKey(),
              info.GetPath().c_str());
      return true;
    }
  }
  if (info.GetError() != 0 && !info.Exists() && file_id_) {
    if (second_path_.empty()) {
      const std::shared_ptr<FSBridgeImplBase>& bridge = controller->GetFSBridge();
      if (bridge && bridge->SupportsFileIds() && controller->ShouldQueryFileId()) {
        std::optional<std::string> found = FindNameByFileId(location_.path, *file_id_);
        if (found && *found != location_.path) second_info_ = controller->GetFileInfo(*found, flags);
      }
    } else if (!second_info_.HasPath()) {
      second_info_ = controller->GetFileInfo(second_path_, flags);
    }
  }
  if (!second_path_.empty()) {
    if (!second_info_.HasPath()) {
      second_info_ = controller->GetFileInfo(second_path_, flags);
      rename_candidate_ = false;
    } else if (info.HasPath() && info.Exists() && second_info_.Exists()) {
      // Neither side vanished: two independent changes.
      rename_candidate_ = false;
    }
  }
  return true;
}

void CheckFileOnFSEventJob::Complete(FilesControllerAccess* controller) {
  if (controller->GetAccessError(false) != VAVO_ERROR::SE_NO_ERROR || request_.options.IsPassAbandoned() ||
      !proceed_)
    return;
  location_.Resolve(*controller, true);
  const bool has_info = location_.fileInfo.has_value();
  const std::string info_path = has_info ? location_.fileInfo->GetPath() : location_.path;
  if (has_info && location_.fileInfo->HasPath() && second_info_.HasPath() && info_path == second_info_.GetPath()) {
    LogLine("FC[%O]: Will ignore rename into the same path for file \"%s\"", controller->GetLogKey(),
            info_path.c_str());
    second_info_ = VavoFileInfo();
  }
  if (second_info_.HasPath() && !IsPathUnder(controller->GetRootPath(), second_info_.GetPath())) {
    LogLine("FC[%O]: Will ignore rename outside of shared folder for file \"%s\"", controller->GetLogKey(),
            info_path.c_str());
    second_info_ = VavoFileInfo();
  }
  const VavoFileInfo::FileID second_id = second_info_.GetFileID();
  if (has_info && second_info_.HasPath() && location_.fileInfo->GetFileID().IsSet() &&
      location_.fileInfo->GetFileID() == second_id) {
    LogLine("FC[%O]: Detected file_id collision: \"%s\" and \"%s\" both have file_id = %O",
            controller->GetLogKey(), info_path.c_str(), second_info_.GetPath().c_str(),
            Printable(second_id.Fmt()));
  }
  if (parent_changed_) {
    controller->CheckPathOnDisk(parent_path_, 0);
  } else if (rename_candidate_ && has_info) {
    if (second_info_.HasPath() && second_id.IsSet()) {
      controller->QueueJobNormal(FilesControllerAccess::EntryJobPtr(new VerifyRenameJob(
          *controller, location_.path, second_info_.GetPath(), second_id, request_.options)));
    } else {
      controller->OnFsEvent(location_, second_info_, true, request_.options);
    }
  } else {
    if (has_info) controller->OnFsEvent(location_, VavoFileInfo(), false, request_.options);
    if (second_info_.HasPath()) {
      controller->OnFsEvent(FileLocation::FileLocationFromInfo(second_info_, *controller), VavoFileInfo(), false,
                            request_.options);
    }
  }
}

void CheckFileOnFSEventJob::OnOutdated(FilesControllerAccess* controller) {
  ReleaseMark();
  if (request_.options.IsPassAbandoned()) return;
  PathCheckRequest request = request_;
  request.from_notifier = false;
  request.check_drive = true;
  controller->QueueFsCheck(FileLocation(location_.path, *controller), request);
  if (!second_path_.empty() && IsPathUnder(controller->GetRootPath(), second_path_)) {
    request.self_repost = true;
    controller->QueueFsCheck(FileLocation(second_path_, *controller), request);
  }
}

}  // namespace zuza
