#pragma once
// FilesAvailability: what a folder knows of each peer's copy of each file of
// its entry tree (how many pieces the peer holds, which ones when known, a
// short digest of its piece set), and the four answers the folder takes from
// it: pieces a peer can give us, pieces we can give a peer, whether a peer
// holds a whole file, whether any peer does.
//
// The table is addressed by the peer's slot index (VavoPeer::GetSlotIndex) and
// the entry's availability index, which is the entry's `serial`: the tree
// hands serials out in creation order and never reuses them. Either index -1
// means the object has none: an assertion, and then the setters change
// nothing and the queries answer 0 (GetPeerPartialInfo: the entry's own
// count).
//
// Piece bitfields: piece i is bit i % 8 of byte i / 8. A peer's bitfield is
// kept only while its copy is partial, as whole 32-bit words.
//
// Ownership: the table owns its slots, records and bitfields; the hash
// providers it keeps are not owned and must outlive their slots.
// Threads: none of its own; every caller runs on the core message thread.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "base/bytevector.h"

namespace zuza {

class HashProvider;
class VavoFileEntry;
class VavoPeer;

// What one peer holds of one file.
struct FileAvailability {
  // `have` of a file the peer does not offer at all; such a record counts for
  // nothing.
  static constexpr int32_t kUnavailable = -1;

  // Stores have and digest; keeps a copy of bits only when have lies
  // strictly between 0 and the entry's total pieces and bits are given, else
  // releases any stored copy. The copy is whole 32-bit words; bytes past the
  // given ones read as pieces not held.
  void Set(const VavoFileEntry& entry, int32_t new_have, std::optional<std::span<const uint8_t>> new_bits,
           uint32_t new_digest);

  std::unique_ptr<ByteVector> bits;  // null unless the copy is partial
  int32_t have = 0;
  uint32_t digest = 0;  // prefix of the digest of the peer's bitfield; 0 = unknown
  bool offered = true;  // the peer offers its partial copy to others
};

// One peer slot: its records by availability index, and the provider that
// made the digests of its records (not owned; null when unknown).
struct PeerAvailability {
  std::vector<FileAvailability> files;
  const HashProvider* provider = nullptr;
};

class FilesAvailability {
 public:
  FilesAvailability() = default;
  FilesAvailability(const FilesAvailability&) = delete;
  FilesAvailability& operator=(const FilesAvailability&) = delete;

  // Makes room for the record; false when either index is negative.
  bool Reserve(int32_t slot_index, const VavoFileEntry& entry);
  // Reserves, keeps provider in the slot and sets the record
  // (FileAvailability::Set).
  void SetPeerFile(const VavoPeer& peer, const VavoFileEntry& entry, int32_t have,
                   std::optional<std::span<const uint8_t>> bits, uint32_t digest, const HashProvider* provider);
  void SetPeerFileByIndex(int32_t slot_index, const VavoFileEntry& entry, int32_t have,
                          std::optional<std::span<const uint8_t>> bits, uint32_t digest,
                          const HashProvider* provider);
  // The record, reserved, for the caller to change; null when Reserve
  // refuses the indexes (the caller then skips the entry). Valid until the
  // table next grows.
  FileAvailability* GetRecord(const VavoPeer& peer, const VavoFileEntry& entry);

  // Forgets every record of the peer; its slot and provider stay.
  void RemovePeer(const VavoPeer& peer);
  // Forgets every peer's state of the file (the offered flags stay); the
  // providers of the slots it touches are cleared, so that their digests
  // compare as unknown until set again.
  void ResetFile(const VavoFileEntry& entry);

  // Pieces of the file the peer can give us; with only_offered, 0 unless the
  // peer offers its copy.
  uint32_t GetPeerFileInfo(const VavoPeer& peer, const VavoFileEntry& entry, bool only_offered) const;
  // Pieces of the file we can give the peer; the entry's own count when the
  // peer has no record of it.
  uint32_t GetPeerPartialInfo(const VavoPeer& peer, const VavoFileEntry& entry) const;
  bool PeerHasWholeFile(const VavoPeer& peer, const VavoFileEntry& entry) const;
  bool IsOnAnyPeer(const VavoFileEntry& entry) const;
  // Copies IsOnAnyPeer into the entry's has_remote_copy, and sets
  // ever_had_remote_copy when it holds (never cleared here); returns it.
  bool UpdateRemoteCopyFlags(VavoFileEntry& entry) const;

  // Appends the saved block: little-endian counts, haves and bitfields;
  // digests, offered flags and providers are not kept.
  void Serialize(ByteVector& out) const;
  // Replaces the table's shape, haves and bitfields with a saved block's.
  // Records that stay keep their digests and offered flags; new ones have
  // neither. A block whose counts or lengths run past its end is refused:
  // false, and the table is left empty.
  bool Load(std::span<const uint8_t> block);

  // Read access for the owner and the user interfaces.
  const std::vector<PeerAvailability>& GetPeers() const { return peers_; }

 private:
  // The record, when the table holds one for the indexes.
  const FileAvailability* FindRecord(int32_t slot_index, int32_t entry_index) const;
  // Equal counts: 1 when the peer's known digest differs from our own
  // bitfield's, else 0.
  uint32_t CompareDigests(int32_t slot_index, const FileAvailability& record, const VavoFileEntry& entry) const;

  std::vector<PeerAvailability> peers_;
};

}  // namespace zuza
