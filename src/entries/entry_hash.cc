#include "entries/entry_hash.h"

#include <algorithm>

#include "base/log.h"

namespace zuza {

void EntryHash::Assign(std::span<const uint8_t> bytes) {
  FATAL_ASSERT(IsValidLength(bytes.size()));
  bytes_.fill(0);
  std::copy(bytes.begin(), bytes.end(), bytes_.begin());
  size_ = static_cast<uint8_t>(bytes.size());
}

bool EntryHash::AssignText(std::span<const uint8_t> bytes) {
  if (!IsValidLength(bytes.size())) return false;
  bool all_zero = std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0; });
  Assign(all_zero ? std::span<const uint8_t>() : bytes);
  return true;
}

ByteVector EntryHash::ToBytesOrZeros() const {
  if (!IsEmpty()) return ToBytes();
  return ByteVector(kSha1Size, 0);
}

bool EntryHash::EqualsBytes(std::span<const uint8_t> bytes) const {
  return std::equal(bytes.begin(), bytes.end(), Bytes().begin(), Bytes().end());
}

}  // namespace zuza
