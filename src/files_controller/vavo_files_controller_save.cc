// When and how the controller writes its changed records: three thresholds
// (changes counted, bytes queued by the databases, time since the last save)
// decide, a SaveFilesJob writes in the background with at most one in flight,
// and a save at once writes on the calling thread.

#include <memory>
#include <vector>

#include "archive/vavo_trash_folder.h"
#include "base/log.h"
#include "core/core_sequence.h"
#include "database/sqlite_statement.h"
#include "database/sqlite_transaction.h"
#include "database/synced_files_db.h"
#include "database/vavo_db.h"
#include "entries/vavo_encrypted_file_tree.h"
#include "files_controller/save_files_job.h"
#include "files_controller/vavo_files_controller.h"
#include "platform/clock_cache.h"
#include "settings/setting_ids.h"
#include "settings/transfer_settings.h"

namespace zuza {

namespace {

constexpr uint64_t kMiB = 1024 * 1024;

}  // namespace

void VavoFilesController::SaveFiles(bool force, bool async) {
  ZUZA_DCHECK_CORE_LOCKED();
  if (!initialised_ || !db_loaded_ || !database_ || !synced_files_db_) return;
  const TransferSettings& store = *settings();
  const int32_t count_limit = store.Get<int32_t>(kDbSaveFilesCountLimit);
  if (!force) {
    const uint64_t meta_bytes = database_->GetPendingMetaBytes();
    const uint64_t synced_bytes = synced_files_db_->GetPendingSizeEstimate();
    if (unsaved_changes_ == 0 && meta_bytes == 0 && synced_bytes == 0) return;
    const int64_t now = CachedNowSeconds.load(std::memory_order_relaxed);
    const uint64_t cache_limit = static_cast<uint64_t>(store.Get<int32_t>(kDbSaveCacheSizeLimit)) * kMiB;
    if (unsaved_changes_ < count_limit && meta_bytes + synced_bytes < cache_limit &&
        now - last_save_time_ < store.Get<int32_t>(kDbSaveInterval))
      return;
  }
  if (save_in_flight_ && async) {
    // The job's end saves again at once.
    if (force) unsaved_changes_ += count_limit;
    return;
  }
  LogLine("FC[%O]: save files, force = %d", GetLogKey(), force ? 1 : 0);
  entry_tree_->UpdateTreeHash();
  if (encrypted_tree_) encrypted_tree_->UpdateTreeHash();
  if (!async) {
    // What a failed save did not write stays marked and counted.
    if (!SaveFilesNow()) return;
    unsaved_changes_ = 0;
    last_save_time_ = CachedNowSeconds.load(std::memory_order_relaxed);
    return;
  }
  // Counted as saved before the job is queued: a job dropped at once ends
  // inside this call and must not find the same changes due again.
  unsaved_changes_ = 0;
  last_save_time_ = CachedNowSeconds.load(std::memory_order_relaxed);
  save_in_flight_ = true;
  QueueOptions options;
  options.drive = store.Get<bool>(kDbLocateInPrefsFolder) ? -1 : -2;
  options.independent = true;
  QueueJobNormal(EntryJobPtr(new SaveFilesJob(shared_from_this())), options);
}

bool VavoFilesController::SaveFilesNow() {
  std::vector<VavoFileEntry*> written;
  bool entries_saved = !database_->GetFilesDb().HasError();
  int32_t result = 0;
  {
    SQLiteTransaction transaction(&database_->GetFilesDb());
    SQLiteStatement cached;
    for (auto it = entry_tree_->Begin(); it != entry_tree_->End() && entries_saved; it.Next()) {
      VavoFileEntry* entry = it.Get()->GetData();
      if (!entry || !entry->HasFlag(VavoFileEntry::kChanged)) continue;
      entries_saved = database_->SaveEntry(*entry, cached);
      written.push_back(entry);
    }
    result = transaction.Commit();
  }
  entries_saved = entries_saved && result == 0;
  if (entries_saved) {
    for (VavoFileEntry* entry : written) entry->SetFlag(VavoFileEntry::kChanged, false);
  }
  const VavoTrashFolder::UnsavedChanges changes =
      archive_ ? archive_->TakeUnsaved() : VavoTrashFolder::UnsavedChanges();
  const bool archive_saved = SaveArchiveAndMeta(*database_, changes);
  if (!archive_saved && archive_) archive_->GiveBackUnsaved(changes);
  const bool synced_saved = FlushSyncedFiles(*synced_files_db_);
  return entries_saved && archive_saved && synced_saved;
}

void VavoFilesController::MarkChangedAndSave() {
  ZUZA_DCHECK_CORE_LOCKED();
  ++unsaved_changes_;
  SaveFiles(false, true);
}

void VavoFilesController::OnSaveFilesDone(int32_t changes) {
  save_in_flight_ = false;
  if (stopped_) return;
  unsaved_changes_ += changes;
  SaveFiles(false, true);
}

}  // namespace zuza
