// Rechecks of groups of entries, and the removal of an entry from this
// device's trees.

#include <set>

#include "core/core_lock.h"
#include "entries/vavo_encrypted_file_tree.h"
#include "entries/vavo_file_entry.h"
#include "entries/vavo_file_entry_tree.h"
#include "entries/vavo_node.h"
#include "file_jobs/recheck_files_for_users_job.h"
#include "files_controller/vavo_files_controller.h"
#include "identity/folder_acl.h"

namespace zuza {

void VavoFilesController::QueueRecheckFilesForUsers(const std::set<ByteVector, ACLIdOrder>& users) {
  CoreLock lock;
  QueueJobNormal(EntryJobPtr(new RecheckFilesForUsersJob(users)));
}

void VavoFilesController::NotifyEntryChanged(VavoFileEntry* entry) {
  const VavoFileEntry* target = entry;
  if (entry->type == EntryType::kStream && entry->node && entry->node->GetParent()) {
    if (const VavoFileEntry* file = entry->node->GetParent()->GetData()) target = file;
  }
  CheckPathOnDisk(target->GetDiskPath(), 0);
}

void VavoFilesController::DropEntry(VavoFileEntry* entry) {
  VavoNode* node = entry->node;
  if (!node) return;
  // The index and the owner (through the lock-state report) must not keep
  // pointers to entries about to be destroyed.
  constexpr uint8_t kAllErrorBits = 0xFF;
  for (VavoNode::_d_iterator it(node); !it.AtEnd(); ++it) {
    if (VavoFileEntry* item = it.Get()->GetData()) {
      ClearEntryErrorFlags(item, kAllErrorBits);
      ForgetFileId(item);
    }
  }
  // The index holds the main tree's entries without owning them: its nodes
  // go first, while the entries still exist.
  if (encrypted_tree_ && entry->encrypted_node) encrypted_tree_->DeleteNode(entry->encrypted_node);
  entry_tree_->DeleteNode(node);
}

}  // namespace zuza
