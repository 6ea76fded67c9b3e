#pragma once
// RSA keys: RSAPublicKey and RSAPrivateKey, each the owner of one library key
// (EVP_PKEY), read and written as PKCS#1 DER, with RSA-OAEP encryption and
// decryption (SHA-1, MGF1 with SHA-1, empty label: the library's defaults,
// which peers expect). New key pairs are 2048 bits with exponent 65537.
//
// Errors follow the crypto convention (crypto/hash.h) in their results: a
// failure is an empty result (an empty key, vector or pointer, a
// SerializedEntity whose status is not 0), never an exception. Unlike the
// digests, the failing call is logged under the debug category 0x1000
// ("X509: ..."); key material never is.
//
// A key object never changes after construction and is shared through
// std::shared_ptr by identities, certificates and invites, so any number of
// threads may use one at once. GetOpenSSLErrors reads the calling thread's
// own error queue: call it on the thread that made the failing call.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "base/bytevector.h"
#include "codec/serialized_entity.h"
#include "crypto/openssl_ptr.h"

namespace zuza {

// A new 2048-bit key pair; null (logged) on failure.
UniqueEvpPkey GenerateRSAKeyPair();

// The texts of the calling thread's queued library errors, one a line, in
// queue order; the queue is empty afterwards. "" when nothing was queued.
std::string GetOpenSSLErrors();

class RSAKey : public ISerializable {
 public:
  virtual ~RSAKey();
  RSAKey(const RSAKey&) = delete;
  RSAKey& operator=(const RSAKey&) = delete;

  // False for a key object that holds no key (a failed decode).
  bool IsValid() const { return key_ != nullptr; }
  // The library key with a reference of its own for the caller; null, after
  // an assertion log, when the object is empty.
  UniqueEvpPkey GetKey() const;

 protected:
  RSAKey() = default;
  explicit RSAKey(UniqueEvpPkey key) : key_(std::move(key)) {}

  UniqueEvpPkey key_;  // null when empty
};

class RSAPublicKey final : public RSAKey {
 public:
  // From the DER form of a PKCS#1 RSAPublicKey; empty (logged) when it does
  // not decode.
  explicit RSAPublicKey(std::span<const uint8_t> der);
  // Adopts the key, of whatever type (a certificate's key).
  explicit RSAPublicKey(UniqueEvpPkey key) : RSAKey(std::move(key)) {}

  // A key object with a copy of its own of the pair's public key, so the pair
  // may be released afterwards; null when the key cannot be encoded.
  static std::shared_ptr<RSAPublicKey> FromKeyPair(const EVP_PKEY* pair);

  // The PKCS#1 DER form.
  SerializedEntity Serialize() const override;

  // The OAEP ciphertext, the key's size long; empty on failure. The
  // plaintext must be at most the key's size less 42 bytes (214 for 2048
  // bits); a longer one is an assertion and is refused.
  ByteVector Encrypt(std::span<const uint8_t> plaintext) const;
};

class RSAPrivateKey final : public RSAKey {
 public:
  // From the DER form of a PKCS#1 RSAPrivateKey; empty (logged) when it does
  // not decode.
  explicit RSAPrivateKey(std::span<const uint8_t> der);

  // A key object with a copy of its own of the pair's private key; null when
  // the key cannot be encoded.
  static std::shared_ptr<RSAPrivateKey> FromKeyPair(const EVP_PKEY* pair);

  // The PKCS#1 DER form.
  SerializedEntity Serialize() const override;

  // The plaintext of an OAEP ciphertext made under the matching public key;
  // nothing when it does not decrypt (another key, damaged bytes). An empty
  // plaintext is a valid result.
  std::optional<ByteVector> Decrypt(std::span<const uint8_t> ciphertext) const;
};

}  // namespace zuza
