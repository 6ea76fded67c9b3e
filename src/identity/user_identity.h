#pragma once
// UserIdentity: a user's name and three key pairs (the "access" and
// "authority" RSA pairs and the "file" Ed25519 pair), identified by a 32-byte
// id: the Keccak-256 digest of the bencoded dictionary of its public keys, so
// the name plays no part in it. The daemon's own identity holds its private
// keys; identities of other users hold none.
//
// The record, a bencoded dictionary:
//   "name"         the user name
//   "public_keys"  "access", "authority": PKCS#1 DER; "file": 32 key bytes
//   "private_keys" (only with the private keys) "access", "authority": PKCS#1
//                  DER; "file": the 32-byte seed
//
// A record that does not load gives an identity that IsValid rejects, never
// a null pointer; nothing beyond what the key classes log is logged, and key
// material never is. An identity does not change after construction and is
// shared through std::shared_ptr, so any number of threads may read one.

#include <memory>
#include <string>

#include "base/bytevector.h"
#include "codec/benc_dict.h"
#include "crypto/ed25519.h"
#include "crypto/rsa_key.h"

namespace zuza {

class UserIdentity {
 public:
  // Fresh keys: two 2048-bit RSA pairs and an Ed25519 key. When a key cannot
  // be made, an assertion is logged and the identity is empty (not valid).
  static std::shared_ptr<UserIdentity> Generate(const std::string& name);
  // The identity of a record. A missing or malformed key stops the load: the
  // keys read before it stay, but there is no name and no id.
  static std::shared_ptr<UserIdentity> FromDict(const BencodedDict& record);

  // Writes "name", "public_keys" and, when the identity holds its private
  // keys, "private_keys", replacing entries of those names. True when every
  // present key was written; on false the dictionary may hold the entries
  // written before the failure.
  bool ToDict(BencodedDict* dict) const;
  // The same without "private_keys": the form identities travel in.
  bool ToPublicDict(BencodedDict* dict) const;
  // The three key entries ("access", "authority", "file"). An absent key is
  // an assertion and is skipped; false at the first present key that does
  // not serialise, whose later keys are not written.
  bool WritePublicKeys(BencodedDict* dict) const;
  bool WritePrivateKeys(BencodedDict* dict) const;

  // A name and the three public keys.
  bool IsValid() const;
  // The id's Base32 text: 52 characters, or "" when there is no id.
  std::string GetIdBase32() const;
  // The same keys and id under another name. Identities never change once
  // shared, so a rename makes a new one.
  std::shared_ptr<UserIdentity> WithName(const std::string& name) const;

  const std::string& GetName() const { return name_; }
  // 32 bytes, or empty when the identity did not load.
  const ByteVector& GetId() const { return id_; }
  // Each null when absent.
  const std::shared_ptr<RSAPublicKey>& GetAccessPublicKey() const { return access_public_key_; }
  const std::shared_ptr<RSAPrivateKey>& GetAccessPrivateKey() const { return access_private_key_; }
  const std::shared_ptr<RSAPublicKey>& GetAuthorityPublicKey() const { return authority_public_key_; }
  const std::shared_ptr<RSAPrivateKey>& GetAuthorityPrivateKey() const { return authority_private_key_; }
  const std::shared_ptr<ED25519PublicKey>& GetFilePublicKey() const { return file_public_key_; }
  const std::shared_ptr<ED25519PrivateKey>& GetFilePrivateKey() const { return file_private_key_; }

 private:
  UserIdentity() = default;
  // Loads the keys of a record; false at the first one that is missing or
  // malformed.
  bool LoadKeys(const BencodedDict& record);
  void ComputeId();
  bool WriteRecord(BencodedDict* dict, bool with_private_keys) const;

  // Held only when they hold a key.
  std::shared_ptr<RSAPublicKey> access_public_key_;
  std::shared_ptr<RSAPrivateKey> access_private_key_;
  std::shared_ptr<RSAPublicKey> authority_public_key_;
  std::shared_ptr<RSAPrivateKey> authority_private_key_;
  std::shared_ptr<ED25519PublicKey> file_public_key_;
  std::shared_ptr<ED25519PrivateKey> file_private_key_;
  std::string name_;
  ByteVector id_;
};

}  // namespace zuza
