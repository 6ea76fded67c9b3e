#include "encryption/cert_fingerprints_storage.h"

#include <algorithm>

namespace zuza {

bool CertFingerprintsStorage::IsTrusted(std::span<const uint8_t> fingerprint) const {
  return std::any_of(trusted_fingerprints_.begin(), trusted_fingerprints_.end(),
                     [&](const std::shared_ptr<const ByteVector>& trusted) {
                       return std::equal(trusted->begin(), trusted->end(), fingerprint.begin(), fingerprint.end());
                     });
}

}  // namespace zuza
