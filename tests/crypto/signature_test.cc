#include "crypto/ed25519/signature.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <array>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "crypto/big_number.h"
#include "crypto/ed25519/scalar.h"
#include "crypto/ed25519/sha512.h"
#include "crypto/openssl_ptr.h"
#include "crypto/rfc8032_vectors.h"
#include "crypto/test_hex.h"
#include "crypto/test_pattern.h"
#include "support/text_bytes.h"

namespace zuza {

namespace {

using Seed = std::array<uint8_t, 32>;
using PublicKey = std::array<uint8_t, 32>;
using Signature = std::array<uint8_t, 64>;

// OpenSSL's Ed25519 through the envelope interface, the reference.
class OpenSslKey {
 public:
  explicit OpenSslKey(const Seed& seed)
      : key_(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size())) {}

  PublicKey Public() const {
    PublicKey key{};
    size_t size = key.size();
    EXPECT_EQ(EVP_PKEY_get_raw_public_key(key_.get(), key.data(), &size), 1);
    return key;
  }
  Signature Sign(std::span<const uint8_t> message) const {
    const OpenSSLPtr<EVP_MD_CTX> context(EVP_MD_CTX_new());
    Signature signature{};
    size_t size = signature.size();
    EXPECT_EQ(EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key_.get()), 1);
    EXPECT_EQ(EVP_DigestSign(context.get(), signature.data(), &size, message.data(), message.size()), 1);
    return signature;
  }
  bool Verify(std::span<const uint8_t> message, const Signature& signature) const {
    const OpenSSLPtr<EVP_MD_CTX> context(EVP_MD_CTX_new());
    return EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key_.get()) == 1 &&
           EVP_DigestVerify(context.get(), signature.data(), signature.size(), message.data(),
                            message.size()) == 1;
  }

 private:
  UniqueEvpPkey key_;
};

// A valid signature to tamper with.
struct Signed {
  Seed seed = FromHexArray<32>(kRfc8032Vectors[2].seed);
  PublicKey publicKey = Ed25519DerivePublicKey(seed);
  ByteVector message = FromText("tamper with me");
  Signature signature = Ed25519Sign(message, seed, publicKey);
};

TEST(Ed25519Signature, Rfc8032Vectors) {
  for (const Rfc8032Vector& v : kRfc8032Vectors) {
    SCOPED_TRACE(v.name);
    const Seed seed = FromHexArray<32>(v.seed);
    const ByteVector message = FromHex(v.message);
    const PublicKey publicKey = Ed25519DerivePublicKey(seed);
    EXPECT_EQ(ToByteVector(publicKey), FromHex(v.publicKey));
    const Signature signature = Ed25519Sign(message, seed, publicKey);
    EXPECT_EQ(ToByteVector(signature), FromHex(v.signature));
    EXPECT_EQ(Ed25519Verify(message, publicKey, signature), 0);
    EXPECT_EQ(Ed25519Verify(FromText("another message"), publicKey, signature), -1);
  }
}

TEST(Ed25519Signature, EmptyMessageWithoutAPointer) {
  const Seed seed = FromHexArray<32>(kRfc8032Vectors[0].seed);
  const PublicKey publicKey = Ed25519DerivePublicKey(seed);
  const Signature signature = Ed25519Sign(std::span<const uint8_t>(), seed, publicKey);
  EXPECT_EQ(ToByteVector(signature), FromHex(kRfc8032Vectors[0].signature));
  EXPECT_EQ(Ed25519Verify(std::span<const uint8_t>(), publicKey, signature), 0);
}

// The nonce hashes 32 bytes before the message and the challenge 64: these
// lengths put either input at 111, 112, 127 or 128 bytes, where padding needs
// a block of its own or the input fills blocks exactly.
TEST(Ed25519Signature, MessageLengthsAtHashBlockEdgesMatchOpenSsl) {
  const Seed seed = FromHexArray<32>(kRfc8032Vectors[4].seed);
  const PublicKey publicKey = Ed25519DerivePublicKey(seed);
  for (size_t length : {47, 48, 63, 64, 79, 80, 95, 96, 127, 128, 129, 239, 240, 255, 256, 257}) {
    SCOPED_TRACE(length);
    const ByteVector message = Pattern(length);
    const Signature signature = Ed25519Sign(message, seed, publicKey);
    EXPECT_EQ(ToByteVector(signature), ToByteVector(OpenSslKey(seed).Sign(message)));
    EXPECT_EQ(Ed25519Verify(message, publicKey, signature), 0);
  }
}

// Compared on four threads at once, which the primitive allows (and which
// keeps this quick under the sanitizers). Each thread reports its first
// disagreement.
TEST(Ed25519Signature, RandomSeedsAndMessagesAgreeWithOpenSsl) {
  constexpr int kThreads = 4;
  constexpr int kPairsPerThread = 2500;
  std::array<std::string, kThreads> failures;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &failure = failures[t]] {
      std::mt19937_64 random(0xed25519 + t);
      for (int i = 0; i < kPairsPerThread && failure.empty(); ++i) {
        Seed seed;
        for (uint8_t& byte : seed) byte = static_cast<uint8_t>(random());
        ByteVector message(random() % 300);
        for (uint8_t& byte : message) byte = static_cast<uint8_t>(random());

        const PublicKey publicKey = Ed25519DerivePublicKey(seed);
        const Signature signature = Ed25519Sign(message, seed, publicKey);
        const OpenSslKey reference(seed);
        const Signature referenceSignature = reference.Sign(message);
        const char* what = nullptr;
        if (publicKey != reference.Public()) {
          what = "public key differs";
        } else if (signature != referenceSignature) {
          what = "signature differs";
        } else if (Ed25519Verify(message, publicKey, referenceSignature) != 0) {
          what = "OpenSSL's signature refused";
        } else if (!reference.Verify(message, signature)) {  // the same public key
          what = "our signature refused by OpenSSL";
        }
        if (what) {
          failure =
              std::string(what) + " for seed " + ToByteVector(seed).ToString() + ", message " + message.ToString();
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (const std::string& failure : failures) EXPECT_EQ(failure, "");
}

// RFC 8032 refuses S of L or more, not only S of 2^253 or more.
TEST(Ed25519Signature, OutOfRangeSIsRefused) {
  const Signed good;
  const BigNumber s = BigNumber::FromLittleEndian(std::span(good.signature).subspan<32>());
  for (const BigNumber& alias :
       {s + GroupOrder(), s + GroupOrder() * BigNumber(2), s + BigNumber::PowerOfTwo(253),
        s + BigNumber::PowerOfTwo(254), s + BigNumber::PowerOfTwo(255)}) {
    SCOPED_TRACE(testing::PrintToString(alias));
    Signature tampered = good.signature;
    const std::array<uint8_t, 32> bytes = alias.ToLittleEndian<32>();
    std::copy(bytes.begin(), bytes.end(), tampered.begin() + 32);
    EXPECT_EQ(Ed25519Verify(good.message, good.publicKey, tampered), -1);
  }
}

// Against the neutral element as public key, k * A vanishes: (R, S) verifies
// exactly when R encodes S * B, for any message.
TEST(Ed25519Signature, SmallOrderPublicKeyVerifiesCofactorless) {
  const PublicKey neutral = FromHexArray<32>("0100000000000000000000000000000000000000000000000000000000000000");
  // S = 1: S * B is the base point itself.
  const Signature sTimesB = FromHexArray<64>(
      "5866666666666666666666666666666666666666666666666666666666666666"
      "0100000000000000000000000000000000000000000000000000000000000000");
  EXPECT_EQ(Ed25519Verify(FromText("any"), neutral, sTimesB), 0);
  EXPECT_EQ(Ed25519Verify(FromText("other"), neutral, sTimesB), 0);
  Signature otherR = sTimesB;
  otherR[0] ^= 1;
  EXPECT_EQ(Ed25519Verify(FromText("any"), neutral, otherR), -1);
}

// A message for which SHA-512(R, key, message) mod L is even.
ByteVector MessageWithEvenChallenge(std::span<const uint8_t, 32> r, const PublicKey& key) {
  for (int i = 0; i < 256; ++i) {
    const ByteVector message = FromText("message " + std::to_string(i));
    Sha512Context context;
    Sha512Init(context);
    Sha512Update(context, r);
    Sha512Update(context, key);
    Sha512Update(context, message);
    if ((ScToBytes(ScFromBytes(Sha512Final(context)))[0] & 1) == 0) return message;
  }
  ADD_FAILURE() << "no message with an even challenge";
  return {};
}

// Encodings RFC 8032 refuses as public keys: y = p + 1 standing for the
// neutral element, and x = 0 with the sign bit set, for it or for the point
// (0, -1) of order 2. With S = 0 and an even challenge k, S * B - k * A is
// the neutral element for either point: R = the neutral element verifies
// under the canonical encoding, and must not under the refused one.
TEST(Ed25519Signature, NonCanonicalPublicKeysAreRefused) {
  struct Case {
    const char* refused;
    const char* canonical;
  };
  const Case cases[] = {
      {"eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
       "0100000000000000000000000000000000000000000000000000000000000000"},
      {"0100000000000000000000000000000000000000000000000000000000000080",
       "0100000000000000000000000000000000000000000000000000000000000000"},
      {"ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",
       "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"},
  };
  const Signature neutralR = FromHexArray<64>(
      "0100000000000000000000000000000000000000000000000000000000000000"
      "0000000000000000000000000000000000000000000000000000000000000000");
  const std::span<const uint8_t, 32> r = std::span(neutralR).subspan<0, 32>();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.refused);
    const PublicKey canonical = FromHexArray<32>(c.canonical);
    const PublicKey refused = FromHexArray<32>(c.refused);
    EXPECT_EQ(Ed25519Verify(MessageWithEvenChallenge(r, canonical), canonical, neutralR), 0);
    EXPECT_EQ(Ed25519Verify(MessageWithEvenChallenge(r, refused), refused, neutralR), -1);
  }
}

TEST(Ed25519Signature, PublicKeyWithoutAPointIsRefused) {
  const Signed good;
  const PublicKey noX = FromHexArray<32>("0200000000000000000000000000000000000000000000000000000000000000");
  EXPECT_EQ(Ed25519Verify(good.message, noX, good.signature), -1);
}

// The neutral element's R written with y = p + 1 instead of 1.
TEST(Ed25519Signature, NonCanonicalRIsRefused) {
  const PublicKey neutral = FromHexArray<32>("0100000000000000000000000000000000000000000000000000000000000000");
  const Signature canonical = FromHexArray<64>(
      "0100000000000000000000000000000000000000000000000000000000000000"
      "0000000000000000000000000000000000000000000000000000000000000000");
  const Signature aliased = FromHexArray<64>(
      "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"
      "0000000000000000000000000000000000000000000000000000000000000000");
  EXPECT_EQ(Ed25519Verify(FromText("m"), neutral, canonical), 0);
  EXPECT_EQ(Ed25519Verify(FromText("m"), neutral, aliased), -1);
}

TEST(Ed25519Signature, AnyFlippedBitFails) {
  const Signed good;
  ASSERT_EQ(Ed25519Verify(good.message, good.publicKey, good.signature), 0);
  for (size_t bit = 0; bit < good.message.size() * 8; ++bit) {
    ByteVector message = good.message;
    message[bit / 8] ^= uint8_t(1 << (bit % 8));
    EXPECT_EQ(Ed25519Verify(message, good.publicKey, good.signature), -1) << "message bit " << bit;
  }
  for (size_t bit = 0; bit < 512; ++bit) {
    Signature signature = good.signature;
    signature[bit / 8] ^= uint8_t(1 << (bit % 8));
    EXPECT_EQ(Ed25519Verify(good.message, good.publicKey, signature), -1) << "signature bit " << bit;
  }
  for (size_t bit = 0; bit < 256; ++bit) {
    PublicKey publicKey = good.publicKey;
    publicKey[bit / 8] ^= uint8_t(1 << (bit % 8));
    EXPECT_EQ(Ed25519Verify(good.message, publicKey, good.signature), -1) << "key bit " << bit;
  }
}

// The public key is hashed as given, so a foreign one spoils the signature
// for both keys.
TEST(Ed25519Signature, SigningWithAnotherSeedsKeyVerifiesUnderNeither) {
  const Seed seed = FromHexArray<32>(kRfc8032Vectors[0].seed);
  const PublicKey own = Ed25519DerivePublicKey(seed);
  const PublicKey foreign = FromHexArray<32>(kRfc8032Vectors[1].publicKey);
  const ByteVector message = FromText("message");
  const Signature signature = Ed25519Sign(message, seed, foreign);
  EXPECT_EQ(Ed25519Verify(message, own, signature), -1);
  EXPECT_EQ(Ed25519Verify(message, foreign, signature), -1);
}

}  // namespace

}  // namespace zuza
