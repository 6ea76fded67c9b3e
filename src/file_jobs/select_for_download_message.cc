#include "file_jobs/select_for_download_message.h"

#include <vector>

#include "base/log.h"
#include "entries/vavo_file_entry.h"
#include "file_jobs/files_controller_access.h"
#include "file_jobs/files_controller_strategy.h"

namespace zuza {

namespace {

// Selecting clears a pending disk operation: the marks come after it, so
// that the queued job finds the entry waiting for the disk.
void SelectAndQueue(FilesControllerAccess& controller, VavoFileEntry* entry) {
  entry->SetSelectedForDownload(true);
  entry->SetFlag(VavoFileEntry::kChanged, true);
  entry->SetFlag(VavoFileEntry::kPendingDiskOperation, true);
  controller.MarkChangedAndSave();
  LogLine("FC[%O]: Entry %O is now selected for download", controller.GetLogKey(), entry->GetPathFmt().get());
  controller.QueueFileEntryJob(entry);
}

}  // namespace

void SelectForDownloadMessage::Process(FilesControllerAccess* controller) {
  // The entry went, or took a new version, since the message was queued.
  VavoFileEntry* target = entry.Resolve();
  if (!target) return;
  LogLine("FC[%O]: Select for download path: %O type: %s, state: %d", controller->GetLogKey(),
          target->GetPathFmt().get(), target->GetTypeName(), static_cast<int>(target->GetLiveState(true)));
  if (!target->IsCreated(true)) return;
  if (target->IsSelectedForDownload() && target->type != EntryType::kFolder) return;

  // The folders on the path, from the top down: each one's job must have
  // made it on disk before anything below it is written, which the order
  // of the queue and its path locks see to. An entry still waiting for its
  // disk operation has every folder above it applied again.
  const bool reapply = target->HasFlag(VavoFileEntry::kPendingDiskOperation);
  std::vector<VavoFileEntry*> ancestors;
  for (VavoFileEntry* parent = target->GetParent(); parent; parent = parent->GetParent())
    ancestors.push_back(parent);
  for (auto it = ancestors.rbegin(); it != ancestors.rend(); ++it) {
    if (reapply || !(*it)->IsSelectedForDownload()) SelectAndQueue(*controller, *it);
  }

  for (VavoFileEntry* item : FilesControllerStrategy::Subtree(target)) {
    if (item->state == EntryState::kCreated) SelectAndQueue(*controller, item);
  }

  if (target->type == EntryType::kFolder && target->IsSelectedForDownload())
    target->SetSelectChildrenForDownload(true);
}

}  // namespace zuza
