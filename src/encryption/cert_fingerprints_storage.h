#pragma once
// CertFingerprintsStorage: the trusted certificate fingerprints (SHA-256 of
// a certificate's DER form, 32 bytes) that a fingerprint-pinning connection
// accepts. No lock: filled by the connection's owner, read by the
// connection's verification on the connection's thread; the owner adds only
// while no handshake runs.

#include <memory>
#include <span>
#include <vector>

#include "base/bytevector.h"

namespace zuza {

class CertFingerprintsStorage {
 public:
  void AddTrustedFingerprint(std::shared_ptr<const ByteVector> fingerprint) {
    if (fingerprint) trusted_fingerprints_.push_back(std::move(fingerprint));
  }
  const std::vector<std::shared_ptr<const ByteVector>>& GetTrustedFingerprints() const { return trusted_fingerprints_; }
  // Whether a trusted fingerprint has the same length and bytes.
  bool IsTrusted(std::span<const uint8_t> fingerprint) const;

 private:
  std::vector<std::shared_ptr<const ByteVector>> trusted_fingerprints_;
};

}  // namespace zuza
