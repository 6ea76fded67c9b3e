#include "crypto/test_keys.h"

#include <array>
#include <cstdlib>

const TestKeyPair& SharedTestKey(int index) {
  static const std::array<TestKeyPair, kTestKeyCount> pairs = [] {
    std::array<TestKeyPair, kTestKeyCount> made;
    for (TestKeyPair& pair : made) {
      // The key objects keep copies of their own; the generated pair goes here.
      UniqueEvpPkey generated = GenerateRSAKeyPair();
      if (!generated) std::abort();
      pair.private_key = RSAPrivateKey::FromKeyPair(generated.get());
      pair.public_key = RSAPublicKey::FromKeyPair(generated.get());
    }
    return made;
  }();
  return pairs.at(size_t(index));
}
