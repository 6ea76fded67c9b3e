#include "files_controller/save_files_job.h"

#include <utility>

#include "base/log.h"
#include "core/core_lock.h"
#include "database/sqlite_statement.h"
#include "database/sqlite_transaction.h"
#include "database/synced_files_db.h"
#include "database/vavo_db.h"
#include "entries/vavo_file_entry.h"
#include "entries/vavo_file_entry_tree.h"
#include "files_controller/vavo_files_controller.h"
#include "settings/setting_ids.h"
#include "settings/transfer_settings.h"

namespace zuza {

bool SaveArchiveAndMeta(VavoDb& db, const VavoTrashFolder::UnsavedChanges& archive) {
  PendingMeta taken_meta;
  bool written = !db.GetMainDb().HasError();
  int32_t result = 0;
  {
    SQLiteTransaction transaction(&db.GetMainDb());
    SQLiteStatement cached;
    // A forgotten path may hold a new copy: its row goes before the rows
    // are written.
    for (const std::string& path : archive.removals) written = written && db.RemoveDeletedFile(path);
    for (const VavoTrashFolder::UnsavedChanges::Row& row : archive.rows)
      written = written && db.SaveDeletedFile(row.path, row.hash, row.data, cached);
    written = written && db.SaveMeta(&taken_meta);
    result = transaction.Commit();
  }
  if (written && result == 0) return true;
  db.RestorePendingMeta(std::move(taken_meta));
  return false;
}

bool FlushSyncedFiles(SyncedFilesDB& synced) {
  std::vector<SyncedFileRecord> taken;
  bool written = !synced.GetDb().HasError();
  int32_t result = 0;
  {
    SQLiteTransaction transaction(&synced.GetDb());
    written = written && synced.Flush(&taken);
    result = transaction.Commit();
  }
  if (written && result == 0) return true;
  synced.Restore(std::move(taken));
  return false;
}

SaveFilesJob::SaveFilesJob(std::shared_ptr<VavoFilesController> owner)
    : owner_(std::move(owner)), limit_(2 * owner_->settings()->Get<int32_t>(kDbSaveFilesCountLimit)) {}

SaveFilesJob::~SaveFilesJob() {
  CoreLock lock;
  for (const VavoFileEntryRef& taken : taken_entries_) {
    if (VavoFileEntry* entry = taken.Resolve()) entry->SetFlag(VavoFileEntry::kChanged, true);
  }
  if (owner_ && owner_->GetArchive() && !taken_deleted_.IsEmpty())
    owner_->GetArchive()->GiveBackUnsaved(taken_deleted_);
  if (owner_) owner_->OnSaveFilesDone(static_cast<int32_t>(left_over_));
}

JobState SaveFilesJob::Setup(FilesControllerAccess* controller) {
  VavoFileEntryTree& tree = controller->GetTree();
  for (auto it = tree.Begin(); it != tree.End(); it.Next()) {
    VavoFileEntry* entry = it.Get()->GetData();
    if (!entry) continue;
    entry->FreeExtraIfEmpty();
    if (!entry->HasFlag(VavoFileEntry::kChanged)) continue;
    // At most limit + 1 records: the rest stays marked for the next save.
    if (static_cast<int64_t>(taken_entries_.size()) > limit_) {
      ++left_over_;
      continue;
    }
    FileRecord& record = file_records_.emplace_back();
    record.path = entry->GetPath();
    entry->Serialize(&record.data);
    taken_entries_.emplace_back(entry);
    entry->SetFlag(VavoFileEntry::kChanged, false);
  }
  if (VavoTrashFolder* archive = controller->GetArchive()) taken_deleted_ = archive->TakeUnsaved();
  return JobState::kPerformDisk;
}

bool SaveFilesJob::Perform(FilesControllerAccess* controller) {
  VavoDb* db = controller->GetDatabase();
  SyncedFilesDB* synced = controller->GetSyncedFilesDb().get();
  if (!db || !synced) return true;
  bool written = !db->GetFilesDb().HasError();
  int32_t result = 0;
  {
    SQLiteTransaction transaction(&db->GetFilesDb());
    SQLiteStatement cached;
    for (const FileRecord& record : file_records_) {
      written = written && db->SaveEntryRecord(record.path, record.data, cached);
      if (!written) break;
    }
    result = transaction.Commit();
  }
  if (!written || result != 0) return true;
  if (!SaveArchiveAndMeta(*db, taken_deleted_) || !FlushSyncedFiles(*synced)) return true;
  LogLine("SAVE_FILES_JOB: saved %d records", static_cast<int32_t>(file_records_.size()));
  saved_ = true;
  return true;
}

void SaveFilesJob::Complete(FilesControllerAccess*) {
  if (!saved_) return;
  taken_entries_.clear();
  taken_deleted_ = VavoTrashFolder::UnsavedChanges();
}

}  // namespace zuza
