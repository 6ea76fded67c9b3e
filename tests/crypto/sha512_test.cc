#include "crypto/ed25519/sha512.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <array>
#include <string>

#include "crypto/test_hex.h"
#include "support/text_bytes.h"

namespace zuza {

namespace {

ByteVector Sha512Of(std::span<const uint8_t> data, std::initializer_list<size_t> splits = {}) {
  Sha512Context context;
  Sha512Init(context);
  size_t done = 0;
  for (size_t split : splits) {
    Sha512Update(context, data.subspan(done, split - done));
    done = split;
  }
  Sha512Update(context, data.subspan(done));
  const std::array<uint8_t, 64> digest = Sha512Final(context);
  return ByteVector(digest.data(), digest.size());
}

ByteVector Reference(std::span<const uint8_t> data) {
  uint8_t digest[SHA512_DIGEST_LENGTH];
  SHA512(data.data(), data.size(), digest);
  return ByteVector(digest, sizeof digest);
}

// FIPS 180-4 examples.
TEST(Sha512, KnownAnswers) {
  struct Case {
    std::string message;
    const char* digest;
  };
  const Case cases[] = {
      {"",
       "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce"
       "47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e"},
      {"abc",
       "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
       "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopq"
       "rstnopqrstu",
       "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018"
       "501d289e4900f7e4331b99dec4b5433ac7d329eeb6dd26545e96e55b874be909"},
      {std::string(1000000, 'a'),
       "e718483d0ce769644e2e42c7bc15b4638e1f98b13b2044285632a803afa973eb"
       "de0ff244877ea60a4cb0432ce577c31beb009c5c2c49aa2e4eadb217ad8cc09b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message.substr(0, 16));
    EXPECT_EQ(Sha512Of(FromText(c.message)), FromHex(c.digest));
  }
}

// Every length across the padding edges (111 and 112 bytes left over) and
// block edges, whole and in pieces that leave the buffer at those edges.
TEST(Sha512, LengthsAndSplitsMatchOpenSsl) {
  ByteVector data(400);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 131 + 7);
  for (size_t length = 0; length <= data.size(); ++length) {
    SCOPED_TRACE(length);
    const std::span<const uint8_t> message(data.data(), length);
    const ByteVector expected = Reference(message);
    EXPECT_EQ(Sha512Of(message), expected);
    for (size_t split : {1, 64, 111, 112, 127, 128, 129, 250}) {
      if (split <= length) {
        EXPECT_EQ(Sha512Of(message, {split}), expected) << "split " << split;
      }
    }
    if (length >= 200) {
      EXPECT_EQ(Sha512Of(message, {5, 120, 130, 200}), expected);
    }
  }
}

TEST(Sha512, EmptyUpdatesWithoutAPointerChangeNothing) {
  Sha512Context context;
  Sha512Init(context);
  Sha512Update(context, std::span<const uint8_t>());
  Sha512Update(context, FromText("ab"));
  Sha512Update(context, std::span<const uint8_t>());
  Sha512Update(context, FromText("c"));
  const std::array<uint8_t, 64> digest = Sha512Final(context);
  EXPECT_EQ(ByteVector(digest.data(), digest.size()), Reference(FromText("abc")));
}

}  // namespace

}  // namespace zuza
