#pragma once
// A root certificate signed by one of the shared test keys, for tests that
// need a signer and care only about its key and identifier.

#include <cstdint>
#include <memory>
#include <span>

#include "crypto/test_keys.h"
#include "crypto/x509.h"

namespace zuza {

inline std::shared_ptr<X509VavoCertificate> MakeRoot(int key, std::span<const uint8_t> id,
                                                     uint64_t serial = 7) {
  const TestKeyPair& keys = SharedTestKey(key);
  return X509VavoCertificate::CreateSelfSigned(keys.private_key, keys.public_key, id, serial);
}

}  // namespace zuza
