#pragma once
// The program's Ed25519 keys and the signing functions over raw buffers, on
// top of the primitive in crypto/ed25519/.
//
// ED25519PublicKey holds 32 key bytes; ED25519PrivateKey holds a 32-byte seed
// and its public key. Both are stored and loaded through a SerializedEntity
// (the key bytes, the seed alone), are made on the heap and shared through
// std::shared_ptr of their own type (never deleted through ISerializable),
// and never change after construction, so any number of threads may use one
// at once. A key that did not load is empty: IsValid is false and Serialize
// answers status -1. Calling Sign or GetPublicKey on an empty key is a
// programmer error, reported as an assertion.
//
// Seeds are wiped when a key ends; no key material is ever logged.

#include <array>
#include <cstdint>
#include <memory>
#include <span>

#include "base/bytevector.h"
#include "codec/serialized_entity.h"

namespace zuza {

class ED25519PublicKey final : public ISerializable {
 public:
  // Takes the bytes as the key when there are exactly 32 of them; otherwise
  // the key is empty. A SerializedEntity's status is not consulted.
  explicit ED25519PublicKey(const ByteVector& serialized);

  bool IsValid() const { return !key_.empty(); }
  // False for an empty key.
  bool Verify(std::span<const uint8_t> message, std::span<const uint8_t, 64> signature) const;
  // The 32 key bytes, or status -1 for an empty key.
  SerializedEntity Serialize() const override;

 private:
  ByteVector key_;
};

class ED25519PrivateKey final : public ISerializable {
 public:
  // A new key from 32 bytes of the system's cryptographic random source. When
  // that fails the failure is reported as an assertion and the key is empty:
  // never a seed made of anything less.
  ED25519PrivateKey();
  // Takes the bytes as the seed when there are exactly 32 of them; otherwise
  // the key is empty. The public half is always computed, never loaded.
  explicit ED25519PrivateKey(const ByteVector& serialized);
  ~ED25519PrivateKey();
  ED25519PrivateKey(const ED25519PrivateKey&) = delete;
  ED25519PrivateKey& operator=(const ED25519PrivateKey&) = delete;

  bool IsValid() const { return !seed_.empty() && !publicHalf_.empty(); }
  // The 64-byte signature; empty for an empty key.
  ByteVector Sign(std::span<const uint8_t> message) const;
  // Never null; an empty (invalid) public key for an empty private key.
  std::shared_ptr<ED25519PublicKey> GetPublicKey() const;
  // The 32-byte seed alone, or status -1 for an empty key.
  SerializedEntity Serialize() const override;

 private:
  void UpdatePublicKey();

  ByteVector seed_;        // 32 bytes or empty
  ByteVector publicHalf_;  // the seed's public key: 32 bytes, or empty with the seed
};

// Raw buffers. The secret is the 32-byte seed followed by its public key.
//
// Pads the seed (at most 32 bytes) with zero bytes to 32 and writes its key
// pair. A longer seed is a programmer error: reported as an assertion, false,
// nothing written.
bool Ed25519CreateKeyPair(std::span<const uint8_t> seed, std::span<uint8_t, 32> publicKey,
                          std::span<uint8_t, 64> secret);
std::array<uint8_t, 64> Ed25519SignBuffer(std::span<const uint8_t> message,
                                          std::span<const uint8_t, 64> secret);
// Note the order: the signature before the public key.
bool Ed25519VerifyBuffer(std::span<const uint8_t> message, std::span<const uint8_t, 64> signature,
                         std::span<const uint8_t, 32> publicKey);

}  // namespace zuza
