// The controller's side of its strategy: making it during set-up, and the
// services the strategies ask of the controller (the archive they make, the
// signing of entries, the disk operations they queue).

#include <memory>

#include "archive/vavo_trash_folder.h"
#include "base/log.h"
#include "core/run_context.h"
#include "entries/entry_signature.h"
#include "entries/vavo_file_entry.h"
#include "file_jobs/base_file_entry_job.h"
#include "file_jobs/create_file_entry_job.h"
#include "file_jobs/files_controller_strategy.h"
#include "file_strategies/files_controller_strategy_factory.h"
#include "files_controller/vavo_files_controller.h"
#include "identity/folder_key.h"

namespace zuza {

namespace {

void MarkDiskOperationPending(VavoFileEntry& entry) {
  entry.SetFlag(VavoFileEntry::kChanged, true);
  entry.SetFlag(VavoFileEntry::kPendingDiskOperation, true);
}

}  // namespace

void VavoFilesController::SetUpStrategy(const BencodedDict* saved) {
  InstallStrategy(CreateFilesControllerStrategy(*this));
  if (saved) {
    strategy_->InitArchiveFromDict(*saved);
  } else {
    strategy_->InitArchive();
  }
}

void VavoFilesController::SetArchive(std::unique_ptr<VavoTrashFolder> archive) {
  archive_.reset();
  archive_ = std::move(archive);
}

bool VavoFilesController::SignEntry(VavoFileEntry* entry, bool touch) {
  const std::function<uint64_t()>& next_event_id = run_context_->next_event_id();
  // The manager puts its counter in before any folder starts.
  if (touch && !LOG_ASSERT(next_event_id)) touch = false;
  SignableFileEntry signable(*entry, [&next_event_id] { return static_cast<int64_t>(next_event_id()); });
  return folder_key_->SignEntry(signable, touch);
}

// The marks stay until a job applied the entry: an entry without a job yet
// is picked up by the periodic fix.
void VavoFilesController::QueueFileEntryJob(VavoFileEntry* entry, bool discard_temp_files) {
  MarkDiskOperationPending(*entry);
  EntryJobPtr job = CreateFileEntryJob(*this, entry, nullptr, nullptr);
  if (!job) return;
  // Set before queuing: the queue may start the job at once. The factory
  // makes only file-entry jobs.
  if (discard_temp_files) static_cast<BaseFileEntryJob&>(*job).SetForced();
  QueueJobNormal(std::move(job));
}

void VavoFilesController::QueueFixJob(VavoFileEntry* entry) {
  MarkDiskOperationPending(*entry);
  if (EntryJobPtr job = CreateFileEntryJob(*this, entry, nullptr, fix_fs_errors_task_.get()))
    QueueJobNormal(std::move(job));
}

uint32_t VavoFilesController::RecheckPath(const PathVector& path) {
  VavoNode* node = FindNode(*entry_tree_, path);
  if (!node || !strategy_) return 0;
  return strategy_->RecreateInvalidatedEntries(node);
}

}  // namespace zuza
