#pragma once
// X509VavoCertificate: an X.509 certificate (a library X509) with its public
// key as an RSAPublicKey, optionally the paired RSAPrivateKey, and the
// identities derived from its subject and issuer names.
//
// Certificates made here have this profile: version 3; the caller's serial
// number; signed sha256WithRSAEncryption; valid from 600 seconds before
// creation for 3,650 days; subject commonName = Base32 of the caller's
// identifier bytes (at most 40 bytes) and serialNumber = a random decimal
// number below 2^63; a certificate authority carries critical
// basicConstraints CA:TRUE and keyUsage keyCertSign, digitalSignature, an
// end entity only critical keyUsage keyEncipherment, keyAgreement,
// digitalSignature. Messages are signed RSASSA-PSS with SHA-256 (MGF1 with
// SHA-256, 20-byte salt); the fingerprint is the SHA-256 of the DER form.
//
// The identity of a name (GetSubjectId, GetIssuerId) is the Base32-decoded
// commonName followed by its serialNumber as 8 big-endian bytes (0 when
// missing or not a number), so a certificate's issuer identity is its
// issuer's subject identity.
//
// Errors follow crypto/rsa_key.h: empty results, the failing call logged
// under the debug category 0x1000. A call against a stated precondition is
// an assertion and gives the empty result.
//
// Threads: certificates are shared through std::shared_ptr and used from
// several threads; the identity caches fill under the object's lock.
// SetPrivateKey is not synchronised: pair the key before sharing.

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/bytevector.h"
#include "codec/serialized_entity.h"
#include "crypto/openssl_ptr.h"
#include "crypto/rsa_key.h"

struct stack_st_X509;  // the library's STACK_OF(X509)

namespace zuza {

class X509VavoCertificate : public ISerializable {
 public:
  // Empty: invalid.
  X509VavoCertificate();
  // Parsed from DER; invalid (logged) when that fails.
  explicit X509VavoCertificate(std::span<const uint8_t> der);
  // Holds a duplicate of its own of the certificate.
  explicit X509VavoCertificate(const X509* certificate);
  // Takes the certificate over.
  explicit X509VavoCertificate(UniqueX509 certificate);
  virtual ~X509VavoCertificate();
  X509VavoCertificate(const X509VavoCertificate&) = delete;
  X509VavoCertificate& operator=(const X509VavoCertificate&) = delete;

  // A certificate authority signed by `private_key`, for `public_key`, holding
  // both; null on failure (also when the random source fails).
  static std::shared_ptr<X509VavoCertificate> CreateSelfSigned(
      const std::shared_ptr<RSAPrivateKey>& private_key, const std::shared_ptr<RSAPublicKey>& public_key,
      std::span<const uint8_t> id, uint64_t serial);
  // A certificate for `public_key` issued and signed by `issuer`'s paired
  // private key, holding no private key; null on failure, and when the
  // issuer has no private key.
  static std::shared_ptr<X509VavoCertificate> CreateSigned(const std::shared_ptr<X509VavoCertificate>& issuer,
                                                           const std::shared_ptr<RSAPublicKey>& public_key,
                                                           std::span<const uint8_t> id, bool is_authority,
                                                           uint64_t serial);

  // Holds a certificate and a public key that holds a key.
  bool IsValid() const;
  std::shared_ptr<RSAPrivateKey> GetPrivateKey() const { return private_key_; }
  std::shared_ptr<RSAPublicKey> GetPublicKey() const { return public_key_; }
  void SetPrivateKey(std::shared_ptr<RSAPrivateKey> key) { private_key_ = std::move(key); }
  // The library certificate with a reference of its own for the caller (TLS
  // contexts install it); null when empty.
  UniqueX509 GetX509() const;

  // The subject commonName, Base32-decoded. Needs a certificate. The caches
  // are filled once with a non-empty value and never change after, so the
  // references stay good for the object's life.
  const ByteVector& GetSubjectCommonName() const;
  // The subject commonName as it is written (UTF-8); not cached.
  std::string GetSubjectCommonNameText() const;
  const ByteVector& GetSubjectId() const;
  const ByteVector& GetIssuerId() const;
  // SHA-256 of the DER form; empty without a certificate.
  ByteVector GetFingerprint() const;
  // The validity bounds in seconds since 1970 (UTC); 0 when absent or
  // unreadable.
  int64_t NotBefore() const;
  int64_t NotAfter() const;

  SerializedEntity Serialize() const override;

  // A signature made with the paired private key; empty on failure.
  ByteVector Sign(std::span<const uint8_t> message) const;
  // True when this is a certificate authority (basicConstraints CA:TRUE) and
  // the signature of the message verifies under its public key.
  bool VerifyMessage(std::span<const uint8_t> message, std::span<const uint8_t> signature) const;
  // Verifies this certificate against `trusted` (all of them trust anchors)
  // for the library purpose (X509_PURPOSE_*), at the current time. The
  // library's error code goes to *error when given.
  bool VerifyChain(const std::vector<std::shared_ptr<X509VavoCertificate>>& trusted, int purpose,
                   int* error = nullptr) const;
  // `issuer`'s subject is this certificate's issuer, key identifiers match
  // and `issuer` may sign certificates; the signature is not checked.
  bool IsIssuedBy(const X509VavoCertificate& issuer) const;
  bool IsSelfIssued() const;

 private:
  X509VavoCertificate(UniqueX509 certificate, std::shared_ptr<RSAPublicKey> public_key,
                      std::shared_ptr<RSAPrivateKey> private_key);
  void LoadPublicKey();
  // Fills an empty cache with compute(); the cache keeps its first non-empty value.
  template <typename Compute>
  const ByteVector& Cached(ByteVector& cache, Compute compute) const;

  std::shared_ptr<RSAPrivateKey> private_key_;
  std::shared_ptr<RSAPublicKey> public_key_;
  mutable std::mutex cache_mutex_;
  mutable ByteVector subject_common_name_;
  mutable ByteVector subject_id_;
  mutable ByteVector issuer_id_;
  UniqueX509 certificate_;  // null when empty
};

// Appends a certificate (a duplicate) for each of the stack's elements, from
// the last to the first; returns the stack's element count (0 for null).
int CertificatesFromStack(std::vector<std::shared_ptr<X509VavoCertificate>>& out, const stack_st_X509* stack);

// The certificate in the DER file at the path (perhaps invalid); null when
// the file cannot be read.
std::shared_ptr<X509VavoCertificate> LoadCertificateFile(const std::string& path);

}  // namespace zuza
