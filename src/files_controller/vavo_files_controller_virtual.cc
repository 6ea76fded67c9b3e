// What the controller of the share-files kinds does differently: its files
// are added by their absolute locations, not found by scanning the root.

#include <string>
#include <utility>

#include "entries/vavo_file_entry.h"
#include "files_controller/add_file_with_absolute_path_job.h"
#include "files_controller/queue_options.h"
#include "files_controller/vavo_files_controller.h"
#include "settings/setting_ids.h"
#include "settings/transfer_settings.h"

namespace zuza {

void VavoFilesControllerVirtual::CheckPathOnDisk(const std::string& /*path*/, uint8_t /*flags*/) {}

void VavoFilesControllerVirtual::QueueScanFileInfo(VavoFileEntry* entry, const VavoFileInfo& info,
                                                   const ScanOptions& /*options*/) {
  QueueOptions options;
  options.front = true;
  // No entry: the folder's top level.
  std::string tree_path = entry ? entry->GetPath() : std::string();
  QueueJobNormal(EntryJobPtr(new AddFileWithAbsolutePathJob(*this, info, std::move(tree_path), std::string(),
                                                            settings()->Get<bool>(kTransferJobSkipLockedFiles))),
                 options);
}

}  // namespace zuza
