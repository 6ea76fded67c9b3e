#include "database/ident_tagged_record.h"

#include <algorithm>
#include <array>

namespace zuza {

namespace {

constexpr std::array<uint8_t, 8> kMagic = {0x3F, 0xBE, 0x93, 0x68, 0x55, 0xBB, 0xAE, 0xFF};
constexpr size_t kHeaderSize = kMagic.size() + 4;

}  // namespace

ByteVector EncodeIdentTaggedRecord(std::span<const uint8_t> ident, std::span<const uint8_t> payload) {
  ByteVector record(kHeaderSize + ident.size() + payload.size());
  uint8_t* out = std::copy(kMagic.begin(), kMagic.end(), record.data());
  const uint32_t n = static_cast<uint32_t>(ident.size());
  for (int shift = 0; shift < 32; shift += 8) *out++ = static_cast<uint8_t>(n >> shift);
  out = std::copy(ident.begin(), ident.end(), out);
  std::copy(payload.begin(), payload.end(), out);
  return record;
}

bool IdentTaggedRecord::Matches(std::span<const uint8_t> wanted) const {
  return ident.empty() || std::ranges::equal(ident, wanted);
}

IdentTaggedRecord DecodeIdentTaggedRecord(std::span<const uint8_t> value) {
  IdentTaggedRecord record;
  record.payload = value;
  if (value.size() <= kHeaderSize || !std::ranges::equal(value.first(kMagic.size()), kMagic)) return record;
  uint32_t n = 0;
  for (int i = 0; i < 4; ++i) n |= uint32_t{value[kMagic.size() + i]} << (8 * i);
  // In 64 bits: n near 2^32 would wrap in 32.
  if (uint64_t{n} + kHeaderSize >= value.size()) {
    record.form = IdentTaggedForm::kNoRoomForPayload;
    record.declared_ident_size = n;
    return record;
  }
  record.form = IdentTaggedForm::kTagged;
  record.declared_ident_size = n;
  record.ident = value.subspan(kHeaderSize, n);
  record.payload = value.subspan(kHeaderSize + n);
  return record;
}

}  // namespace zuza
