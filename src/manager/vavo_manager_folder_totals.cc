// The manager's work over every folder for other components: the speed
// schedule's holds, the count and sizes of the user's folders, the count of
// folders in selective sync, and the feedback sender. Service folders are
// the system's own: none of it but the selective count reaches or counts
// them.

#include "manager/vavo_manager.h"
#include "core/core_sequence.h"
#include "transfer/base_transfer.h"
#include "transfer/folder_size_stats.h"
#include "transfer/folder_state.h"
#include "transfer/vavo_folder.h"

namespace zuza {

void VavoManager::SetUploadBlockedBySchedule(bool blocked) {
  ZUZA_DCHECK_CORE_LOCKED();
  upload_blocked_by_schedule_ = blocked;
  for (const std::shared_ptr<BaseTransfer>& transfer : transfers_) {
    if (!transfer->IsServiceFolder()) transfer->GetFolderState()->SetUploadPaused(blocked);
  }
}

void VavoManager::SetDownloadBlockedBySchedule(bool blocked) {
  ZUZA_DCHECK_CORE_LOCKED();
  download_blocked_by_schedule_ = blocked;
  for (const std::shared_ptr<BaseTransfer>& transfer : transfers_) {
    if (!transfer->IsServiceFolder()) transfer->GetFolderState()->SetDownloadPaused(blocked);
  }
}

size_t VavoManager::CountUserFolders() const {
  ZUZA_DCHECK_CORE_LOCKED();
  size_t count = 0;
  for (const BaseTransfer* folder : sync_folders_) {
    if (!folder->IsServiceFolder()) ++count;
  }
  return count;
}

size_t VavoManager::CountSelectiveFolders() const {
  ZUZA_DCHECK_CORE_LOCKED();
  size_t count = 0;
  for (const BaseTransfer* transfer : sync_folders_) {
    const auto* folder = dynamic_cast<const VavoFolder*>(transfer);
    if (folder && folder->IsSelective()) ++count;
  }
  return count;
}

FolderSizeStats VavoManager::GetFolderSizeTotal() const {
  ZUZA_DCHECK_CORE_LOCKED();
  FolderSizeStats total;
  for (const std::shared_ptr<BaseTransfer>& transfer : transfers_) {
    if (!transfer->IsServiceFolder()) total.Add(transfer->GetSizeStats());
  }
  return total;
}

void VavoManager::CreateFeedbackSender() {
  // This build has no feedback sender (the logs and reports uploader, made
  // with this manager and disk_io_, which cancels a previous sender's
  // pending jobs before replacing it): nothing is made.
}

}  // namespace zuza
