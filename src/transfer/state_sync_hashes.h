#pragma once
// The hash comparisons of state notification and state sync. A peer that
// has no tree hash or availability hash yet sends zero bytes of the hash's
// length, and an old peer may send nothing at all: both mean "none", so an
// all-zero value and an empty one compare equal.

#include <cstddef>
#include <span>

#include "base/bytevector.h"

namespace zuza {

// Empty or every byte zero.
bool IsNoneHash(std::span<const uint8_t> hash);
// Equal bytes, or both none.
bool SameStateHash(std::span<const uint8_t> a, std::span<const uint8_t> b);
// The hash, or length zero bytes when it is empty.
ByteVector ZeroFilledIfEmpty(const ByteVector& hash, size_t length);

}  // namespace zuza
