#include "entries/vavo_node.h"

#include <algorithm>
#include <cstddef>

#include "entries/vavo_file_entry_tree.h"

namespace zuza {

VavoNode::~VavoNode() {
  // The entry belongs to the main tree; this node only indexes it. The entry
  // outlives the node and must not mark it any more.
  if (VavoFileEntry* entry = GetData(); entry && entry->encrypted_node == this) {
    entry->encrypted_node = nullptr;
    SetData(nullptr);
  }
  MarkChanged();
  if (prev_) prev_->next_ = next_;
  if (next_) next_->prev_ = prev_;
  // The root has left the list already (~VavoRootNode), and holds no entry.
  if (GetParent()) {
    VavoFileEntryTree* tree = GetTree();
    if (tree->tail_ == this) tree->tail_ = prev_;
    // The entry dies with the node (ReleaseContents): its serial names
    // nothing from here on.
    if (const VavoFileEntry* entry = GetData()) tree->RetireSerial(entry->serial);
  }
  ReleaseContents();
}

VavoRootNode::~VavoRootNode() {
  MutableChildren().DeleteAll();
  if (tree->tail_ == this) tree->tail_ = GetPrev();
}

void VavoNode::SetNameOnDisk(std::string_view name_on_disk) {
  GetTree()->SetHasNamesOnDisk();
  VavoNodeBase::SetNameOnDisk(name_on_disk);
}

VavoRootNode* VavoNode::GetRoot() const {
  const VavoNode* node = this;
  while (const VavoNode* parent = node->GetParent()) node = parent;
  return const_cast<VavoRootNode*>(static_cast<const VavoRootNode*>(node));
}

VavoFileEntryTree* VavoNode::GetTree() const {
  return GetRoot()->tree;
}

void VavoNode::CollectAncestors(std::vector<VavoNode*>* list) {
  const size_t first = list->size();
  for (VavoNode* node = this; node->GetParent(); node = node->GetParent()) list->push_back(node);
  std::reverse(list->begin() + ptrdiff_t(first), list->end());
}

void VavoNode::MarkAncestors(uint8_t marks) {
  for (VavoNode* node = GetParent(); node; node = node->GetParent()) node->flags_ |= marks;
}

void VavoNode::MarkChanged() {
  if ((flags_ & (kHashDirty | kNodeChanged)) == (kHashDirty | kNodeChanged)) return;
  flags_ |= kHashDirty | kNodeChanged;
  MarkAncestors(kSubtreeDirty | kNodeChanged);
}

void VavoNode::SetChanged(bool changed) {
  if (((flags_ & kNodeChanged) != 0) == changed) return;
  if (!changed) {
    flags_ &= uint8_t(~kNodeChanged);
    return;
  }
  flags_ |= kNodeChanged;
  MarkAncestors(kNodeChanged);
}

void VavoNode::SetHash(std::span<const uint8_t> hash) {
  hash_.Assign(hash);
  flags_ = uint8_t((flags_ & ~kHashDirty) | kNodeChanged);
  MarkAncestors(kSubtreeDirty | kNodeChanged);
}

}  // namespace zuza
