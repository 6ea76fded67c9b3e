#include "file_jobs/post_download_job.h"

#include <cerrno>
#include <memory>
#include <string>

#include "base/log.h"
#include "core/core_lock.h"
#include "core/run_context.h"
#include "entries/vavo_node.h"
#include "file_jobs/files_controller_access.h"
#include "file_jobs/finished_download.h"
#include "file_jobs/torrent_controller_interface.h"
#include "files/file_handle.h"
#include "files/vavo_handle.h"
#include "folder_scanner/vavo_folder_scanner.h"
#include "settings/setting_ids.h"
#include "settings/transfer_settings.h"

namespace zuza {

PostDownloadJob::PostDownloadJob(FilesControllerAccess& controller, VavoFileEntry* tree_entry)
    : BaseEntryJob(tree_entry), run_context_(controller.GetRunContext()) {}

PostDownloadJob::~PostDownloadJob() {
  if (!torrent) return;
  CoreLock lock;
  torrent->ReleaseFsRef();
  const std::shared_ptr<TorrentControllerInterface> torrents =
      run_context_ ? run_context_->torrent_controller() : nullptr;
  if (torrents) torrents->TryDelete(torrent->GetTorrentFile());
}

void PostDownloadJob::SetTorrentFile(FinishedDownload* download) {
  torrent = download;
  if (torrent) torrent->AddFsRef();
}

JobState PostDownloadJob::Setup(FilesControllerAccess* controller) {
  tree_entry = entry.Resolve();
  if (!tree_entry) return JobState::kSkip;
  entry_copy.Assign(*tree_entry);
  checks_read_streams_ = controller->ChecksReadStreams();
  return JobState::kPerformDisk;
}

bool PostDownloadJob::FlushUploadingHandle(FilesControllerAccess* controller, std::shared_ptr<VavoHandle> handle,
                                           uint32_t open_error, const std::string& log_path) {
  if (!handle || open_error != 0 || !handle->IsOpen() || !handle->HasPendingUpload()) {
    LogLine("FC[%O]: no upload in progress for file \"%s\"", controller->GetLogKey(),
            handle ? handle->path.c_str() : log_path.c_str());
    return false;
  }
  int32_t sync_error = 0;
  if (!handle->Flush(&sync_error)) {
    LogLine("FC[%O]: unable to flush buffers for file \"%s\", error: %u", controller->GetLogKey(),
            handle->path.c_str(), static_cast<uint32_t>(handle->lastError.load()));
    return false;
  }
  // A store that lacks parts of the upload completes nothing and answers
  // true: the upload it still holds is a file that never reached it.
  if (handle->HasPendingUpload()) {
    LogLine("FC[%O]: upload incomplete after flush for file \"%s\"", controller->GetLogKey(),
            handle->path.c_str());
    return false;
  }
  torrent->CloseStorageHandle();
  return true;
}

bool PostDownloadJob::Perform(FilesControllerAccess* controller) {
  if (!succeeded || entry_copy.type == EntryType::kStream) return true;
  const std::string final_path = entry_copy.GetDiskPath();
  if (controller->ShouldQueryFileId()) {
    if (const std::shared_ptr<VavoFolderScanner>& scanner =
            run_context_ ? run_context_->folder_scanner() : nullptr)
      own_changes_mark_ = scanner->DeliverNotifications();
    const bool fix_paths = controller->settings()->Get<bool>(kFixConflictingPaths);
    result_info = GetVavoFileInfo(final_path, fix_paths ? 5 : 4);
    if (checks_read_streams_ && result_info.GetError() == 0)
      streams_read_ = result_info.LoadExtendedAttributes();
  }
  if (controller->IsSelectiveVavo()) {
    const std::string placeholder_path = entry_copy.GetPlaceholderPath();
    FileHandle placeholder(placeholder_path);
    int32_t delete_error = 0;
    if (!placeholder.Delete(false, &delete_error) && delete_error != ENOENT) {
      LogLine("FC[%O]: failed to delete placeholder for file \"%s\" - %u", controller->GetLogKey(),
              placeholder_path.c_str(), static_cast<uint32_t>(delete_error));
    }
  }
  return true;
}

void PostDownloadJob::AcceptOwnChanges(FilesControllerAccess* controller) {
  // A check of a file that holds what the entry records ends at the
  // comparison, but for the reading of its named streams: that finds
  // nothing to do only where the file has none and the entry records none.
  tree_entry = entry.Resolve();
  if (!own_changes_mark_ || !tree_entry || entry_copy.type != EntryType::kFile ||
      controller->IsEntryChangedOnDisk(tree_entry, result_info))
    return;
  if (checks_read_streams_ && (!streams_read_ || !result_info.GetExtendedAttributes().empty())) return;
  if (checks_read_streams_ && tree_entry->node) {
    for (const auto* child : tree_entry->node->GetChildren()) {
      const VavoFileEntry* stream = child->GetData();
      if (stream && stream->type == EntryType::kStream && stream->IsPresentLocally(true)) return;
    }
  }
  if (const std::shared_ptr<VavoFolderScanner>& scanner =
          run_context_ ? run_context_->folder_scanner() : nullptr)
    scanner->AcceptOwnChanges(entry_copy.GetDiskPath(), *own_changes_mark_);
}

void PostDownloadJob::Complete(FilesControllerAccess* controller) {
  // The tree may have dropped the entry while the disk work ran.
  tree_entry = entry.Resolve();
  if (!tree_entry) return;
  if (succeeded) {
    if (tree_entry->file_hash.IsEmpty() && torrent) tree_entry->Assign(torrent->GetEntryCopy());
    controller->ForgetFileId(tree_entry);
    controller->AssignFileID(tree_entry, result_info.GetFileID());
    if (entry_copy.type == EntryType::kFile) {
      if (entry_copy.GetRMTime() != -1) {
        LogLine("FC[%O]: will use mt: %u for file %O - wasn't able to set remote mtime",
                controller->GetLogKey(), static_cast<uint32_t>(entry_copy.GetRMTime()),
                entry_copy.GetPathFmt().get());
        tree_entry->SetRMTime(entry_copy.GetRMTime());
        tree_entry->SetFlag(VavoFileEntry::kChanged, true);
      }
      if (entry_copy.GetDiskName() != tree_entry->GetDiskName()) {
        if (entry_copy.HasNameOnDisk()) {
          tree_entry->SetNameOnDisk(entry_copy.GetNameOnDisk());
        } else {
          tree_entry->ResetNameOnDisk();
        }
      }
    }
    // The downloading mark the controller set when it made the torrent for
    // an entry not yet present locally.
    tree_entry->SetDirectTransfer(false);
  } else {
    controller->CheckFileAgainstEntry(tree_entry, failure_info);
    if (error != 0) {
      tree_entry->SetDlFailed(true);
      if (torrent && !torrent->HasError()) torrent->AttachFixSuffixError(error);
    }
  }
  controller->OnPostDownloadFinished(tree_entry, succeeded);
  // Compared with the entry as the finish leaves it, once it has asked for
  // its own check of the file.
  if (succeeded) AcceptOwnChanges(controller);
}

}  // namespace zuza
