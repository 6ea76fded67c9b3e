#pragma once
// VavoNode: a node of a folder's entry tree (VavoFileEntryTree), holding the
// folder's VavoFileEntry for its path. Besides the generic node it keeps its
// place on the tree's node list (every node in creation order), the node's
// hashes and three change marks:
//   hash_dirty     the node's own hash is out of date;
//   subtree_dirty  a hash below the node is out of date;
//   node_changed   the node or something below it changed (the availability
//                  records rebuild).
// A new node starts with all three set. Marks run up: when a node has
// hash_dirty or subtree_dirty, every ancestor has subtree_dirty, and when it
// has node_changed every ancestor has it too, except where SetChanged(false)
// cleared one node without touching those below it.
//
// The hashes form a hash tree over the folder: `hash` is the digest of the
// node's entry (its bencoded peer dictionary, plain or encrypted with the
// folder secret), `subtree_hash` the digest of the children's combined hashes
// in name order. The combined hash is `hash` for a node without children,
// the digest of `hash` then `subtree_hash` for an inner node, and
// `subtree_hash` for a root with children. UpdateHash recomputes only what
// the marks call out of date.
//
// VavoRootNode is the root, which knows its tree.
//
// Threads: none inside; the tree's owner serialises every call.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "base/bytevector.h"
#include "entries/entry_hash.h"
#include "entries/vavo_file_entry.h"
#include "entries/vavo_node_base.h"

namespace zuza {

class HashProvider;
class VavoFileEntryTree;
class VavoRootNode;
class VavoSecret;

class VavoNode : public VavoNodeBase<VavoFileEntry> {
 public:
  static constexpr uint8_t kHashDirty = 0x1;     // hash_dirty
  static constexpr uint8_t kSubtreeDirty = 0x2;  // subtree_dirty
  static constexpr uint8_t kNodeChanged = 0x4;   // node_changed
  // A check of the entry's path on disk waits or runs: a burst of events
  // for one file yields one check.
  static constexpr uint8_t kPendingCheck = 0x8;

  VavoNode(BaseAllocator* allocator, VavoNode* parent, std::string_view name)
      : VavoNodeBase(allocator, parent, name) {}
  // Marks the ancestors and leaves the node list. Destroys its entry and
  // marks the entry's serial gone in the tree's liveness record; a node that
  // holds the entry of another tree (an encrypted index) leaves that entry
  // alone.
  ~VavoNode() override;

  // Also tells the tree that names on disk exist.
  void SetNameOnDisk(std::string_view name_on_disk) override;

  VavoNode* GetParent() const { return static_cast<VavoNode*>(VavoNodeBase::GetParent()); }
  VavoNode* FindChild(std::string_view name) const {
    return static_cast<VavoNode*>(VavoNodeBase::FindChild(name));
  }
  VavoRootNode* GetRoot() const;
  VavoFileEntryTree* GetTree() const;
  // Appends the nodes from the topmost one below the root down to this one;
  // nothing for the root.
  void CollectAncestors(std::vector<VavoNode*>* list);
  // The node list, in creation order; the root is first.
  VavoNode* GetNext() const { return next_; }
  VavoNode* GetPrev() const { return prev_; }

  const EntryHash& GetHash() const { return hash_; }
  const EntryHash& GetSubtreeHash() const { return subtree_hash_; }

  uint8_t GetFlags() const { return flags_; }
  bool IsHashDirty() const { return (flags_ & kHashDirty) != 0; }
  // So that the next MarkChanged runs up to the root even when the node was
  // marked already (a new node starts marked).
  void ClearHashDirty() { flags_ &= uint8_t(~kHashDirty); }
  bool IsPendingCheck() const { return (flags_ & kPendingCheck) != 0; }
  void SetPendingCheck(bool on) { SetFlagBits(kPendingCheck, on); }
  // The bits above kPendingCheck belong to the node's owner (the files
  // controller's pending-scan marks).
  void SetFlagBits(uint8_t bits, bool on) { flags_ = on ? uint8_t(flags_ | bits) : uint8_t(flags_ & ~bits); }
  // What goes into the entry's peer dictionary changed: hash_dirty and
  // node_changed here, subtree_dirty and node_changed on every ancestor.
  // Nothing when the node has both marks already.
  void MarkChanged();
  // What this device holds or wants changed. Setting runs up to the root;
  // clearing (the availability records took the node in) touches this node
  // only.
  void SetChanged(bool changed);
  // A hash stored with the entry (0, 20 or 32 bytes): the node's hash is up
  // to date, the ancestors' are not.
  void SetHash(std::span<const uint8_t> hash);

  // Recomputes the marked hashes of this subtree with digests from provider:
  // entries in their encrypted form when secret is given, plain otherwise.
  // Returns how many `hash` and `subtree_hash` fields it recomputed.
  uint64_t UpdateHash(const VavoSecret* secret, const HashProvider& provider);
  // As of the last UpdateHash.
  ByteVector GetCombinedHash(const HashProvider& provider) const;

 private:
  friend class VavoFileEntryTree;

  void MarkAncestors(uint8_t marks);

  VavoNode* next_ = nullptr;
  VavoNode* prev_ = nullptr;
  EntryHash hash_;
  EntryHash subtree_hash_;
  uint8_t flags_ = kHashDirty | kSubtreeDirty | kNodeChanged;
};

class VavoRootNode final : public VavoNode {
 public:
  VavoRootNode(BaseAllocator* allocator, VavoFileEntryTree* tree, std::string_view name)
      : VavoNode(allocator, nullptr, name), tree(tree) {}
  // The children go first, while the tree is still reachable from them.
  ~VavoRootNode() override;

  VavoFileEntryTree* const tree;
};

}  // namespace zuza
