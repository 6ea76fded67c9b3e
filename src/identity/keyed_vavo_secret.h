#pragma once
// What folder secrets of versions 2 to 4 share: an Ed25519 key pair made from
// the read-write seed, signatures with it, and the public key that a
// read-only holder adopts from a peer once it proves to belong to the folder.
// Threads and errors as in identity/vavo_secret.h.

#include <span>
#include <string>

#include "identity/vavo_secret.h"

namespace zuza {

class KeyedVavoSecret : public VavoSecret {
 public:
  ~KeyedVavoSecret() override;

  // Versions 2 and 3 sign the SHA-1 digest of the data, version 4 the data.
  ByteVector Sign(std::span<const uint8_t> data) const override;
  bool Verify(std::span<const uint8_t> data, std::span<const uint8_t> signature) const override;
  bool SetPublicKey(std::span<const uint8_t> key) override;
  // Reported when the secret's type holds no public key; answers it anyway.
  const ByteVector& GetPublicKey() const override;
  bool CanSign() const override { return IsReadWrite(); }

 protected:
  explicit KeyedVavoSecret(bool signsSha1Digest) : signsSha1Digest_(signsSha1Digest) {}

  // The key pair of seed_ (zero-padded to 32 bytes); false for a longer seed.
  bool MakeKeyPair();
  // Whether the secret's type holds a public key: read-write and read-only.
  virtual bool HoldsPublicKey() const;
  // Whether a peer's 32-byte key is the folder's: its NewKeyHasher digest is
  // the read-only key.
  virtual bool MatchesPublicKey(std::span<const uint8_t> key) const;
  // The prefix letter and the Base32 form of the read-only key (reported
  // when that is empty).
  std::string FormatReadOnlyWith(char prefix) const;

  ByteVector privateKey_;  // the 32-byte seed block and the public key; read-write only
  ByteVector publicKey_;

 private:
  const bool signsSha1Digest_;
};

}  // namespace zuza
