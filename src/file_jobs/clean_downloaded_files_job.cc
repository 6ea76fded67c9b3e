#include "file_jobs/clean_downloaded_files_job.h"

#include <cerrno>

#include "archive/vavo_trash_folder.h"
#include "base/log.h"
#include "entries/vavo_file_entry_tree.h"
#include "entries/vavo_node.h"
#include "file_jobs/files_controller_strategy.h"
#include "file_jobs/remove_entry_torrent.h"
#include "file_jobs/files_controller_access.h"

namespace zuza {

namespace {

bool IsWantedEntry(const VavoFileEntry* entry) {
  return entry && entry->IsWantedForDownload();
}

}  // namespace

JobState CleanDownloadedFilesJob::Setup(FilesControllerAccess* controller) {
  if (!controller->IsClearContentsEnabled()) return JobState::kSkip;
  VavoNode* root = controller->GetTree().GetRoot();
  // The walk offers every node but its first to the filter, which also
  // keeps it out of the folders it rejects; the first is tested here.
  for (VavoNode::_d_iterator it(root, IsWantedEntry); !it.AtEnd(); ++it) {
    VavoFileEntry* entry = it.Get()->GetData();
    if (!IsWantedEntry(entry)) continue;
    if (!entry->IsFileOrStream() || entry->size == 0) continue;
    LogLine("FC[%O]: Clean downloaded files job: add file %O", controller->GetLogKey(),
            entry->GetFullPathFmt().get());
    files_.push_back(File{*entry, entry});
    RemoveEntryTorrent(*controller, entry, "CleanDownloadedFilesJob");
  }
  return JobState::kPerformDisk;
}

bool CleanDownloadedFilesJob::Perform(FilesControllerAccess* controller) {
  const FSBridgeImplBase* bridge = controller->GetFSBridge().get();
  for (File& file : files_) {
    errno = 0;
    if (bridge && DeleteEntryFiles(*bridge, controller->GetPrefsFolderName(), &file.copy)) continue;
    LogLine("FC[%O]: Clean downloaded files job: unable to delete file %O - %d", controller->GetLogKey(),
            file.copy.GetFullPathFmt().get(), errno);
  }
  return true;
}

void CleanDownloadedFilesJob::Complete(FilesControllerAccess* controller) {
  // Also the entries whose files could not be deleted: the user asked for
  // the folder's contents to go.
  if (const auto& strategy = controller->GetStrategy()) {
    for (const File& file : files_) strategy->RemoveEntry(file.entry, false);
  }
  LogLine("FC[%O]: Clean downloaded files job completed", controller->GetLogKey());
}

}  // namespace zuza
