#include "entries/vavo_file_entry_tree.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/log.h"
#include "base/path_text.h"
#include "entries/availability_info.h"
#include "entries/entry_extra.h"
#include "settings/transfer_settings.h"

namespace zuza {

namespace {

uint32_t CountNodes(const VavoNodeBase<VavoFileEntry>* node) {
  uint32_t count = 1;
  for (const VavoNodeBase<VavoFileEntry>* child : node->GetChildren()) count += CountNodes(child);
  return count;
}

}  // namespace

VavoFileEntryTree::VavoFileEntryTree(const HashProvider& hash_provider, char separator,
                                     std::shared_ptr<TransferSettings> settings)
    : VavoTree(separator, std::make_unique<Allocator>()),
      mem_allocator_(static_cast<Allocator*>(GetAllocator())),
      hash_provider_(hash_provider),
      settings_(std::move(settings)) {
  ClearTreeHistory();
}

VavoFileEntryTree::~VavoFileEntryTree() {
  // References to the entries see the record go: no serial is retired one by
  // one below.
  liveness_.reset();
  for (auto it = availability_.rbegin(); it != availability_.rend(); ++it) it->reset();
  // The pool returns all memory at once: the objects' frees are not needed.
  mem_allocator_->SetDisabled(true);
  TreeDelete(GetAllocator(), root_);
  root_ = nullptr;
}

void VavoFileEntryTree::CreateRoot(std::string_view name) {
  // The pool must be fresh: a second root, or one made after the block size
  // could no longer change, is a programming error.
  FATAL_ASSERT(mem_allocator_->GetBlockCount() == 0);
  root_ = tail_ = TreeNew<VavoRootNode>(GetAllocator(), GetAllocator(), this, name);
}

VavoFileEntryTree::Node* VavoFileEntryTree::NewNode(Node* parent, std::string_view name) {
  auto* node = TreeNew<VavoNode>(GetAllocator(), GetAllocator(), static_cast<VavoNode*>(parent), name);
  node->prev_ = tail_;
  tail_->next_ = node;
  tail_ = node;
  return node;
}

void VavoFileEntryTree::DeleteNode(Node* node) {
  if (auto* parent = static_cast<VavoNode*>(node->GetParent())) parent->flags_ |= VavoNode::kSubtreeDirty;
  node_count_ -= CountNodes(node);
  VavoTree::DeleteNode(node);
}

VavoNode* VavoFileEntryTree::FindNode(std::string_view path) const {
  VavoNode* node = GetRoot();
  std::optional<std::string_view> cursor = path;
  while (node) {
    const std::optional<std::string_view> name = NextPathComponent(&cursor);
    if (!name) break;
    if (!name->empty()) node = node->FindChild(*name);
  }
  return node;
}

VavoNode* VavoFileEntryTree::FindNodeOnDisk(const PathVector& path) const {
  VavoNode* node = GetRoot();
  for (const std::string& name : path.tokens) {
    if (!node) return nullptr;
    VavoNode* exact = node->FindChild(name);
    if (!HasNamesOnDisk() || (exact && (!exact->GetNameOnDisk() || name == exact->GetNameOnDisk()))) {
      node = exact;
      continue;
    }
    VavoNode* found = nullptr;
    for (auto* child : node->GetChildren()) {
      if (name == child->GetNameOnDiskOrName()) {
        found = static_cast<VavoNode*>(child);
        break;
      }
    }
    node = found;
  }
  return node;
}

VavoNode* VavoFileEntryTree::FindParentOf(const VavoFileEntry& entry, std::string_view* name) const {
  const VavoFileEntry::Location* at = entry.GetLocation();
  if (!at || at->path.tokens.empty()) return nullptr;
  const std::vector<std::string>& components = at->path.tokens;
  VavoNode* parent = GetRoot();
  for (size_t i = 0; parent && i + 1 < components.size(); ++i) parent = parent->FindChild(components[i]);
  *name = components.back();
  return parent;
}

VavoFileEntry* VavoFileEntryTree::AddEntry(const VavoFileEntry& entry) {
  std::string_view name;
  VavoNode* parent = FindParentOf(entry, &name);
  if (!parent) return nullptr;
  return SetNodeEntry(static_cast<VavoNode*>(AddChild(parent, name)), entry);
}

VavoFileEntry* VavoFileEntryTree::SetNodeEntry(VavoNode* node, const VavoFileEntry& source) {
  max_time_ = std::max(max_time_, source.time);
  if (VavoFileEntry* entry = node->GetData()) {
    entry->Assign(source);
    return entry;
  }
  auto* entry = TreeNew<VavoFileEntry>(GetAllocator(), node, source);
  node->SetData(entry);
  IssueSerial(entry);
  ++node_count_;
  return entry;
}

void VavoFileEntryTree::IssueSerial(VavoFileEntry* entry) {
  entry->serial = int32_t(next_serial_++);
  liveness_->SetLive(entry->serial);
}

bool VavoFileEntryTree::AttachEntry(VavoFileEntry* entry) {
  std::string_view name;
  VavoNode* parent = FindParentOf(*entry, &name);
  if (!LOG_ASSERT(parent)) return false;
  // name lies in the entry's stored path, which binding drops: used before.
  VavoNode* node = parent->FindChild(name);
  const bool created = !node;
  if (created) node = static_cast<VavoNode*>(AddChild(parent, name));
  if (VavoFileEntry* old = node->GetData(); !LOG_ASSERT(!old)) {
    // The earlier record is destroyed, or (the same entry attached twice)
    // takes a new serial below: either way its serial names nothing now.
    RetireSerial(old->serial);
    if (old != entry) {
      // Two records of one path: the later one wins, the earlier one goes.
      old->node = nullptr;
      TreeDelete(GetAllocator(), node->SetData(nullptr));
    }
  }
  const bool changed = entry->HasFlag(VavoFileEntry::kChanged);
  entry->AttachToNode(node);
  // A loaded entry is not a modified one.
  entry->SetFlag(VavoFileEntry::kChanged, changed);
  node->SetData(entry);
  IssueSerial(entry);
  if (created) ++node_count_;
  return true;
}

void VavoFileEntryTree::SetRootName(std::string_view name) {
  ReplaceName(root_, name);
}

PathVector BuildEntryPathVector(const VavoNode* node) {
  std::vector<std::string> names;
  for (const VavoNode* at = node; at->GetParent(); at = at->GetParent()) names.emplace_back(at->GetName());
  std::reverse(names.begin(), names.end());
  return PathVector::FromTokens(std::move(names), node->GetTree()->GetSeparator());
}

}  // namespace zuza
