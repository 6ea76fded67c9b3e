// The entry points of folder scans.

#include "core/run_context.h"
#include "file_jobs/scan_folder_job.h"
#include "file_jobs/scan_options.h"
#include "file_jobs/scan_synced_files_job.h"
#include "files_controller/vavo_files_controller.h"
#include "folder_scanner/vavo_folder_scanner.h"
#include "notifier/vavo_folder_notify.h"

namespace zuza {

void VavoFilesController::QueueScanFolder(const std::string& path, const ScanOptions& options) {
  ScanFolder(nullptr, path, false, options);
}

void VavoFilesController::QueueScanFolderEntry(VavoFileEntry* entry, const std::string& path,
                                               const ScanOptions& options) {
  ScanFolder(entry, path, true, options);
}

void VavoFilesController::QueueScanFileInfo(VavoFileEntry* entry, const VavoFileInfo& info,
                                            const ScanOptions& options) {
  ScanFolder(entry, info.GetPath(), options.full_check, options);
}

void VavoFilesController::ScanFolder(VavoFileEntry* entry, const std::string& path, bool force_check,
                                     const ScanOptions& options, VavoFileEntryTree* tree) {
  // The first periodic pass of an iterative transfer records what the
  // folder holds instead of indexing it.
  if (options.state && options.state->periodic && options.state->status.load() == SharedScanState::kRunning &&
      IsIterativeFileTransfer() && !IsContinuousFileTransfer()) {
    QueueJobNormal(EntryJobPtr(new ScanSyncedFilesJob(*this, path, options)));
    return;
  }
  // A scan marked as a duplicate of a waiting one is dropped by the queue.
  QueueJobNormal(EntryJobPtr(new ScanFolderJob(*this, entry, path, force_check, options, tree)));
}

void VavoFilesController::WatchDirectory(const std::string& path) const {
  if (!watching_.load(std::memory_order_relaxed)) return;
  if (const std::shared_ptr<VavoFolderScanner>& scanner = run_context_->folder_scanner())
    scanner->notifier().WatchNewFolder(path);
}

}  // namespace zuza
