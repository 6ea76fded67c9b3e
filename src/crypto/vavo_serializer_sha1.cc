// VavoSerializer::Sha1 lives with the digests: the serializer itself belongs to
// util, below the crypto library.

#include <cstring>

#include "base/log.h"
#include "codec/vavo_serializer.h"
#include "crypto/hash.h"

namespace zuza {

void VavoSerializer::Sha1(uint8_t digest[20]) const {
  std::unique_ptr<BaseHash> hash = CreateSha1Hash();
  ByteVector result = hash->Update(data_, static_cast<size_t>(length_)).Final();
  if (LOG_ASSERT(result.size() == 20)) memcpy(digest, result.data(), 20);
}

}  // namespace zuza
