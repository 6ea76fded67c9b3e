#include "entries/vavo_encrypted_file_tree.h"

#include <string>
#include <utility>
#include <vector>

#include "base/log.h"
#include "files/token_vector.h"

namespace zuza {

VavoEncryptedFileTree::VavoEncryptedFileTree(const HashProvider& hash_provider, char separator,
                                             std::shared_ptr<const VavoSecret> folder_secret)
    : VavoFileEntryTree(hash_provider, separator), folder_secret_(std::move(folder_secret)) {}

void VavoEncryptedFileTree::IndexEntry(VavoFileEntry* entry) {
  TokenVector path;
  entry->GetEncryptedPath(path, *folder_secret_);
  const std::vector<std::string>& components = path.tokens;
  if (!LOG_ASSERT(!components.empty())) return;
  VavoNode* parent = GetRoot();
  for (size_t i = 0; parent && i + 1 < components.size(); ++i) parent = parent->FindChild(components[i]);
  if (!LOG_ASSERT(parent)) return;
  auto* node = static_cast<VavoNode*>(AddChild(parent, components.back()));
  node->SetData(entry);
  entry->encrypted_node = node;
}

void VavoEncryptedFileTree::UpdateTreeHash() {
  UpdateTreeHashWith(folder_secret_.get());
}

}  // namespace zuza
