#include "identity/user_identity.h"

#include <initializer_list>
#include <utility>

#include "base/log.h"
#include "codec/base64.h"
#include "codec/benc_entity.h"
#include "codec/serialized_entity.h"
#include "crypto/hash.h"

namespace zuza {

namespace {

struct KeyEntry {
  const char* name;
  const ISerializable* key;  // null when the identity lacks it
};

void Replace(BencodedDict* dict, const char* key, BencEntity value) {
  dict->Remove(key);
  dict->Insert(key, std::move(value));
}

bool WriteKeys(BencodedDict* dict, std::initializer_list<KeyEntry> entries) {
  for (const KeyEntry& entry : entries) {
    if (!LOG_ASSERT(entry.key)) continue;
    SerializedEntity bytes = entry.key->Serialize();
    if (!bytes.IsUsable()) return false;
    Replace(dict, entry.name, BencEntity::MakeBytes(bytes));
  }
  return true;
}

// The key in the string under `name`; null when there is none or it does not
// hold a key.
template <typename Key>
std::shared_ptr<Key> ReadKey(const BencodedDict& keys, const char* name) {
  const BencEntity* value = keys.Find(name);
  if (!value || !value->IsString()) return nullptr;
  auto key = std::make_shared<Key>(value->GetBytes());
  return key->IsValid() ? key : nullptr;
}

}  // namespace

std::shared_ptr<UserIdentity> UserIdentity::Generate(const std::string& name) {
  std::shared_ptr<UserIdentity> identity(new UserIdentity());
  UniqueEvpPkey access = GenerateRSAKeyPair();
  UniqueEvpPkey authority = GenerateRSAKeyPair();
  auto file_private_key = std::make_shared<ED25519PrivateKey>();
  if (!LOG_ASSERT(access && authority && file_private_key->IsValid())) return identity;
  // Each key object holds a copy of its own: the pairs go when this returns.
  auto access_public_key = RSAPublicKey::FromKeyPair(access.get());
  auto access_private_key = RSAPrivateKey::FromKeyPair(access.get());
  auto authority_public_key = RSAPublicKey::FromKeyPair(authority.get());
  auto authority_private_key = RSAPrivateKey::FromKeyPair(authority.get());
  if (!LOG_ASSERT(access_public_key && access_private_key && authority_public_key && authority_private_key)) {
    return identity;
  }
  identity->access_public_key_ = std::move(access_public_key);
  identity->access_private_key_ = std::move(access_private_key);
  identity->authority_public_key_ = std::move(authority_public_key);
  identity->authority_private_key_ = std::move(authority_private_key);
  identity->file_public_key_ = file_private_key->GetPublicKey();
  identity->file_private_key_ = std::move(file_private_key);
  identity->name_ = name;
  identity->ComputeId();
  return identity;
}

std::shared_ptr<UserIdentity> UserIdentity::FromDict(const BencodedDict& record) {
  std::shared_ptr<UserIdentity> identity(new UserIdentity());
  if (!identity->LoadKeys(record)) return identity;
  identity->name_ = record.GetString("name");
  identity->ComputeId();
  return identity;
}

bool UserIdentity::LoadKeys(const BencodedDict& record) {
  const BencodedDict* public_keys = record.GetDictConst("public_keys");
  if (!public_keys) return false;
  if (!(access_public_key_ = ReadKey<RSAPublicKey>(*public_keys, "access"))) return false;
  if (!(authority_public_key_ = ReadKey<RSAPublicKey>(*public_keys, "authority"))) return false;
  if (!(file_public_key_ = ReadKey<ED25519PublicKey>(*public_keys, "file"))) return false;

  const BencodedDict* private_keys = record.GetDictConst("private_keys");
  if (!private_keys) return true;
  if (!(access_private_key_ = ReadKey<RSAPrivateKey>(*private_keys, "access"))) return false;
  if (!(authority_private_key_ = ReadKey<RSAPrivateKey>(*private_keys, "authority"))) return false;
  return (file_private_key_ = ReadKey<ED25519PrivateKey>(*private_keys, "file")) != nullptr;
}

void UserIdentity::ComputeId() {
  BencodedDict public_keys;
  WritePublicKeys(&public_keys);
  Sha3 digest;
  digest.Update(public_keys.Encode());
  id_ = digest.Final();
}

bool UserIdentity::ToDict(BencodedDict* dict) const {
  return WriteRecord(dict, true);
}

bool UserIdentity::ToPublicDict(BencodedDict* dict) const {
  return WriteRecord(dict, false);
}

bool UserIdentity::WriteRecord(BencodedDict* dict, bool with_private_keys) const {
  Replace(dict, "name", BencEntity::MakeText(name_.c_str()));
  BencodedDict* public_keys = dict->AddDict("public_keys");
  if (!public_keys || !WritePublicKeys(public_keys)) return false;
  if (!with_private_keys || !(access_private_key_ && authority_private_key_ && file_public_key_)) return true;
  BencodedDict* private_keys = dict->AddDict("private_keys");
  return private_keys && WritePrivateKeys(private_keys);
}

bool UserIdentity::WritePublicKeys(BencodedDict* dict) const {
  return WriteKeys(dict, {{"access", access_public_key_.get()},
                          {"authority", authority_public_key_.get()},
                          {"file", file_public_key_.get()}});
}

bool UserIdentity::WritePrivateKeys(BencodedDict* dict) const {
  return WriteKeys(dict, {{"access", access_private_key_.get()},
                          {"authority", authority_private_key_.get()},
                          {"file", file_private_key_.get()}});
}

bool UserIdentity::IsValid() const {
  return !name_.empty() && access_public_key_ && authority_public_key_ && file_public_key_;
}

std::shared_ptr<UserIdentity> UserIdentity::WithName(const std::string& name) const {
  std::shared_ptr<UserIdentity> renamed(new UserIdentity(*this));
  renamed->name_ = name;
  return renamed;
}

std::string UserIdentity::GetIdBase32() const {
  return Base32Encode(id_);
}

}  // namespace zuza
