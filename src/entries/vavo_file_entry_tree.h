#pragma once
// VavoFileEntryTree: a synchronised folder in memory, one VavoNode per path
// component and on every node but the root the folder's VavoFileEntry for
// it. The files controller looks entries up by path here, loads the folder
// database into it and saves from it.
//
// Every node, name and entry of the tree lives in the tree's pool
// (MemAllocator<512u, 32u>) and is destroyed by its node; no entry of a tree
// is made or freed on the plain heap. Besides the children, all nodes are
// linked on the node list, the root first and then in creation order.
//
// Each entry given a node (SetNodeEntry, AttachEntry) gets the next serial;
// serials are never reused. The liveness record (GetLiveness, shared with the
// stamped references of vavo_file_entry_ref.h) holds which serials still name
// an entry: a node destroying its entry, or AttachEntry destroying an earlier
// record of the path, marks that serial gone; the tree's destruction drops
// the record whole, without a walk (its bits are freed then; references keep
// only the shared pointer's small control block).
//
// The owner may set the pool's block size (GetMemAllocator) and must then
// call CreateRoot once, before anything is allocated (fatal otherwise).
// Deleting the root leaves a tree that takes no further calls but its
// destruction.
//
// The tree hash (GetTreeHash) is the root's combined hash (vavo_node.h),
// which peers compare to find out whether two folders agree. The history
// keeps the recent tree hashes, newest first, each with the newest `otime`
// per owner of that state, so that a peer announcing an old state can be
// sent only what changed since.
//
// The tree keeps the availability record it built for each peer generation
// (GetAvailabilityInfo) until the root carries the availability-changed
// mark (node_changed): then all four go at once.
//
// Threads: no locks; one thread at a time uses the tree, its nodes and its
// entries, and the owner serialises access. The references holding the
// liveness record are used by that thread too.

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <span>
#include <string_view>

#include "base/bytevector.h"
#include "entries/entry_liveness.h"
#include "entries/mem_allocator.h"
#include "entries/vavo_file_entry.h"
#include "entries/vavo_node.h"
#include "entries/vavo_tree.h"
#include "files/path_vector.h"
#include "identity/peer_id.h"

namespace zuza {

class AvailabilityInfo;
class BencodedDict;
class HashProvider;
class TransferSettings;
class VavoSecret;

// One recorded state of a tree.
struct TreeState {
  // Per entry owner (its 20 bytes, ordered bytewise) the largest `otime`,
  // compared unsigned, among that owner's entries.
  std::map<std::array<uint8_t, PeerID::kSize>, uint64_t> owner_times;
  // The tree hash of the state.
  ByteVector hash;
};

class VavoFileEntryTree : public VavoTree<VavoFileEntry> {
 public:
  using Allocator = MemAllocator<512u, 32u>;

  // The node list from the first node after the root; End() is past the last.
  class Iterator {
   public:
    explicit Iterator(VavoNode* node) : node_(node) {}
    VavoNode* Get() const { return node_; }
    Iterator& Next() {
      node_ = node_->GetNext();
      return *this;
    }
    friend bool operator==(const Iterator&, const Iterator&) = default;

   private:
    VavoNode* node_;
  };

  // The history holds at most this many states.
  static constexpr size_t kMaxTreeStates = 1001;

  // hash_provider (the folder key's; it must outlive the tree) makes every
  // digest. separator joins node names into path text (GetPath) and travels
  // with free-standing copies of the tree's entries. settings (the folder's)
  // are handed to the generation-4 availability records; a tree that never
  // builds one (an index, a test's) may go without.
  VavoFileEntryTree(const HashProvider& hash_provider, char separator,
                    std::shared_ptr<TransferSettings> settings = nullptr);
  ~VavoFileEntryTree() override;

  // A VavoRootNode named name (the folder's root path on disk).
  void CreateRoot(std::string_view name) override;
  // Also keeps the node count and marks the parent's subtree dirty.
  void DeleteNode(Node* node) override;

  // The node at the "/"-separated path; "/", "" and a path of separators
  // only give the root. Null when a component is missing.
  VavoNode* FindNode(std::string_view path) const;
  // The node at a path as it is named on disk: with names on disk in the
  // tree, a child matches by its name on disk, or by its name when it has
  // none; otherwise by name alone. Null when a component is missing.
  VavoNode* FindNodeOnDisk(const PathVector& path) const;
  // Copies a free-standing entry into the tree at its stored path and
  // returns the tree's entry; an entry already there takes the copy in
  // place. Null, and nothing changed, when the entry has no path or its
  // parent is missing.
  VavoFileEntry* AddEntry(const VavoFileEntry& entry);
  // Links an entry of the folder database, already made in this tree's pool
  // and bound to no node, at its stored path; its `changed` flag stays as it
  // was. A missing parent is reported and refused (false). An entry already
  // at the path is reported and destroyed.
  bool AttachEntry(VavoFileEntry* entry);
  // Gives node a copy of source (into the entry it has, or a new one) and
  // returns the node's entry.
  VavoFileEntry* SetNodeEntry(VavoNode* node, const VavoFileEntry& source);
  // The root's new name; used when the folder's root moves.
  void SetRootName(std::string_view name);

  Iterator Begin() const { return Iterator(GetRoot()->GetNext()); }
  Iterator End() const { return Iterator(nullptr); }

  VavoRootNode* GetRoot() const { return static_cast<VavoRootNode*>(root_); }
  Allocator& GetMemAllocator() const { return *mem_allocator_; }
  // What the pool holds from the heap ("tree_allocated_size").
  uint64_t GetAllocatedSize() const { return mem_allocator_->GetAllocatedSize(); }
  // Nodes in the tree, the root included.
  uint32_t GetNodeCount() const { return node_count_; }
  // The serial the next entry gets; serials are never reused.
  uint32_t GetNextSerial() const { return next_serial_; }
  // Which of the serials given so far still name an entry of this tree.
  // Shared with the references to the tree's entries, which hold it weakly:
  // it goes with the tree. The serials of an encrypted index's entries live
  // in their main tree's record.
  std::weak_ptr<const EntryLiveness> GetLiveness() const { return liveness_; }
  // The largest `time` of the entries given to AddEntry.
  int64_t GetMaxTime() const { return max_time_; }
  VavoNode* GetTail() const { return tail_; }

  // Tree hashes (tree_hash.cc). UpdateTreeHash recomputes the marked paths
  // and the tree hash, when anything below the root is marked; GetTreeHash
  // does so first. A tree holding only its root has the empty hash.
  virtual void UpdateTreeHash();
  const ByteVector& GetTreeHash();
  const HashProvider& GetHashProvider() const { return hash_provider_; }
  // How many node `hash` and `subtree_hash` fields the updates have
  // recomputed so far: what an update cost.
  uint64_t GetRecomputedHashCount() const { return recomputed_hashes_; }

  // A hash from a peer against a stored one. An empty stored hash equals
  // all-zero bytes, as on the wire; an empty range equals nothing (a peer
  // sends at least the zeros).
  static bool HashEquals(std::span<const uint8_t> bytes, const ByteVector& stored);
  // Writes hash under key, an empty hash as expected_length zero bytes; a
  // hash of another length is reported and written as it is. WriteHashText
  // writes the bytes as two upper-case hexadecimal digits each.
  static void WriteHashToDict(BencodedDict& dict, const char* key, std::span<const uint8_t> hash,
                              size_t expected_length);
  static void WriteHashText(BencodedDict& dict, const char* key, std::span<const uint8_t> hash,
                            size_t expected_length);

  // History (tree_history.cc). RecordTreeState adds the state of the tree
  // hash as last computed, unless the newest record holds that hash already;
  // the oldest states go beyond kMaxTreeStates. ClearTreeHistory leaves one
  // empty record, as a new tree has.
  void RecordTreeState();
  void ClearTreeHistory();
  // Newest first.
  const std::deque<TreeState>& GetTreeHistory() const { return history_; }

  // Availability records (tree_availability.cc). The record for the
  // generation of a peer version, built when missing (generation 4 needs
  // the settings: fatal without them) and kept until something changes;
  // GetPeerAvailability is its digest. DropAvailabilityIfChanged drops all
  // kept records when the root is marked changed, and clears the mark.
  AvailabilityInfo& GetAvailabilityInfo(uint32_t peer_version);
  const ByteVector& GetPeerAvailability(uint32_t peer_version);
  void DropAvailabilityIfChanged();

 protected:
  // UpdateTreeHash with entries hashed in the encrypted form when secret is
  // given.
  void UpdateTreeHashWith(const VavoSecret* secret);

  // A VavoNode, appended to the node list.
  Node* NewNode(Node* parent, std::string_view name) override;

 private:
  friend class VavoNode;
  friend class VavoRootNode;

  // The node named by every stored path component but the last, and the
  // last; null when the entry has no path or a component is missing.
  VavoNode* FindParentOf(const VavoFileEntry& entry, std::string_view* name) const;
  // Gives entry the next serial and marks it live.
  void IssueSerial(VavoFileEntry* entry);
  // The serial no longer names an entry; nothing once the tree is being
  // destroyed (the record is gone then).
  void RetireSerial(int32_t serial) {
    if (liveness_) liveness_->SetGone(serial);
  }

  Allocator* const mem_allocator_;  // owned by VavoTree
  VavoNode* tail_ = nullptr;        // the last node of the node list
  uint32_t next_serial_ = 0;
  // Null from the start of the tree's destruction on.
  std::shared_ptr<EntryLiveness> liveness_ = std::make_shared<EntryLiveness>();
  uint32_t node_count_ = 1;
  int64_t max_time_ = 0;
  ByteVector tree_hash_;
  uint64_t recomputed_hashes_ = 0;
  const HashProvider& hash_provider_;
  const std::shared_ptr<TransferSettings> settings_;
  std::deque<TreeState> history_;
  // Per generation 1 to 4.
  std::array<std::unique_ptr<AvailabilityInfo>, 4> availability_;
};

// The names from the root's child down to node, with the tree's separator;
// empty for the root.
PathVector BuildEntryPathVector(const VavoNode* node);

}  // namespace zuza
