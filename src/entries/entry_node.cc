// The entry in its tree: its parent, its depth, and binding it to a node.

#include "entries/entry_extra.h"
#include "entries/vavo_file_entry.h"
#include "entries/vavo_node.h"

namespace zuza {

VavoFileEntry* VavoFileEntry::GetParent() const {
  VavoNode* parent = node ? node->GetParent() : nullptr;
  return parent ? parent->GetData() : nullptr;
}

int VavoFileEntry::GetDepth() const {
  int depth = 0;
  for (const VavoNode* at = node; at; at = at->GetParent()) ++depth;
  return depth;
}

void VavoFileEntry::AttachToNode(VavoNode* new_node) {
  // Taken before the binding changes where names are read from.
  std::string name_on_disk = HasNameOnDisk() ? GetNameOnDisk() : std::string();
  node = new_node;
  FreeExtraIfEmpty();
  if (!location_ && name_on_disk.empty()) return;
  location_.reset();
  if (!name_on_disk.empty()) new_node->SetNameOnDisk(name_on_disk);
  SetFlag(kChanged, true);
}

}  // namespace zuza
