#include "file_jobs/files_availability.h"

#include <algorithm>
#include <bit>

#include "base/log.h"
#include "entries/availability_info.h"
#include "entries/entry_extra.h"
#include "entries/vavo_file_entry.h"
#include "peers/vavo_peer.h"

namespace zuza {

namespace {

// Spare records a slot grows by, so that a run of new entries does not grow
// it one by one.
constexpr size_t kSpareRecords = 128;

// What the entry holds itself: its pieces when it has content, else none.
uint32_t MineOf(const VavoFileEntry& entry) {
  return entry.HasContent() ? entry.have_pieces : 0;
}

// The entry's own bitfield; empty when none was recorded.
std::span<const uint8_t> OwnBits(const VavoFileEntry& entry) {
  const VavoFileEntry::Extra* extra = entry.GetExtra();
  if (!extra) return {};
  return extra->have_bitfield;
}

// Pieces i < total set in held and clear in lacking. Either bitfield may be
// shorter than total pieces (a table loaded from a block, a file whose piece
// count changed since): bytes past its end read as pieces not held.
uint32_t CountHeldNotLacking(std::span<const uint8_t> held, std::span<const uint8_t> lacking, uint32_t total) {
  const size_t bytes = std::min<size_t>((size_t{total} + 7) / 8, held.size());
  uint32_t count = 0;
  for (size_t i = 0; i < bytes; ++i) {
    unsigned bits = held[i] & ~(i < lacking.size() ? lacking[i] : 0u) & 0xFFu;
    if (i == size_t{total} / 8) bits &= (1u << (total % 8)) - 1;
    count += static_cast<uint32_t>(std::popcount(bits));
  }
  return count;
}

void AppendLE(ByteVector& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// Reads a saved block front to back; every read checks the bytes left.
class BlockReader {
 public:
  explicit BlockReader(std::span<const uint8_t> data) : data_(data) {}

  size_t Left() const { return data_.size() - pos_; }

  bool Read(uint64_t& value, int bytes) {
    if (Left() < static_cast<size_t>(bytes)) return false;
    value = 0;
    for (int i = 0; i < bytes; ++i) value |= uint64_t{data_[pos_ + i]} << (8 * i);
    pos_ += bytes;
    return true;
  }

  std::span<const uint8_t> Take(size_t length) {
    std::span<const uint8_t> taken = data_.subspan(pos_, length);
    pos_ += length;
    return taken;
  }

 private:
  std::span<const uint8_t> data_;
  size_t pos_ = 0;
};

// Every slot and record of a block takes at least 8 bytes, so a count above
// the bytes left / 8 is a lie; checking that first bounds what gets
// allocated by the block's own length.
constexpr size_t kMinItemSize = 8;

bool ParseBlock(std::span<const uint8_t> block, std::vector<PeerAvailability>& peers) {
  BlockReader reader(block);
  uint64_t peer_count = 0;
  if (!reader.Read(peer_count, 8) || peer_count > reader.Left() / kMinItemSize) return false;
  peers.resize(peer_count);
  for (PeerAvailability& peer : peers) {
    uint64_t record_count = 0;
    if (!reader.Read(record_count, 8) || record_count > reader.Left() / kMinItemSize) return false;
    peer.files.resize(record_count);
    for (FileAvailability& record : peer.files) {
      uint64_t have = 0;
      uint64_t length = 0;
      if (!reader.Read(have, 4) || !reader.Read(length, 4) || length > reader.Left()) return false;
      record.have = static_cast<int32_t>(static_cast<uint32_t>(have));
      if (length != 0) {
        std::span<const uint8_t> bits = reader.Take(length);
        record.bits = std::make_unique<ByteVector>(bits.data(), bits.size());
      }
    }
  }
  return true;
}

}  // namespace

void FileAvailability::Set(const VavoFileEntry& entry, int32_t new_have,
                           std::optional<std::span<const uint8_t>> new_bits, uint32_t new_digest) {
  have = new_have;
  digest = new_digest;
  const uint32_t total = entry.total_pieces;
  if (new_have <= 0 || static_cast<uint32_t>(new_have) >= total || !new_bits) {
    bits.reset();
    return;
  }
  // The reported bitfield may hold only (total + 7) / 8 bytes: never read past
  // what was given.
  const size_t size = 4 * ((size_t{total} + 31) / 32);
  auto copy = std::make_unique<ByteVector>(size, 0);
  std::copy_n(new_bits->begin(), std::min(size, new_bits->size()), copy->begin());
  bits = std::move(copy);
}

bool FilesAvailability::Reserve(int32_t slot_index, const VavoFileEntry& entry) {
  const int32_t entry_index = entry.serial;
  LOG_ASSERT(slot_index != -1);
  LOG_ASSERT(entry_index != -1);
  if (slot_index < 0 || entry_index < 0) return false;
  if (static_cast<size_t>(slot_index) >= peers_.size()) peers_.resize(static_cast<size_t>(slot_index) + 1);
  std::vector<FileAvailability>& files = peers_[slot_index].files;
  if (static_cast<size_t>(entry_index) >= files.size()) files.resize(entry_index + kSpareRecords);
  return true;
}

void FilesAvailability::SetPeerFile(const VavoPeer& peer, const VavoFileEntry& entry, int32_t have,
                                    std::optional<std::span<const uint8_t>> bits, uint32_t digest,
                                    const HashProvider* provider) {
  SetPeerFileByIndex(peer.GetSlotIndex(), entry, have, bits, digest, provider);
}

void FilesAvailability::SetPeerFileByIndex(int32_t slot_index, const VavoFileEntry& entry, int32_t have,
                                           std::optional<std::span<const uint8_t>> bits, uint32_t digest,
                                           const HashProvider* provider) {
  if (!Reserve(slot_index, entry)) return;
  PeerAvailability& peer = peers_[slot_index];
  peer.provider = provider;
  peer.files[entry.serial].Set(entry, have, bits, digest);
}

FileAvailability* FilesAvailability::GetRecord(const VavoPeer& peer, const VavoFileEntry& entry) {
  const int32_t slot_index = peer.GetSlotIndex();
  if (!Reserve(slot_index, entry)) return nullptr;
  return &peers_[slot_index].files[entry.serial];
}

void FilesAvailability::RemovePeer(const VavoPeer& peer) {
  const int32_t slot_index = peer.GetSlotIndex();
  if (!LOG_ASSERT(slot_index != -1) || slot_index < 0 || static_cast<size_t>(slot_index) >= peers_.size()) return;
  // Give the storage back too: a peer that left may hold a record per file.
  std::vector<FileAvailability>().swap(peers_[slot_index].files);
}

void FilesAvailability::ResetFile(const VavoFileEntry& entry) {
  const int32_t entry_index = entry.serial;
  if (!LOG_ASSERT(entry_index != -1) || entry_index < 0) return;
  for (PeerAvailability& peer : peers_) {
    if (static_cast<size_t>(entry_index) >= peer.files.size()) continue;
    FileAvailability& record = peer.files[entry_index];
    record.have = 0;
    record.digest = 0;
    record.bits.reset();
    peer.provider = nullptr;
  }
}

const FileAvailability* FilesAvailability::FindRecord(int32_t slot_index, int32_t entry_index) const {
  if (slot_index < 0 || entry_index < 0 || static_cast<size_t>(slot_index) >= peers_.size()) return nullptr;
  const std::vector<FileAvailability>& files = peers_[slot_index].files;
  if (static_cast<size_t>(entry_index) >= files.size()) return nullptr;
  return &files[entry_index];
}

uint32_t FilesAvailability::CompareDigests(int32_t slot_index, const FileAvailability& record,
                                           const VavoFileEntry& entry) const {
  const HashProvider* provider = peers_[slot_index].provider;
  std::span<const uint8_t> own = OwnBits(entry);
  if (record.digest == 0 || own.empty() || !provider) return 0;
  // Equal counts over different sets: each side lacks at least one piece.
  return DigestPrefix(*provider, own) != record.digest ? 1 : 0;
}

uint32_t FilesAvailability::GetPeerFileInfo(const VavoPeer& peer, const VavoFileEntry& entry,
                                            bool only_offered) const {
  const int32_t slot_index = peer.GetSlotIndex();
  LOG_ASSERT(slot_index != -1);
  LOG_ASSERT(entry.serial != -1);
  const FileAvailability* record = FindRecord(slot_index, entry.serial);
  if (!record || (only_offered && !record->offered) || record->have == FileAvailability::kUnavailable) return 0;
  const auto theirs = static_cast<uint32_t>(record->have);
  const uint32_t mine = MineOf(entry);
  const uint32_t total = entry.total_pieces;
  if (theirs == total) return total - mine;
  std::span<const uint8_t> own = OwnBits(entry);
  if (record->bits && !own.empty()) return CountHeldNotLacking(*record->bits, own, total);
  if (theirs != mine) return theirs > mine ? theirs - mine : 0;
  return CompareDigests(slot_index, *record, entry);
}

uint32_t FilesAvailability::GetPeerPartialInfo(const VavoPeer& peer, const VavoFileEntry& entry) const {
  const int32_t slot_index = peer.GetSlotIndex();
  LOG_ASSERT(slot_index != -1);
  LOG_ASSERT(entry.serial != -1);
  const uint32_t mine = MineOf(entry);
  const FileAvailability* record = FindRecord(slot_index, entry.serial);
  if (!record) return mine;
  const auto theirs = static_cast<uint32_t>(record->have);
  const uint32_t total = entry.total_pieces;
  if (record->have == FileAvailability::kUnavailable || theirs == total) return 0;
  std::span<const uint8_t> own = OwnBits(entry);
  if (record->bits && !own.empty()) return CountHeldNotLacking(own, *record->bits, total);
  if (theirs != mine) return theirs < mine ? mine - theirs : 0;
  return CompareDigests(slot_index, *record, entry);
}

bool FilesAvailability::PeerHasWholeFile(const VavoPeer& peer, const VavoFileEntry& entry) const {
  LOG_ASSERT(peer.GetSlotIndex() != -1);
  LOG_ASSERT(entry.serial != -1);
  const FileAvailability* record = FindRecord(peer.GetSlotIndex(), entry.serial);
  return record && record->have >= 0 && static_cast<uint32_t>(record->have) == entry.total_pieces;
}

bool FilesAvailability::IsOnAnyPeer(const VavoFileEntry& entry) const {
  const int32_t entry_index = entry.serial;
  if (!LOG_ASSERT(entry_index != -1) || entry_index < 0) return false;
  for (const PeerAvailability& peer : peers_) {
    if (static_cast<size_t>(entry_index) >= peer.files.size()) continue;
    const FileAvailability& record = peer.files[entry_index];
    if (record.have >= 0 && static_cast<uint32_t>(record.have) == entry.total_pieces) return true;
  }
  return false;
}

bool FilesAvailability::UpdateRemoteCopyFlags(VavoFileEntry& entry) const {
  const bool on_any_peer = IsOnAnyPeer(entry);
  entry.SetFlag(VavoFileEntry::kHasRemoteCopy, on_any_peer);
  if (on_any_peer) entry.SetFlag(VavoFileEntry::kEverHadRemoteCopy, true);
  return on_any_peer;
}

void FilesAvailability::Serialize(ByteVector& out) const {
  AppendLE(out, peers_.size(), 8);
  for (const PeerAvailability& peer : peers_) {
    AppendLE(out, peer.files.size(), 8);
    for (const FileAvailability& record : peer.files) {
      AppendLE(out, static_cast<uint32_t>(record.have), 4);
      const size_t length = record.bits ? record.bits->size() : 0;
      AppendLE(out, length, 4);
      if (length != 0) out.Append(record.bits->data(), length);
    }
  }
}

bool FilesAvailability::Load(std::span<const uint8_t> block) {
  std::vector<PeerAvailability> loaded;
  if (!ParseBlock(block, loaded)) {
    peers_.clear();
    return false;
  }
  // What the block does not keep stays with the slots and records that stay.
  for (size_t s = 0; s < std::min(loaded.size(), peers_.size()); ++s) {
    loaded[s].provider = peers_[s].provider;
    const std::vector<FileAvailability>& old_files = peers_[s].files;
    std::vector<FileAvailability>& new_files = loaded[s].files;
    for (size_t r = 0; r < std::min(old_files.size(), new_files.size()); ++r) {
      new_files[r].digest = old_files[r].digest;
      new_files[r].offered = old_files[r].offered;
    }
  }
  peers_ = std::move(loaded);
  return true;
}

}  // namespace zuza
