#include "file_jobs/scan_trash_job.h"

#include <utility>

#include "archive/vavo_trash_folder.h"
#include "base/log.h"
#include "core/run_context.h"
#include "database/sqlite_transaction.h"
#include "database/vavo_db.h"
#include "file_jobs/files_controller_access.h"
#include "file_jobs/files_controller_listener.h"
#include "platform/clock_cache.h"
#include "platform/util_posix.h"

namespace zuza {

ScanTrashJob::ScanTrashJob(const std::set<std::string>& stream_names, VavoDb* database)
    : start_time_(CachedNowSeconds.load(std::memory_order_relaxed)),
      stream_names_(stream_names),
      database_(database) {}

JobState ScanTrashJob::Setup(FilesControllerAccess* /*controller*/) {
  return JobState::kPerform;
}

bool ScanTrashJob::Perform(FilesControllerAccess* controller) {
  const std::string streams_path = JoinPath(controller->GetPrefsFolderPath(), "Streams");
  LogLine("FC[%O]: scan trash job for path \"%s\"", controller->GetLogKey(), streams_path.c_str());
  VavoTrashFolder* archive = controller->GetArchive();
  if (!archive) return true;

  const int32_t ttl_days =
      controller->GetRunContext()->main_settings()->vavo_trash_ttl.load(std::memory_order_relaxed);
  VavoTrashFolder::RemovedCopies removed;
  // A scan stopped by a shutdown still reports what it deleted until then.
  archive->ScanTrash(ttl_days, &removed);

  // The streams storage is expired as a plain directory tree whatever kind
  // of archive the folder has (an archive-mode folder's own pass ignores
  // the directory it is given).
  uint32_t count = 0;
  uint64_t size = 0;
  archive->VavoTrashFolder::CleanupDirectory(streams_path, stream_names_, ttl_days, &count, &size, nullptr);

  if (removed.empty()) return true;
  bool written = false;
  if (database_) {
    written = !database_->GetMainDb().HasError();
    SQLiteTransaction transaction(&database_->GetMainDb());
    for (const auto& [path, hash] : removed) written = database_->RemoveDeletedFile(path) && written;
    written = transaction.Commit() == 0 && written;
  }
  if (!written) {
    // The copies are gone from disk and from the index: rows that could not
    // be deleted now go with the archive's next save.
    VavoTrashFolder::UnsavedChanges retry;
    for (const auto& [path, hash] : removed) retry.removals.push_back(path);
    archive->GiveBackUnsaved(retry);
  }
  removed_hashes_.reserve(removed.size());
  for (auto& [path, hash] : removed) removed_hashes_.push_back(std::move(hash));
  return true;
}

void ScanTrashJob::Complete(FilesControllerAccess* controller) {
  for (const ByteVector& hash : removed_hashes_) controller->GetListener()->OnArchiveFileRemoved(hash);
  // Rebuilt by the next scan of the folder.
  controller->kept_stream_names.clear();
  controller->OnTrashScanFinished(start_time_);
}

}  // namespace zuza
