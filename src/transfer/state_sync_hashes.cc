#include "transfer/state_sync_hashes.h"

#include <algorithm>
#include <cstdint>

namespace zuza {

bool IsNoneHash(std::span<const uint8_t> hash) {
  return std::all_of(hash.begin(), hash.end(), [](uint8_t byte) { return byte == 0; });
}

bool SameStateHash(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  const bool a_none = IsNoneHash(a);
  const bool b_none = IsNoneHash(b);
  if (a_none || b_none) return a_none && b_none;
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

ByteVector ZeroFilledIfEmpty(const ByteVector& hash, size_t length) {
  if (!hash.empty()) return hash;
  return ByteVector(length, uint8_t{0});
}

}  // namespace zuza
