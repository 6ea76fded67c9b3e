// Entries found by their hashes, and the folder key's id; whole-tree walks
// for status and rare events.

#include <functional>

#include "base/bytevector.h"
#include "entries/vavo_file_entry.h"
#include "entries/vavo_file_entry_tree.h"
#include "files_controller/vavo_files_controller.h"
#include "identity/folder_key.h"

namespace zuza {

VavoFileEntry* VavoFilesController::FindFirstEntry(
    const std::function<bool(const VavoFileEntry&)>& match) const {
  for (auto it = entry_tree_->Begin(); it != entry_tree_->End(); it.Next()) {
    VavoFileEntry* entry = it.Get()->GetData();
    if (entry && match(*entry)) return entry;
  }
  return nullptr;
}

// An empty hash names nothing: folders and links carry none.
VavoFileEntry* VavoFilesController::FindEntryByInfoHash(const ByteVector& hash) const {
  if (hash.empty()) return nullptr;
  return FindFirstEntry([&](const VavoFileEntry& entry) { return entry.info_hash.EqualsBytes(hash); });
}

VavoFileEntry* VavoFilesController::FindEntryByFileHash(const ByteVector& hash) const {
  if (hash.empty()) return nullptr;
  return FindFirstEntry([&](const VavoFileEntry& entry) { return entry.file_hash.EqualsBytes(hash); });
}

void VavoFilesController::GetKeyIdBytes(ByteVector* out) const {
  const ByteVector& id = folder_key_->GetKeyId();
  out->assign(id.begin(), id.end());
}

void VavoFilesController::CountFiles(uint64_t* count, uint64_t* bytes) const {
  uint64_t files = 0;
  uint64_t total = 0;
  for (auto it = entry_tree_->Begin(); it != entry_tree_->End(); it.Next()) {
    const VavoFileEntry* entry = it.Get()->GetData();
    if (!entry || !entry->HasContent() || !entry->IsCreated(true)) continue;
    ++files;
    total += entry->size;
  }
  *count = files;
  *bytes = total;
}

}  // namespace zuza
