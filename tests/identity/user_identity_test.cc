#include "identity/user_identity.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "codec/benc_dict.h"
#include "crypto/hash.h"
#include "support/benc_values.h"
#include "support/capture_log.h"

namespace zuza {

namespace {

// RSA key generation is slow under the sanitizers: each identity is generated
// once per process and shared by the tests that read it.
const std::shared_ptr<UserIdentity>& GeneratedAlice() {
  static const std::shared_ptr<UserIdentity> identity = UserIdentity::Generate("alice");
  return identity;
}

const std::shared_ptr<UserIdentity>& GeneratedBob() {
  static const std::shared_ptr<UserIdentity> identity = UserIdentity::Generate("bob");
  return identity;
}

ByteVector KeyBytes(const ISerializable& key) {
  return key.Serialize();
}

BencodedDict FullRecord(const UserIdentity& identity) {
  BencodedDict record;
  EXPECT_TRUE(identity.ToDict(&record));
  return record;
}

BencodedDict PublicRecord(const UserIdentity& identity) {
  BencodedDict record;
  EXPECT_TRUE(identity.ToPublicDict(&record));
  return record;
}

// The six keys in the order a record is read; true where the identity holds one.
std::vector<bool> HeldKeys(const UserIdentity& identity) {
  return {identity.GetAccessPublicKey() != nullptr,     identity.GetAuthorityPublicKey() != nullptr,
          identity.GetFilePublicKey() != nullptr,       identity.GetAccessPrivateKey() != nullptr,
          identity.GetAuthorityPrivateKey() != nullptr, identity.GetFilePrivateKey() != nullptr};
}

std::string Bencoded(const std::string& text) {
  return std::to_string(text.size()) + ":" + text;
}
std::string Bencoded(const ByteVector& bytes) {
  return Bencoded(std::string(bytes.begin(), bytes.end()));
}

TEST(UserIdentity, GenerateMakesMatchingKeyPairsUnderTheName) {
  const UserIdentity& alice = *GeneratedAlice();
  ASSERT_TRUE(alice.IsValid());
  EXPECT_EQ(alice.GetName(), "alice");
  EXPECT_EQ(std::vector<bool>(6, true), HeldKeys(alice));

  // Each public key is the half of its own private key.
  const ByteVector plaintext(16, 0x5a);
  EXPECT_EQ(alice.GetAccessPrivateKey()->Decrypt(alice.GetAccessPublicKey()->Encrypt(plaintext)), plaintext);
  EXPECT_EQ(alice.GetAuthorityPrivateKey()->Decrypt(alice.GetAuthorityPublicKey()->Encrypt(plaintext)),
            plaintext);
  EXPECT_NE(KeyBytes(*alice.GetAccessPublicKey()), KeyBytes(*alice.GetAuthorityPublicKey()));
  const ByteVector signature = alice.GetFilePrivateKey()->Sign(plaintext);
  ASSERT_EQ(signature.size(), 64u);
  EXPECT_TRUE(
      alice.GetFilePublicKey()->Verify(plaintext, std::span<const uint8_t, 64>(signature.data(), 64)));

  const std::string id_text = alice.GetIdBase32();
  EXPECT_EQ(alice.GetId().size(), 32u);
  EXPECT_EQ(id_text.size(), 52u);
  EXPECT_TRUE(std::all_of(id_text.begin(), id_text.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= '2' && c <= '7');
  })) << id_text;
  EXPECT_NE(alice.GetId(), GeneratedBob()->GetId());
}

TEST(UserIdentity, IdIsTheKeccakDigestOfTheBencodedPublicKeys) {
  const UserIdentity& alice = *GeneratedAlice();
  const std::string encoded = "d" + Bencoded("access") + Bencoded(KeyBytes(*alice.GetAccessPublicKey())) +
                              Bencoded("authority") + Bencoded(KeyBytes(*alice.GetAuthorityPublicKey())) +
                              Bencoded("file") + Bencoded(KeyBytes(*alice.GetFilePublicKey())) + "e";
  Sha3 digest;
  digest.Update(encoded.data(), encoded.size());
  EXPECT_EQ(alice.GetId(), digest.Final());

  // It is also the digest of the record's own "public_keys".
  const BencodedDict record = FullRecord(alice);
  ASSERT_NE(record.GetDictConst("public_keys"), nullptr);
  const ByteVector record_keys = record.GetDictConst("public_keys")->Encode();
  EXPECT_EQ(std::string(record_keys.begin(), record_keys.end()), encoded);
}

TEST(UserIdentity, RecordsRoundTripWithAndWithoutPrivateKeys) {
  const UserIdentity& alice = *GeneratedAlice();
  struct Case {
    const char* form;
    bool with_private_keys;
  } cases[] = {{"full", true}, {"public", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.form);
    const BencodedDict record = c.with_private_keys ? FullRecord(alice) : PublicRecord(alice);
    EXPECT_EQ(record.GetDictConst("private_keys") != nullptr, c.with_private_keys);

    const std::shared_ptr<UserIdentity> loaded = UserIdentity::FromDict(record);
    ASSERT_TRUE(loaded->IsValid());
    EXPECT_EQ(loaded->GetName(), "alice");
    EXPECT_EQ(loaded->GetId(), alice.GetId());
    EXPECT_EQ(loaded->GetIdBase32(), alice.GetIdBase32());
    EXPECT_EQ(HeldKeys(*loaded), std::vector<bool>({true, true, true, c.with_private_keys,
                                                    c.with_private_keys, c.with_private_keys}));

    // Written again, the identity gives the same bytes in either form.
    EXPECT_EQ(FullRecord(*loaded).Encode(), record.Encode());
    EXPECT_EQ(PublicRecord(*loaded).Encode(), PublicRecord(alice).Encode());
  }
}

TEST(UserIdentity, LoadedPrivateKeysWorkWithThePublicOnes) {
  const std::shared_ptr<UserIdentity> loaded = UserIdentity::FromDict(FullRecord(*GeneratedAlice()));
  ASSERT_TRUE(loaded->IsValid());
  const ByteVector message(40, 0x11);
  EXPECT_EQ(loaded->GetAccessPrivateKey()->Decrypt(GeneratedAlice()->GetAccessPublicKey()->Encrypt(message)),
            message);
  EXPECT_EQ(
      loaded->GetAuthorityPrivateKey()->Decrypt(GeneratedAlice()->GetAuthorityPublicKey()->Encrypt(message)),
      message);
  const ByteVector signature = loaded->GetFilePrivateKey()->Sign(message);
  ASSERT_EQ(signature.size(), 64u);
  EXPECT_TRUE(GeneratedAlice()->GetFilePublicKey()->Verify(
      message, std::span<const uint8_t, 64>(signature.data(), 64)));
}

TEST(UserIdentity, IdFollowsEveryPublicKeyButNotTheName) {
  const BencodedDict bob_keys = *PublicRecord(*GeneratedBob()).GetDictConst("public_keys");
  std::set<std::string> ids = {GeneratedAlice()->GetIdBase32()};
  for (const std::string change : {"name", "access", "authority", "file"}) {
    SCOPED_TRACE(change);
    BencodedDict record = PublicRecord(*GeneratedAlice());
    if (change == "name") {
      record.Remove("name");
      record.SetText("name", "carol");
    } else {
      BencodedDict* keys = record.GetDict("public_keys");
      keys->Remove(change.c_str());
      keys->SetBytes(change.c_str(), bob_keys.GetBytes(change.c_str()));
    }
    const std::shared_ptr<UserIdentity> loaded = UserIdentity::FromDict(record);
    ASSERT_TRUE(loaded->IsValid());
    EXPECT_EQ(loaded->GetId() == GeneratedAlice()->GetId(), change == "name");
    EXPECT_NE(loaded->GetId(), GeneratedBob()->GetId());
    ids.insert(loaded->GetIdBase32());
  }
  // Each key changes the id in a way of its own.
  EXPECT_EQ(ids.size(), 4u);
}

TEST(UserIdentity, RecordsWithAMissingOrMalformedKeyDoNotLoad) {
  const BencodedDict good = FullRecord(*GeneratedAlice());
  const ByteVector access_der = good.GetDictConst("public_keys")->GetBytes("access");
  const ByteVector truncated_der(access_der.begin(), access_der.end() - 1);

  using Edit = std::function<void(BencodedDict*)>;
  auto set = [](const char* path, const char* key, std::function<void(BencodedDict*, const char*)> store) {
    return Edit([=](BencodedDict* record) {
      BencodedDict* keys = record->GetDict(path);
      keys->Remove(key);
      if (store) store(keys, key);
    });
  };
  auto bytes = [](const ByteVector& value) {
    return [=](BencodedDict* keys, const char* key) { keys->SetBytes(key, value); };
  };
  auto integer = [](BencodedDict* keys, const char* key) { keys->Insert(key, IntValue(7)); };

  struct Case {
    const char* record;
    Edit edit;
    size_t keys_loaded;  // of the six, in reading order
  } cases[] = {
      {"no public keys", [](BencodedDict* r) { r->Remove("public_keys"); }, 0},
      {"public keys not a dictionary",
       [](BencodedDict* r) {
         r->Remove("public_keys");
         r->SetText("public_keys", "x");
       },
       0},
      {"no access key", set("public_keys", "access", nullptr), 0},
      {"access key an integer", set("public_keys", "access", integer), 0},
      {"access key bad DER", set("public_keys", "access", bytes(truncated_der)), 0},
      {"no authority key", set("public_keys", "authority", nullptr), 1},
      {"authority key bad DER", set("public_keys", "authority", bytes(ByteVector{0x30, 0x00})), 1},
      {"no file key", set("public_keys", "file", nullptr), 2},
      {"file key of 31 bytes", set("public_keys", "file", bytes(ByteVector(31, 9))), 2},
      {"file key of 33 bytes", set("public_keys", "file", bytes(ByteVector(33, 9))), 2},
      {"private access key a public key", set("private_keys", "access", bytes(access_der)), 3},
      {"no private authority key", set("private_keys", "authority", nullptr), 4},
      {"no private file key", set("private_keys", "file", nullptr), 5},
      {"private file seed of 33 bytes", set("private_keys", "file", bytes(ByteVector(33, 9))), 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.record);
    BencodedDict record = good;
    c.edit(&record);
    const std::shared_ptr<UserIdentity> loaded = UserIdentity::FromDict(record);
    ASSERT_NE(loaded, nullptr);
    EXPECT_FALSE(loaded->IsValid());
    EXPECT_EQ(loaded->GetName(), "");
    EXPECT_TRUE(loaded->GetId().empty());
    EXPECT_EQ(loaded->GetIdBase32(), "");
    std::vector<bool> expected(6, false);
    std::fill_n(expected.begin(), c.keys_loaded, true);
    EXPECT_EQ(HeldKeys(*loaded), expected);
  }
}

TEST(UserIdentity, WithoutANameTheKeysLoadButTheIdentityIsNotValid) {
  BencodedDict record = PublicRecord(*GeneratedAlice());
  record.Remove("name");
  const std::shared_ptr<UserIdentity> loaded = UserIdentity::FromDict(record);
  EXPECT_FALSE(loaded->IsValid());
  EXPECT_EQ(loaded->GetId(), GeneratedAlice()->GetId());
}

TEST(UserIdentity, WritingSkipsAbsentKeysWithAnAssertion) {
  // A load that stopped after the access key.
  BencodedDict partial = PublicRecord(*GeneratedAlice());
  partial.GetDict("public_keys")->Remove("authority");
  const std::shared_ptr<UserIdentity> loaded = UserIdentity::FromDict(partial);

  CaptureLog log;
  BencodedDict written;
  EXPECT_TRUE(loaded->ToDict(&written));
  const std::vector<std::string> lines = log.Lines();
  EXPECT_EQ(
      std::count_if(lines.begin(), lines.end(),
                    [](const std::string& line) { return line.find("assert failed") != std::string::npos; }),
      2);
  const BencodedDict* keys = written.GetDictConst("public_keys");
  ASSERT_NE(keys, nullptr);
  EXPECT_EQ(keys->Size(), 1u);
  EXPECT_EQ(keys->GetBytes("access"), KeyBytes(*GeneratedAlice()->GetAccessPublicKey()));
  EXPECT_EQ(written.GetDictConst("private_keys"), nullptr);
}

TEST(UserIdentity, WritingReplacesTheEntriesOfAnotherIdentity) {
  BencodedDict record = FullRecord(*GeneratedAlice());
  EXPECT_TRUE(GeneratedBob()->ToDict(&record));
  EXPECT_EQ(record.Encode(), FullRecord(*GeneratedBob()).Encode());
}

}  // namespace

}  // namespace zuza
