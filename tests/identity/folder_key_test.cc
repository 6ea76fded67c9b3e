#include "identity/folder_key.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/strfmt.h"
#include "crypto/test_hex.h"
#include "identity/scoped_local_peer_id.h"
#include "identity/secret_derivations.h"
#include "identity/test_peer_id.h"
#include "identity/unmanaged_folder_key.h"
#include "support/capture_log.h"

namespace zuza {

namespace {

struct SavedForm {
  std::string secret;
  ByteVector publicKey;  // "pub_key" when not empty
  ByteVector peerId;     // "peerid" when not empty
  int64_t signTime = 0;
  bool withSignTime = true;
};

BencodedDict Dict(const SavedForm& form) {
  BencodedDict dict;
  dict.SetText("secret", form.secret);
  if (!form.publicKey.empty()) dict.SetBytes("pub_key", form.publicKey);
  if (!form.peerId.empty()) dict.SetBytes("peerid", form.peerId);
  if (form.withSignTime) dict.SetInt64("sign_time", form.signTime);
  return dict;
}

ByteVector SavedKey(const FolderKey& key, bool shared) {
  BencodedDict dict;
  EXPECT_TRUE(key.Save(dict, shared));
  return dict.Encode();
}

std::string LowerHex(const ByteVector& bytes) {
  std::string hex;
  for (uint8_t byte : bytes) hex += FormatString("%02x", byte);
  return hex;
}

TEST(FolderKey, RoundTripsThroughItsSavedForm) {
  const SecretDerivation& a = FindDerivation("A");
  const SecretDerivation& d = FindDerivation("D");
  const SavedForm forms[] = {
      {a.text, {}, FromHex(kPeerIdHex), 1700000000},
      {FindDerivation("B").text, a.publicKey, {}, 0},
      {FindDerivation("F").text + "@host", d.publicKey, FromHex(kPeerIdHex), 42},
      {FindDerivation("E").text, d.publicKey, {}, 7},
      {FindDerivation("H").text, FindDerivation("G").publicKey, {}, 0},
      {FindDerivation("G").text + "@host", {}, {}, 5},
      {FindDerivation("C").text, {}, {}, 0},
      {FindDerivation("v1").text, {}, FromHex(kPeerIdHex), 3},
  };
  for (const SavedForm& form : forms) {
    SCOPED_TRACE(form.secret);
    const std::shared_ptr<FolderKey> key = FolderKey::Load(nullptr, Dict(form));
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(key->GetSignTime(), form.signTime);
    EXPECT_EQ(key->GetPeerId().ToByteVector(), form.peerId.empty() ? ByteVector(20, 0) : form.peerId);
    if (!key->GetSecret()->IsInvite()) {
      EXPECT_EQ(key->GetSecret()->GetPublicKey().empty(), form.publicKey.empty() && !key->CanWrite());
    }
    EXPECT_EQ(SavedKey(*key, false), Dict(form).Encode());

    // What goes to the owner's other devices leaves the device-local fields out.
    SavedForm shared = form;
    shared.peerId.clear();
    shared.withSignTime = false;
    EXPECT_EQ(SavedKey(*key, true), Dict(shared).Encode());
  }
}

TEST(FolderKey, LoadTakesWhatBelongsAndIgnoresTheRest) {
  const SecretDerivation& b = FindDerivation("B");
  const ByteVector peerId = FromHex(kPeerIdHex);
  const struct {
    const char* what;
    SavedForm form;
    ByteVector publicKey;  // the secret's after loading
  } cases[] = {
      {"only the secret", {b.text, {}, {}, 0, false}, {}},
      {"peer id of 19 bytes", {b.text, {}, ByteVector(peerId.begin(), peerId.end() - 1), 0}, {}},
      {"peer id of 21 bytes", {b.text, {}, ByteVector(21, 0x20), 0}, {}},
      {"another folder's public key", {b.text, FindDerivation("G").publicKey, {}, 0}, {}},
      {"a read-write secret keeps its own key",
       {FindDerivation("A").text, FindDerivation("D").publicKey, {}, 0},
       FindDerivation("A").publicKey},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CaptureLog log;
    const std::shared_ptr<FolderKey> key = FolderKey::Load(nullptr, Dict(c.form));
    ASSERT_NE(key, nullptr);
    EXPECT_TRUE(log.Lines().empty());
    EXPECT_FALSE(key->GetPeerId().IsSet());
    EXPECT_EQ(key->GetSignTime(), 0);
    EXPECT_EQ(key->GetSecret()->GetPublicKey(), c.publicKey);
    BencodedDict saved;
    ASSERT_TRUE(key->Save(saved, false));
    EXPECT_EQ(saved.Find("pub_key"), nullptr);
  }
}

TEST(FolderKey, FormsWithoutAValidSecretLoadNothing) {
  BencodedDict managed;
  managed.SetBytes("root_cert", FromHex("3082"));
  managed.SetBytes("access_cert", FromHex("3082"));
  managed.SetBool("force_ro", true);
  BencodedDict invalid;
  invalid.SetText("secret", "not a secret");
  BencodedDict wrongKind;
  wrongKind.SetInt("secret", 5);
  for (const BencodedDict* dict : {&managed, &invalid, &wrongKind}) {
    CaptureLog log;
    EXPECT_EQ(FolderKey::Load(nullptr, *dict), nullptr);
    EXPECT_TRUE(log.Contains("Unable to create secret"));
  }
  CaptureLog log;
  EXPECT_EQ(UnmanagedFolderKey::Create("not a secret"), nullptr);
}

TEST(FolderKey, AnswersForItsSecret) {
  for (const SecretDerivation& row : SecretDerivations()) {
    SCOPED_TRACE(row.name);
    const std::shared_ptr<FolderKey> key = UnmanagedFolderKey::Create(row.text);
    ASSERT_NE(key, nullptr);
    const bool versionOne = row.name.rfind("v1", 0) == 0 || row.name == "R" || row.name == "RONLY";
    EXPECT_TRUE(key->IsValid());
    EXPECT_FALSE(key->IsManaged());
    EXPECT_EQ(key->GetKeyId(), row.shareId);
    EXPECT_EQ(key->GetKeyIdHex(), LowerHex(row.shareId));
    EXPECT_EQ(key->CanWrite(), row.type == "read_write" && !versionOne);
    // A version-1 read-write secret signs nothing, yet grants writing.
    EXPECT_EQ(key->IsReadWrite(), row.type == "read_write");
    EXPECT_EQ(key->HasEncryptionKey(), !row.contentKey.empty());
    EXPECT_EQ(key->IsEncrypted(), !row.encryptionText.empty());
    EXPECT_EQ(key->IsEncryptedReplica(), row.type == "encryption");
    EXPECT_EQ(key->IsPending(), row.type == "invite");
    EXPECT_EQ(&key->GetHashProvider(), key->GetSecret().get());
    EXPECT_EQ(key->GetHashProvider().NewPieceHasher()->DigestSize(),
              row.name == "G" || row.name == "H" ? 32 : 20);
  }
}

TEST(FolderKey, KeysFromOneSecretShareIt) {
  const std::shared_ptr<VavoSecret> secret = VavoSecret::Create(FindDerivation("A").text);
  ASSERT_NE(secret, nullptr);
  const auto key = std::make_shared<UnmanagedFolderKey>(secret);
  EXPECT_EQ(key->GetSecret(), secret);
  ASSERT_TRUE(secret->MakeReadOnly());
  EXPECT_FALSE(key->CanWrite());
  EXPECT_FALSE(key->IsReadWrite());
}

TEST(FolderKey, SecretTextsOfTheSameFolderMatch) {
  const SecretDerivation& d = FindDerivation("D");
  const std::shared_ptr<FolderKey> key = UnmanagedFolderKey::Create(d.text);
  ASSERT_NE(key, nullptr);
  EXPECT_TRUE(key->MatchesSecretText(d.text));
  EXPECT_TRUE(key->MatchesSecretText(d.readOnlyText + "@host"));
  EXPECT_TRUE(key->MatchesSecretText(d.encryptionText));
  EXPECT_FALSE(key->MatchesSecretText(FindDerivation("A").text));
  CaptureLog log;
  EXPECT_FALSE(key->MatchesSecretText("not a secret"));

  const std::shared_ptr<FolderKey> readOnly = UnmanagedFolderKey::Create(d.readOnlyText);
  const std::shared_ptr<FolderKey> other = UnmanagedFolderKey::Create(FindDerivation("G").text);
  ASSERT_NE(readOnly, nullptr);
  ASSERT_NE(other, nullptr);
  EXPECT_TRUE(FolderKey::SameKeyId(*key, *readOnly));
  EXPECT_FALSE(FolderKey::SameKeyId(*key, *other));
}

TEST(FolderKey, LogIdNamesTheShareAndThePeer) {
  const SecretDerivation& g = FindDerivation("G");
  const std::string shareHalf = FormatString("%02X%02X", g.shareId[g.shareId.size() - 2], g.shareId.back());
  const ScopedLocalPeerId local(PeerID::FromBytes(FromHex("20000000000000000000000000000000000012ef")));
  const std::shared_ptr<FolderKey> key = UnmanagedFolderKey::Create(g.text);
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(key->ToString(), shareHalf + ":12EF");
  EXPECT_EQ(FormatString("FC[%O]: ", static_cast<const StringSerializable*>(key.get())),
            "FC[" + shareHalf + ":12EF]: ");

  key->SetPeerId(PeerID::FromBytes(FromHex(kPeerIdHex)));
  EXPECT_EQ(key->ToString(), shareHalf + ":ABCD");

  const StringSerializable& stub = FolderKey::LogStub::Instance();
  EXPECT_EQ(&stub, &FolderKey::LogStub::Instance());
  EXPECT_EQ(FormatString("FC[%O]: ", &stub), "FC[0000:0000]: ");
}

TEST(FolderKey, ClonesHaveTheirOwnSecretAndNoLocalState) {
  const SecretDerivation& b = FindDerivation("B");
  const std::shared_ptr<FolderKey> key =
      FolderKey::Load(nullptr, Dict({b.text + "@host", FindDerivation("A").publicKey, FromHex(kPeerIdHex), 99}));
  ASSERT_NE(key, nullptr);
  const std::shared_ptr<FolderKey> clone = key->Clone();
  ASSERT_NE(clone, nullptr);
  EXPECT_NE(clone->GetSecret(), key->GetSecret());
  EXPECT_EQ(clone->GetSecret()->GetText(), b.text + "@host");
  EXPECT_TRUE(FolderKey::SameKeyId(*clone, *key));
  EXPECT_FALSE(clone->GetPeerId().IsSet());
  EXPECT_EQ(clone->GetSignTime(), 0);
}

}  // namespace

}  // namespace zuza
