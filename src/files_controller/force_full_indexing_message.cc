#include "files_controller/force_full_indexing_message.h"

#include "base/log.h"
#include "entries/vavo_file_entry.h"
#include "entries/vavo_node.h"
#include "files_controller/vavo_files_controller.h"
#include "identity/folder_key.h"

namespace zuza {

ForceFullIndexingMessage::ForceFullIndexingMessage(VavoFilesController& controller)
    : controller_(controller.weak_from_this()), key_(controller.GetFolderKey()) {}

ForceFullIndexingMessage::~ForceFullIndexingMessage() {
  if (ran_) return;
  if (std::shared_ptr<VavoFilesController> controller = controller_.lock()) --controller->force_indexing_pending_;
}

void ForceFullIndexingMessage::Process(FilesControllerAccess* access) {
  VavoFilesController* controller = &VavoFilesController::Of(access);
  --controller->force_indexing_pending_;
  ran_ = true;
  LogLine("FC[%O]: will traverse all files to find entries with 'force_update'", key_.get());
  VavoFilesController::ForceIndexCounter counter;
  const VavoFileEntryTree& tree = controller->GetTree();
  for (auto it = tree.Begin(); it != tree.End() && !counter.stop; it.Next()) {
    VavoFileEntry* entry = it.Get()->GetData();
    if (entry && entry->HasFlag(VavoFileEntry::kForceUpdate)) controller->ForceIndexFile(entry, counter);
  }
  LogLine("FC[%O]: traverse complete", key_.get());
}

}  // namespace zuza
