// The manager's work over every folder for other components: the speed
// schedule's holds, the count and sizes of the user's folders, the count of
// folders in selective sync, and the feedback sender with the transfers
// whose file trees a report carries. Service folders are the system's own:
// of the rest, only the selective count and the reports' file trees (every
// folder's, to show how each one syncs) reach them.

#include "manager/vavo_manager.h"
#include "core/core_sequence.h"
#include "feedback/base_feedback.h"
#include "feedback/feedback_controller.h"
#include "logging/zklog.h"
#include "notifications/event_notifications_controller.h"
#include "notifications/feedback_event_notification.h"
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
  ZUZA_DCHECK_CORE_LOCKED();
  if (feedback_controller_) return;
  feedback_controller_ = std::make_unique<FeedbackController>(feedback_host_, disk_io_);
  event_notifications_->SetActiveReportHook([this]() -> std::shared_ptr<EventNotification> {
    if (!feedback_controller_) return nullptr;
    const std::shared_ptr<BaseFeedback> active = feedback_controller_->GetActiveFeedback();
    return active ? active->GetNotification() : nullptr;
  });
}

}  // namespace zuza
