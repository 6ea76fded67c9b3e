#pragma once
// Digests the tests work out themselves, to compare with the ones the entry
// trees compute.

#include "base/bytevector.h"
#include "crypto/hash.h"

namespace zuza {

// The SHA-1 of a followed by b.
inline ByteVector Sha1Of(const ByteVector& a, const ByteVector& b = {}) {
  Sha1 digest;
  digest.Update(a);
  digest.Update(b);
  return digest.Final();
}

}  // namespace zuza
