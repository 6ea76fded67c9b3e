#include "entries/availability_info.h"

#include <algorithm>

#include "base/log.h"
#include "entries/entry_extra.h"
#include "identity/hash_provider.h"

namespace zuza {

AvailabilityInfo::AvailabilityInfo(VavoFileEntryTree& tree)
    : tree_hash_(tree.GetTreeHash()), provider_(tree.GetHashProvider()) {
  bits_.reserve(4096);
}

AvailabilityInfo::AvailabilityInfo(std::span<const uint8_t> tree_hash, std::span<const uint8_t> bits,
                                   const HashProvider& provider)
    : bits_(bits.data(), bits.size()), tree_hash_(tree_hash.data(), tree_hash.size()), provider_(provider) {}

AvailabilityInfo::~AvailabilityInfo() = default;

const ByteVector& AvailabilityInfo::GetHash() {
  if (hash_.empty()) {
    std::unique_ptr<BaseHash> hasher = provider_.NewHavePiecesHasher();
    hasher->Update(tree_hash_);
    if (!bits_.empty()) hasher->Update(bits_);
    hash_ = hasher->Final();
  }
  return hash_;
}

void AvailabilityInfo::PutBits(uint32_t value, unsigned count) {
  while (count > 0) {
    const unsigned offset = unsigned(write_position_ % 8);
    if (offset == 0) bits_.push_back(0);
    const unsigned take = std::min(8 - offset, count);
    bits_.back() |= uint8_t((value & ((1u << take) - 1)) << offset);
    value >>= take;
    count -= take;
    write_position_ += take;
  }
}

uint32_t AvailabilityInfo::TakeBits(unsigned count) {
  if (!LOG_ASSERT(BitsLeft() >= count)) return 0;
  uint32_t value = 0;
  for (unsigned done = 0; done < count;) {
    const unsigned offset = unsigned(read_position_ % 8);
    const unsigned take = std::min(8 - offset, count - done);
    const uint32_t piece = (uint32_t(bits_[read_position_ / 8]) >> offset) & ((1u << take) - 1);
    value |= piece << done;
    done += take;
    read_position_ += take;
  }
  return value;
}

void AvailabilityInfo::Write2(uint8_t value) {
  if (LOG_ASSERT(write_position_ % 2 == 0)) PutBits(value & 3, 2);
}

void AvailabilityInfo::Write8(uint8_t value) {
  if (LOG_ASSERT(write_position_ % 8 == 0)) PutBits(value, 8);
}

void AvailabilityInfo::Write16(uint16_t value) {
  PutBits(value, 16);
}

void AvailabilityInfo::Write32(uint32_t value) {
  Write16(uint16_t(value));
  Write16(uint16_t(value >> 16));
}

uint8_t AvailabilityInfo::Read2() {
  return uint8_t(TakeBits(2));
}

uint8_t AvailabilityInfo::Read8() {
  if (!LOG_ASSERT(read_position_ % 8 == 0)) return 0;
  return uint8_t(TakeBits(8));
}

uint16_t AvailabilityInfo::Read16() {
  return uint16_t(TakeBits(16));
}

uint32_t AvailabilityInfo::Read32() {
  const uint32_t low = Read16();
  return low | uint32_t(Read16()) << 16;
}

uint32_t AvailabilityInfo::Mine(const VavoFileEntry& entry) {
  return entry.HasContent() ? entry.have_pieces : 0;
}

bool AvailabilityInfo::IsEligible(const VavoFileEntry& entry) {
  return entry.IsSelectedForDownload() && !entry.HasFlag(VavoFileEntry::kIgnored) &&
         !entry.HasFlag(VavoFileEntry::kInvalidated);
}

uint32_t AvailabilityInfo::OwnDigest(const VavoFileEntry& entry) const {
  const VavoFileEntry::Extra* extra = entry.GetExtra();
  return extra ? DigestPrefix(provider_, extra->have_bitfield) : 0;
}

uint32_t DigestPrefix(const HashProvider& provider, std::span<const uint8_t> bytes) {
  if (bytes.empty()) return 0;
  std::unique_ptr<BaseHash> hasher = provider.NewHavePiecesHasher();
  hasher->Update(bytes.data(), bytes.size());
  const ByteVector digest = hasher->Final();
  if (!LOG_ASSERT(digest.size() >= 4)) return 0;
  return uint32_t(digest[0]) | uint32_t(digest[1]) << 8 | uint32_t(digest[2]) << 16 | uint32_t(digest[3]) << 24;
}

}  // namespace zuza
