#pragma once
// Message bytes for tests whose expectations come from another
// implementation or from a round trip, not from the bytes themselves: any
// bytes would do, as long as they vary.

#include <cstddef>
#include <cstdint>

#include "base/bytevector.h"

namespace zuza {

inline ByteVector Pattern(size_t size) {
  ByteVector bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = uint8_t(i * 29 + 5);
  return bytes;
}

}  // namespace zuza
