#pragma once
// SaveFilesJob: writes a folder's changed records to its databases without
// holding the core thread for the writes. Setup (core thread) takes the
// database record of every entry marked changed, at most twice
// db_save_files_count_limit plus one of them, and the archive's changed
// records, clearing their marks; Perform (a disk thread) writes them in three
// transactions: the entry records on the database that holds `files`, the
// archive's rows and the metadata on the main database, the synced-files
// records on theirs. Only when every write and every COMMIT succeeded does it
// count as saved: then Complete forgets what it took. Whatever it still holds
// when it is destroyed (a failed write, a job dropped unrun) is marked
// changed again for the next save, and the controller hears of the end with
// the count of changed entries Setup had to leave.
//
// Threads: Setup, Complete and the destructor on the core thread (the
// destructor takes the core lock, wherever a dropped job is destroyed);
// Perform touches only the job's lists and the databases. The job keeps its
// controller alive and refers to entries through stamped references, so an
// entry gone or replaced meanwhile is left alone.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "archive/vavo_trash_folder.h"
#include "base/bytevector.h"
#include "entries/vavo_file_entry_ref.h"
#include "file_jobs/base_entry_job.h"

namespace zuza {

class SyncedFilesDB;
class VavoDb;
class VavoFilesController;

class SaveFilesJob final : public BaseEntryJob {
 public:
  explicit SaveFilesJob(std::shared_ptr<VavoFilesController> owner);
  ~SaveFilesJob() override;

  const char* GetTypeName() const override { return "SaveFilesJob"; }
  int32_t GetQueueClass() const override { return 3; }
  JobState Setup(FilesControllerAccess* controller) override;
  bool Perform(FilesControllerAccess* controller) override;
  void Complete(FilesControllerAccess* controller) override;

  bool IsSaved() const { return saved_; }
  uint32_t GetLeftOver() const { return left_over_; }
  size_t GetTakenCount() const { return taken_entries_.size(); }

 private:
  struct FileRecord {
    std::string path;
    ByteVector data;
  };

  std::shared_ptr<VavoFilesController> owner_;
  std::vector<VavoFileEntryRef> taken_entries_;
  std::vector<FileRecord> file_records_;
  // The archive's rows to write and paths whose rows go.
  VavoTrashFolder::UnsavedChanges taken_deleted_;
  bool saved_ = false;
  uint32_t left_over_ = 0;
  const int32_t limit_;
};

// The steps a save shares, whether the job's or the controller's at once.
// Each runs one transaction and answers whether every write and the COMMIT
// succeeded; on failure the metadata and synced-files records they took are
// queued again (the archive's changes are the caller's to give back).
bool SaveArchiveAndMeta(VavoDb& db, const VavoTrashFolder::UnsavedChanges& archive);
bool FlushSyncedFiles(SyncedFilesDB& synced);

}  // namespace zuza
