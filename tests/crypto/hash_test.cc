#include "crypto/hash.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "crypto/test_hex.h"
#include "support/text_bytes.h"

namespace zuza {

namespace {

struct Algorithm {
  const char* name;
  std::function<std::unique_ptr<BaseHash>()> make;
  int size;
};

const std::vector<Algorithm>& Algorithms() {
  static const std::vector<Algorithm> all = {
      {"Md5", [] { return std::make_unique<Md5>(); }, 16},
      {"Sha1", CreateSha1Hash, 20},
      {"Sha2", CreateSha2Hash, 32},
      {"Sha3", CreateSha3Hash, 32},
      {"HMAC256", [] { return std::make_unique<HMAC256>(FromText("key")); }, 32},
  };
  return all;
}

ByteVector HashOf(const Algorithm& algorithm, const std::string& text) {
  std::unique_ptr<BaseHash> hash = algorithm.make();
  hash->Update(text.data(), text.size());
  return hash->Final();
}

// Values from `openssl dgst` and `openssl mac`; Keccak-256 from the Keccak team's known answers.
TEST(Hash, KnownAnswers) {
  struct Case {
    const char* empty;
    const char* abc;
  };
  const Case cases[] = {
      {"d41d8cd98f00b204e9800998ecf8427e", "900150983cd24fb0d6963f7d28e17f72"},
      {"da39a3ee5e6b4b0d3255bfef95601890afd80709", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
       "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"c5d2460186f7233c927e7db2dcc703c0e500b653ca82273b7bfad8045d85a470",
       "4e03657aea45a94fc7d47ba826c8d667c0d1e6e33a64a036ec44f58fa12d6c45"},
      {"5d5d139563c95b5967b9bd9a8c9b233a9dedb45072794cd232dc1b74832607d0",
       "9c196e32dc0175f86f4b1cb89289d6619de6bee699e4c378e68309ed97a1a6ab"},
  };
  for (size_t i = 0; i < Algorithms().size(); ++i) {
    const Algorithm& algorithm = Algorithms()[i];
    SCOPED_TRACE(algorithm.name);
    std::unique_ptr<BaseHash> hash = algorithm.make();
    EXPECT_TRUE(hash->IsAvailable());
    EXPECT_EQ(hash->DigestSize(), algorithm.size);
    const ByteVector empty = hash->Final();
    EXPECT_EQ(empty.size(), size_t(algorithm.size));
    EXPECT_EQ(empty, FromHex(cases[i].empty));
    EXPECT_EQ(HashOf(algorithm, "abc"), FromHex(cases[i].abc));
  }
}

TEST(Hash, Sha3IsKeccakNotFips202) {
  Sha3 hash;
  EXPECT_NE(hash.Final(), FromHex("a7ffc6f8bf1ed76651c14756a061d662f580ff4de43b49fa82d80a4b80f8434a"));
}

TEST(Hash, Hmac256MatchesRfc4231) {
  struct Case {
    ByteVector key;
    ByteVector data;
    const char* mac;
  };
  const ByteVector longKey(131, 0xaa);
  const Case cases[] = {
      {ByteVector(20, 0x0b), FromText("Hi There"),
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {FromText("Jefe"), FromText("what do ya want for nothing?"),
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {ByteVector(20, 0xaa), ByteVector(50, 0xdd),
       "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
      {FromHex("0102030405060708090a0b0c0d0e0f10111213141516171819"), ByteVector(50, 0xcd),
       "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
      {longKey, FromText("Test Using Larger Than Block-Size Key - Hash Key First"),
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {longKey,
       FromText("This is a test using a larger than block-size key and a larger than block-size data. The "
                "key needs to "
                "be hashed before being used by the HMAC algorithm."),
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
      // A zero-length key (openssl dgst -sha256 -hmac "").
      {ByteVector(), ByteVector(), "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad"},
  };
  for (const Case& c : cases) {
    HMAC256 hmac(c.key);
    EXPECT_EQ(hmac.Update(c.data).Final(), FromHex(c.mac)) << c.mac;
  }
}

TEST(Hash, PiecesGiveTheSameDigestAsOneUpdate) {
  ByteVector message(1000);
  for (size_t i = 0; i < message.size(); ++i) message[i] = uint8_t(i * 7 + 3);
  const std::vector<size_t> pieces = {1, 0, 63, 64, 65, 135, 136, 137, 0, 200};
  for (const Algorithm& algorithm : Algorithms()) {
    SCOPED_TRACE(algorithm.name);
    std::unique_ptr<BaseHash> whole = algorithm.make();
    whole->Update(message);
    std::unique_ptr<BaseHash> split = algorithm.make();
    size_t at = 0;
    for (size_t i = 0; at < message.size(); ++i) {
      const size_t n = std::min(pieces[i % pieces.size()], message.size() - at);
      split->Update(message.data() + at, n);
      split->Update(ByteVector());  // an empty vector changes nothing
      at += n;
    }
    EXPECT_EQ(split->Final(), whole->Final());
  }
}

TEST(Hash, Sha3InstancesAre32ByteAligned) {
  std::unique_ptr<BaseHash> made = CreateSha3Hash();
  EXPECT_EQ(reinterpret_cast<uintptr_t>(made.get()) % 32, 0u);
  std::unique_ptr<Sha3> owned(new Sha3);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(owned.get()) % 32, 0u);
  Sha3 local;
  EXPECT_EQ(reinterpret_cast<uintptr_t>(&local) % 32, 0u);
}

}  // namespace

}  // namespace zuza
