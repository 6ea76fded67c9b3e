// The entry's side of the tree marks: an entry changes, its nodes (in the
// folder's tree and in the encrypted index) record it.

#include "entries/vavo_file_entry.h"
#include "entries/vavo_node.h"

namespace zuza {

namespace {

void MarkChanged(VavoNode* node) {
  if (node) node->MarkChanged();
}

void ForceMarkChanged(VavoNode* node) {
  if (!node) return;
  node->ClearHashDirty();
  node->MarkChanged();
}

}  // namespace

void VavoFileEntry::MarkNodesChanged() {
  MarkChanged(node);
  MarkChanged(encrypted_node);
}

bool VavoFileEntry::IsNodeHashDirty() const {
  return !node || node->IsHashDirty();
}

bool VavoFileEntry::IsEncryptedNodeHashDirty() const {
  return !encrypted_node || encrypted_node->IsHashDirty();
}

void VavoFileEntry::MarkNodeChanged() {
  MarkChanged(node);
}

void VavoFileEntry::MarkEncryptedNodeChanged() {
  MarkChanged(encrypted_node);
}

void VavoFileEntry::ForceMarkNodeChanged() {
  ForceMarkChanged(node);
}

void VavoFileEntry::ForceMarkEncryptedNodeChanged() {
  ForceMarkChanged(encrypted_node);
}

void VavoFileEntry::SetNodesChanged() {
  if (node) node->SetChanged(true);
  if (encrypted_node) encrypted_node->SetChanged(true);
}

}  // namespace zuza
