#include "identity/folder_encryption_key.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "crypto/test_hex.h"
#include "identity/managed_key_double.h"
#include "identity/secret_derivations.h"
#include "identity/unmanaged_folder_key.h"

namespace zuza {

namespace {

std::shared_ptr<FolderKey> KeyOfDerivation(const std::string& name) {
  std::shared_ptr<FolderKey> key = UnmanagedFolderKey::Create(FindDerivation(name).text);
  EXPECT_NE(key, nullptr) << name;
  return key;
}

// A registry of one share.
FolderKeyLookup RegistryOf(std::shared_ptr<FolderKey> key) {
  return [key](const ByteVector& shareId) { return shareId == key->GetKeyId() ? key : nullptr; };
}

// Every holder of a version-3 folder, encryption peers included, meets the
// others on kind 4; read-write and read-only holders also on kind 1.
TEST(FolderEncryptionKey, VersionThreeHoldersAgreeOnTheirKeys) {
  const SecretDerivation& d = FindDerivation("D");
  ByteVector readOnlyKey = d.shareKey;
  readOnlyKey.Append(d.contentKey.data(), d.contentKey.size());
  for (const char* name : {"D", "E", "F"}) {
    SCOPED_TRACE(name);
    const std::shared_ptr<FolderKey> key = KeyOfDerivation(name);
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(FolderEncryptionKey(key, 4).GetSecretBytes(), d.shareKey);
    if (std::string(name) != "F") {
      EXPECT_EQ(FolderEncryptionKey(key, 1).GetSecretBytes(), readOnlyKey);
    }
    EXPECT_EQ(FolderEncryptionKey(key, 1).GetKeyBytes(), d.shareId);
  }
  // An encryption peer's key always takes kind 4, whatever was asked.
  const std::shared_ptr<FolderEncryptionKey> key =
      FolderEncryptionKey::Create(d.shareId, 0, RegistryOf(KeyOfDerivation("F")));
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(key->GetKind(), 4);
  EXPECT_EQ(key->GetSecretBytes(), d.shareKey);
}

TEST(FolderEncryptionKey, KindRule) {
  const auto managed = std::make_shared<ManagedKeyDouble>(FromHex("00112233"));
  const struct {
    std::shared_ptr<FolderKey> key;
    int32_t requested;
    int32_t kind;
  } cases[] = {
      {KeyOfDerivation("A"), 0, 1},
      {KeyOfDerivation("A"), 4, 4},
      {KeyOfDerivation("A"), 7, 1},
      {KeyOfDerivation("D"), 0, 1},
      {KeyOfDerivation("D"), 4, 4},
      {KeyOfDerivation("F"), 0, 4},
      {KeyOfDerivation("F"), 1, 4},
      {KeyOfDerivation("v1"), 0, 1},
      {KeyOfDerivation("G"), 4, 4},
      {managed, 0, 1},
      {managed, 4, 4},
      {managed, 7, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key->ToString() + " " + std::to_string(c.requested));
    const std::shared_ptr<FolderEncryptionKey> key =
        FolderEncryptionKey::Create(c.key->GetKeyId(), c.requested, RegistryOf(c.key));
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(key->GetKind(), c.kind);
    EXPECT_EQ(key->GetFolderKey(), c.key);
    EXPECT_EQ(key->HasType4Secret(), c.key->IsEncryptedReplica());

    FolderEncryptionKey outgoing(c.key, 0);
    EXPECT_EQ(outgoing.GetKind(), 0);
    outgoing.SetKind(c.requested);
    EXPECT_EQ(outgoing.GetKind(), c.kind);
  }
}

TEST(FolderEncryptionKey, UnknownSharesGiveNoKey) {
  const SecretDerivation& a = FindDerivation("A");
  ByteVector asked;
  const FolderKeyLookup empty = [&asked](const ByteVector& shareId) {
    asked = shareId;
    return std::shared_ptr<FolderKey>();
  };
  EXPECT_EQ(FolderEncryptionKey::Create(a.shareId, 4, empty), nullptr);
  EXPECT_EQ(asked, a.shareId);
  EXPECT_EQ(FolderEncryptionKey::Create(FindDerivation("G").shareId, 0, RegistryOf(KeyOfDerivation("A"))),
            nullptr);
}

TEST(FolderEncryptionKey, WithoutAFolderKey) {
  const FolderEncryptionKey key;
  EXPECT_EQ(key.GetKind(), 0);
  EXPECT_EQ(key.GetFolderKey(), nullptr);
  EXPECT_EQ(key.GetLogId(), "undefined");
  EXPECT_TRUE(key.GetSecretBytes().empty());
  EXPECT_TRUE(key.GetKeyBytes().empty());
  EXPECT_FALSE(key.HasType4Secret());
}

TEST(FolderEncryptionKey, LogIdIsTheShareIdsLastTwoBytes) {
  for (const char* name : {"A", "F", "G", "v1"}) {
    SCOPED_TRACE(name);
    const SecretDerivation& row = FindDerivation(name);
    const std::string hex = ByteVector(row.shareId.end() - 2, row.shareId.end()).ToString();
    EXPECT_EQ(FolderEncryptionKey(KeyOfDerivation(name), 1).GetLogId(), hex);
  }
  const FolderEncryptionKey managed(std::make_shared<ManagedKeyDouble>(FromHex("00112233")), 1);
  EXPECT_EQ(managed.GetLogId(), "2233");
  EXPECT_EQ(managed.GetKeyBytes(), FromHex("00112233"));
  EXPECT_TRUE(managed.GetSecretBytes().empty());
}

// Nothing is cached: a replaced folder key answers at once.
TEST(FolderEncryptionKey, AnswersForTheFolderKeyItHoldsNow) {
  const std::shared_ptr<FolderKey> first = KeyOfDerivation("A");
  const std::shared_ptr<FolderKey> second = KeyOfDerivation("G");
  FolderEncryptionKey key(first, 1);
  key.SetFolderKey(key.GetFolderKey());
  EXPECT_EQ(key.GetFolderKey(), first);
  EXPECT_EQ(key.GetKeyBytes(), FindDerivation("A").shareId);

  key.SetFolderKey(second);
  EXPECT_EQ(key.GetFolderKey(), second);
  EXPECT_EQ(key.GetKeyBytes(), FindDerivation("G").shareId);
  EXPECT_EQ(key.GetSecretBytes(), FindDerivation("G").shareKey);
  EXPECT_EQ(key.GetLogId(), FolderEncryptionKey(second, 1).GetLogId());
}

}  // namespace

}  // namespace zuza
