#include "crypto/ed25519.h"

#include <gtest/gtest.h>
#include <sys/syscall.h>

#include <array>
#include <cerrno>
#include <memory>

#include "crypto/rfc8032_vectors.h"
#include "crypto/test_hex.h"
#include "support/capture_log.h"
#include "support/file_checks.h"
#include "support/syscall_filter.h"
#include "support/text_bytes.h"

namespace zuza {

namespace {

std::span<const uint8_t, 64> Signature64(const ByteVector& signature) {
  return std::span<const uint8_t, 64>(signature.data(), 64);
}

TEST(ED25519PublicKey, LoadsExactly32Bytes) {
  for (size_t size : {0, 1, 31, 32, 33, 64}) {
    SCOPED_TRACE(size);
    const ByteVector bytes(size, 0x42);
    const ED25519PublicKey key(bytes);
    EXPECT_EQ(key.IsValid(), size == 32);
    const SerializedEntity serialized = key.Serialize();
    EXPECT_EQ(serialized.status, size == 32 ? 0 : -1);
    EXPECT_EQ(serialized, size == 32 ? bytes : ByteVector());
  }
}

TEST(ED25519PrivateKey, LoadsExactly32BytesAndDerivesItsPublicKey) {
  for (const Rfc8032Vector& v : kRfc8032Vectors) {
    SCOPED_TRACE(v.name);
    const ED25519PrivateKey key(FromHex(v.seed));
    ASSERT_TRUE(key.IsValid());
    const SerializedEntity serialized = key.Serialize();
    EXPECT_EQ(serialized.status, 0);
    EXPECT_EQ(serialized, FromHex(v.seed));
    const std::shared_ptr<ED25519PublicKey> publicKey = key.GetPublicKey();
    ASSERT_TRUE(publicKey->IsValid());
    EXPECT_EQ(publicKey->Serialize(), FromHex(v.publicKey));
    EXPECT_EQ(key.Sign(FromHex(v.message)), FromHex(v.signature));
  }
}

// Stored status is ignored: only the byte count decides.
TEST(ED25519PrivateKey, WrongLengthsGiveAnEmptyKey) {
  for (size_t size : {0, 31, 33, 64}) {
    SCOPED_TRACE(size);
    SerializedEntity stored(ByteVector(size, 0x42));
    const ED25519PrivateKey key(stored);
    EXPECT_FALSE(key.IsValid());
    const SerializedEntity serialized = key.Serialize();
    EXPECT_EQ(serialized.status, -1);
    EXPECT_TRUE(serialized.empty());

    CaptureLog log;
    const std::shared_ptr<ED25519PublicKey> publicKey = key.GetPublicKey();
    ASSERT_NE(publicKey, nullptr);
    EXPECT_FALSE(publicKey->IsValid());
    EXPECT_TRUE(key.Sign(FromText("message")).empty());
    EXPECT_EQ(log.Lines().size(), 2u);
    EXPECT_TRUE(log.Contains("assert failed"));
  }
}

TEST(ED25519PrivateKey, NewKeysAreCompleteAndDistinct) {
  const auto first = std::make_shared<ED25519PrivateKey>();
  const auto second = std::make_shared<ED25519PrivateKey>();
  ASSERT_TRUE(first->IsValid());
  ASSERT_TRUE(second->IsValid());
  EXPECT_NE(first->Serialize(), second->Serialize());
  // Stored and loaded again, it is the same key.
  const ED25519PrivateKey loaded(first->Serialize());
  EXPECT_EQ(loaded.GetPublicKey()->Serialize(), first->GetPublicKey()->Serialize());
  EXPECT_EQ(loaded.Sign(FromText("m")), first->Sign(FromText("m")));
}

// Without the random source there is no key at all rather than a weak one.
TEST(ED25519PrivateKey, NoRandomSourceGivesNoKey) {
  const int status = RunInChild(
      ".",
      [](void*) {
        if (!FailSystemCall(SYS_getrandom, ENOSYS)) return kCannotDropPrivileges;
        CaptureLog log;
        const ED25519PrivateKey key;
        if (key.IsValid()) return 1;
        if (key.Serialize().status != -1) return 2;
        if (!log.Contains("assert failed")) return 3;
        return 0;
      },
      nullptr);
  if (status == kCannotDropPrivileges) GTEST_SKIP() << "system calls cannot be filtered here";
  EXPECT_EQ(status, 0);
}

TEST(ED25519PrivateKey, SignaturesVerifyUntilTheMessageChanges) {
  const ED25519PrivateKey key;
  const std::shared_ptr<ED25519PublicKey> publicKey = key.GetPublicKey();
  const ByteVector message = FromText("folder access list entry");
  const ByteVector signature = key.Sign(message);
  ASSERT_EQ(signature.size(), 64u);
  EXPECT_TRUE(publicKey->Verify(message, Signature64(signature)));
  std::array<uint8_t, 32> publicBytes{};
  std::copy_n(publicKey->Serialize().begin(), 32, publicBytes.begin());
  EXPECT_TRUE(Ed25519VerifyBuffer(message, Signature64(signature), publicBytes));

  ByteVector changed = message;
  changed.back() ^= 1;
  EXPECT_FALSE(publicKey->Verify(changed, Signature64(signature)));
  EXPECT_FALSE(Ed25519VerifyBuffer(changed, Signature64(signature), publicBytes));
  EXPECT_FALSE(ED25519PublicKey(ByteVector()).Verify(message, Signature64(signature)));
}

// Seeds shorter than 32 bytes are padded with zero bytes at their end.
TEST(Ed25519CreateKeyPair, PadsShortSeeds) {
  const ByteVector full = FromHex(kRfc8032Vectors[1].seed);
  for (size_t size : {0, 1, 20, 31, 32}) {
    SCOPED_TRACE(size);
    ByteVector padded(full.begin(), full.begin() + size);
    padded.resize(32, 0);
    std::array<uint8_t, 32> publicKey{};
    std::array<uint8_t, 64> secret{};
    ASSERT_TRUE(Ed25519CreateKeyPair(std::span(full.data(), size), publicKey, secret));

    const ED25519PrivateKey key(padded);
    const ByteVector expectedPublic = key.GetPublicKey()->Serialize();
    EXPECT_EQ(ToByteVector(publicKey), expectedPublic);
    ByteVector expectedSecret = padded;
    expectedSecret.Append(expectedPublic.data(), expectedPublic.size());
    EXPECT_EQ(ToByteVector(secret), expectedSecret);
    // Signing with the secret is signing with the key.
    const ByteVector message = FromText("folder secret");
    EXPECT_EQ(ToByteVector(Ed25519SignBuffer(message, secret)), key.Sign(message));
  }
}

TEST(Ed25519CreateKeyPair, RefusesSeedsLongerThan32Bytes) {
  const ByteVector seed(33, 0x42);
  std::array<uint8_t, 32> publicKey{};
  std::array<uint8_t, 64> secret{};
  CaptureLog log;
  EXPECT_FALSE(Ed25519CreateKeyPair(seed, publicKey, secret));
  EXPECT_TRUE(log.Contains("assert failed"));
  EXPECT_EQ(publicKey, (std::array<uint8_t, 32>{}));
  EXPECT_EQ(secret, (std::array<uint8_t, 64>{}));
}

}  // namespace

}  // namespace zuza
