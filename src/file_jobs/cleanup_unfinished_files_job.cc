#include "file_jobs/cleanup_unfinished_files_job.h"

#include <cstdint>
#include <memory>

#include "base/log.h"
#include "core/run_context.h"
#include "diskio/disk_io.h"
#include "entries/vavo_file_entry.h"
#include "entries/vavo_node.h"
#include "file_jobs/files_controller_access.h"
#include "files/file_ops.h"

namespace zuza {

namespace {

// Only the subtrees of live folders hold downloads in progress.
bool IsCreatedEntry(const VavoFileEntry* entry) {
  return entry && entry->IsCreated(true);
}

}  // namespace

CleanupUnfinishedFilesJob::CleanupUnfinishedFilesJob(FilesControllerAccess& controller)
    : path_(controller.GetDiskPath()) {
  LogLine("FC[%O]: Cleanup for path \"%s\"", controller.GetLogKey(), path_.c_str());
  const TransferSettings& settings = *controller.settings();
  // The walk offers every node but its first to the filter, which keeps it
  // out of the folders it rejects; the first is tested here.
  for (VavoNode::_d_iterator it(controller.GetTree().GetRoot(), IsCreatedEntry); !it.AtEnd(); ++it) {
    const VavoFileEntry* entry = it.Get()->GetData();
    if (!IsCreatedEntry(entry) || entry->type != EntryType::kFile) continue;
    if (!entry->NeedsDownload(settings) || !entry->HasFlag(VavoFileEntry::kDirectTransfer) ||
        entry->IsPresentLocally(true))
      continue;
    files_.push_back(
        entry->GetTempDownloadPath(controller.GetPathSeparator(), controller.GetPrefsFolderName()));
  }
}

bool CleanupUnfinishedFilesJob::Run() {
  // A file already gone is what the removal wants.
  for (const std::string& file : files_) DeleteFile(file.c_str());
  return true;
}

void QueueCleanupUnfinishedFiles(FilesControllerAccess& controller) {
  const std::shared_ptr<DiskIO> disk_io = controller.GetRunContext()->disk_io();
  if (!disk_io) return;
  Worker::JobPtr job(new CleanupUnfinishedFilesJob(controller));
  job->SetCompletionQueue(disk_io->GetCoreQueueId());
  // A folder that never learnt its drive (no disk path) has no pool of its
  // own: the service pool always exists.
  const int64_t drive = controller.GetDiskIoKey() >= 0 ? controller.GetDiskIoKey() : DiskIO::kServiceDriveId;
  disk_io->AddJob(job, drive, true);
}

}  // namespace zuza
