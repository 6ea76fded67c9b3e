#include "base/log.h"
#include "file_jobs/files_controller_strategy.h"
#include "file_jobs/indexed_local_item.h"
#include "file_jobs/new_entry_job.h"
#include "files_controller/vavo_files_controller.h"

namespace zuza {

VavoFileEntry* VavoFilesController::OnNewEntry(NewEntryResult& result) {
  if (!strategy_) return nullptr;
  IndexedLocalItem item;
  item.path = result.location.path;
  item.path_vector = result.new_entry.GetPathVector();
  item.local_entry = result.new_entry;
  item.tree_entry = result.location.entry;
  if (result.location.fileInfo) item.info = *result.location.fileInfo;
  item.new_folder = result.new_entry.type == EntryType::kFolder &&
                    (!item.tree_entry || item.tree_entry->type != EntryType::kFolder);
  VavoFileEntry* applied = result.new_entry.type == EntryType::kStream ? strategy_->ApplyLocalStream(item)
                                                                       : strategy_->ApplyLocalEntry(item);
  if (!applied) return nullptr;
  NoteActivity();
  if (applied->type == EntryType::kStream) return applied;
  FileLocation location = result.location;
  location.entry = applied;
  QueueReadStreams(location, result.options);
  if (applied->type == EntryType::kFolder && result.location.fileInfo) {
    LogLine("FC[%O]: will scan newly created folder %O", GetLogKey(), applied->GetPathFmt().get());
    QueueScanFileInfo(applied, *result.location.fileInfo, result.options);
  }
  return applied;
}

}  // namespace zuza
