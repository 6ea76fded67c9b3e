#include "crypto/test_keys.h"

#include <array>
#include <cstdlib>
#include <mutex>

namespace zuza {

const TestKeyPair& SharedTestKey(int index) {
  static std::mutex mutex;
  static std::array<TestKeyPair, kTestKeyCount> pairs;
  std::lock_guard lock(mutex);
  TestKeyPair& pair = pairs.at(size_t(index));
  if (!pair.private_key) {
    // The key objects keep copies of their own; the generated pair goes here.
    UniqueEvpPkey generated = GenerateRSAKeyPair();
    if (!generated) std::abort();
    pair.private_key = RSAPrivateKey::FromKeyPair(generated.get());
    pair.public_key = RSAPublicKey::FromKeyPair(generated.get());
  }
  return pair;
}

}  // namespace zuza
