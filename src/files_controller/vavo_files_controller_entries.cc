// Entries entering the folder's trees.

#include "entries/vavo_encrypted_file_tree.h"
#include "entries/vavo_file_entry.h"
#include "entries/vavo_file_entry_tree.h"
#include "files_controller/vavo_files_controller.h"
#include "identity/folder_key.h"

namespace zuza {

VavoFileEntry* VavoFilesController::InsertEntry(const VavoFileEntry& entry) {
  VavoFileEntry* inserted = entry_tree_->AddEntry(entry);
  if (!inserted) return nullptr;
  // While the transfer-job file limit applies, the synced-files database
  // remembers what this device put into the folder, so that a restarted
  // transfer does not take it again.
  if (iterative_file_transfer_ && inserted->type != EntryType::kFolder && inserted->IsOwner(*folder_key_))
    RecordSyncedFile(inserted);
  IndexInSecondTree(inserted);
  return inserted;
}

void VavoFilesController::IndexInSecondTree(VavoFileEntry* entry) {
  if (!encrypted_tree_) return;
  encrypted_tree_->IndexEntry(entry);
  entry->ForceMarkEncryptedNodeChanged();
}

}  // namespace zuza
