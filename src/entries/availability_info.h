#pragma once
// AvailabilityInfo: the availability record of a whole entry tree, which two
// peers with the same tree hash exchange at the end of a state sync: one
// short entry per node, in the order of a pre-order walk of the tree, so no
// path is sent. Four generations exist (availability_info_generations.h);
// the peers' versions choose one (PeerVersion::GetGeneration).
//
// The stream is a byte string read and written as bits, least significant
// bit first: bit p is bit p % 8 of byte p / 8. A record is either an encoder,
// built over a tree on construction, or a decoder over received bits, read
// forward entry by entry with ReadNext; a decoder that runs out of bits or
// meets an unknown code gives an invalid entry and never reads past the end.
//
// GetHash is the digest of the tree hash and then the stream: the "pieces
// hash" peers announce, made once on first request.
//
// Threads: no lock; the core message thread builds, reads and applies them.
// The provider is not owned and must outlive the record.

#include <cstdint>
#include <span>

#include "base/bytevector.h"
#include "entries/vavo_file_entry.h"
#include "entries/vavo_file_entry_tree.h"
#include "entries/vavo_node.h"

namespace zuza {

class HashProvider;

// One decoded entry.
struct AvailabilityEntry {
  bool valid = false;  // false: the stream held no whole entry; reading ends
  bool unavailable = false;
  bool complete = false;
  bool empty_hash_allowed = false;
  bool offered = true;  // the sender offers its partial copy
  bool modification_ignored = false;
  uint32_t have = 0;    // when neither complete nor unavailable
  uint32_t digest = 0;  // digest prefix of the sender's bitfield; 0 unknown
};

class AvailabilityInfo {
 public:
  virtual ~AvailabilityInfo();
  AvailabilityInfo(const AvailabilityInfo&) = delete;
  AvailabilityInfo& operator=(const AvailabilityInfo&) = delete;

  // The next entry at the read position.
  virtual AvailabilityEntry ReadNext() = 0;
  // "AvailabilityInfo_v1" ... "AvailabilityInfo_v4".
  virtual const char* GetClassName() const = 0;

  const ByteVector& GetHash();
  const ByteVector& GetBits() const { return bits_; }
  const ByteVector& GetTreeHash() const { return tree_hash_; }

  // Visits the entries of the tree's nodes in the records' order: depth
  // first, a node before its children, children in the tree's order, the
  // root not visited. Nodes without an entry are passed over.
  template <typename F>
  static void ForEachEntry(const VavoFileEntryTree& tree, F&& visit);

 protected:
  // An encoder: takes the tree's provider and tree hash; the derived
  // constructor then encodes with EncodeTree.
  explicit AvailabilityInfo(VavoFileEntryTree& tree);
  // A decoder: copies both byte strings.
  AvailabilityInfo(std::span<const uint8_t> tree_hash, std::span<const uint8_t> bits,
                   const HashProvider& provider);

  // Calls encode for every entry in walk order, clearing each visited node's
  // availability-changed mark.
  template <typename F>
  void EncodeTree(VavoFileEntryTree& tree, F&& encode);

  // Writing at the write position. Two-bit values go at even positions and
  // 8-bit ones at byte boundaries (an assertion otherwise, and nothing is
  // written); 16-bit and 32-bit (low half first) ones anywhere.
  void Write2(uint8_t value);
  void Write8(uint8_t value);
  void Write16(uint16_t value);
  void Write32(uint32_t value);

  // Reading at the read position; each needs BitsLeft() of at least its
  // width (an assertion and 0 otherwise; Read8 also needs a byte boundary).
  uint64_t BitsLeft() const { return uint64_t(bits_.size()) * 8 - read_position_; }
  uint8_t Read2();
  uint8_t Read8();
  uint16_t Read16();
  uint32_t Read32();
  // Generations 2 and 3: a code byte, a count (and with_digest its digest)
  // after code 2.
  AvailabilityEntry ReadCodedEntry(bool with_digest);

  // Mine and total of the entry's own piece counts, and whether it is
  // eligible (selected for download, neither ignored nor invalidated).
  static uint32_t Mine(const VavoFileEntry& entry);
  static bool IsEligible(const VavoFileEntry& entry);
  // The digest prefix of the entry's own bitfield.
  uint32_t OwnDigest(const VavoFileEntry& entry) const;

 private:
  void PutBits(uint32_t value, unsigned count);
  uint32_t TakeBits(unsigned count);

  ByteVector bits_;
  ByteVector hash_;  // empty until made: a digest is never empty
  uint64_t write_position_ = 0;
  uint64_t read_position_ = 0;
  ByteVector tree_hash_;
  const HashProvider& provider_;
};

// The first four bytes of a have-pieces digest from provider over bytes,
// read little-endian; 0 (unknown) for no bytes.
uint32_t DigestPrefix(const HashProvider& provider, std::span<const uint8_t> bytes);

template <typename F>
void AvailabilityInfo::ForEachEntry(const VavoFileEntryTree& tree, F&& visit) {
  for (VavoNodeBase<VavoFileEntry>::_d_iterator it(tree.GetRoot()); !it.AtEnd(); ++it) {
    if (VavoFileEntry* entry = it.Get()->GetData()) visit(*entry);
  }
}

template <typename F>
void AvailabilityInfo::EncodeTree(VavoFileEntryTree& tree, F&& encode) {
  for (VavoNodeBase<VavoFileEntry>::_d_iterator it(tree.GetRoot()); !it.AtEnd(); ++it) {
    static_cast<VavoNode*>(it.Get())->SetChanged(false);
    if (const VavoFileEntry* entry = it.Get()->GetData()) encode(*entry);
  }
}

}  // namespace zuza
