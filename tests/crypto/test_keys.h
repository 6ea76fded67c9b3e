#pragma once
// RSA key pairs shared by the whole test binary: generating one is slow under
// the sanitizers, so each of the few the tests need is made once, when first
// asked for.

#include <memory>

#include "crypto/rsa_key.h"

namespace zuza {

struct TestKeyPair {
  std::shared_ptr<RSAPrivateKey> private_key;
  std::shared_ptr<RSAPublicKey> public_key;
};

inline constexpr int kTestKeyCount = 3;

// Pairs 0 to kTestKeyCount - 1, each distinct; any thread may ask.
const TestKeyPair& SharedTestKey(int index);

}  // namespace zuza
