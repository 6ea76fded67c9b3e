#include "identity/managed_folder_key.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "crypto/hash.h"
#include "crypto/test_hex.h"
#include "identity/acl_test_folder.h"
#include "identity/file_entry_double.h"
#include "identity/folder_acl.h"
#include "identity/test_peer_id.h"
#include "platform/clock_cache.h"
#include "support/fake_clock.h"
#include "support/test_now.h"

namespace zuza {

namespace {

ByteVector Der(const X509VavoCertificate& certificate) {
  return certificate.Serialize();
}

std::vector<std::string> Keys(const BencodedDict& dict) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : dict) keys.emplace_back(key);
  return keys;
}

const std::shared_ptr<UserIdentity>& Alice() {
  return TestIdentity(0);
}
const std::shared_ptr<UserIdentity>& Bob() {
  return TestIdentity(1);
}

// A folder's root, issuing the access certificates of its members.
struct TestFolder {
  std::shared_ptr<X509VavoCertificate> root;

  std::shared_ptr<X509VavoCertificate> AccessFor(const UserIdentity& identity) const {
    return IssueTestAccessCertificate(root, identity);
  }
};

const TestFolder& FolderA() {
  static const TestFolder folder{TestRootCertificate()};
  return folder;
}

// Another folder, with a root of another key.
const TestFolder& FolderB() {
  static const TestFolder folder = [] {
    const TestAuthorityKeys keys = TestKey(2);
    return TestFolder{
        X509VavoCertificate::CreateSelfSigned(keys.private_key, keys.public_key, TestCertificateId(0x81), 1)};
  }();
  return folder;
}

ByteVector Plain(const FileEntryDouble& entry, const FolderKey& key) {
  BencodedDict dict;
  entry.ToDictForKey(dict, false, key);
  return dict.Encode();
}

TEST(ManagedFolderKey, MembersOfOneFolderDeriveTheSameKeyIdFromItsRoot) {
  const TestFolder& folder = FolderA();
  const ManagedFolderKey alice(Alice(), folder.root, folder.AccessFor(*Alice()));
  const ManagedFolderKey bob(Bob(), folder.root, folder.AccessFor(*Bob()));
  const ManagedFolderKey other(Alice(), FolderB().root, FolderB().AccessFor(*Alice()));

  // Keccak-256 of the root's DER form, whatever the member.
  EXPECT_EQ(alice.GetKeyId(), Sha3().Update(Der(*folder.root)).Final());
  EXPECT_EQ(alice.GetKeyId().size(), 32u);
  EXPECT_EQ(bob.GetKeyId(), alice.GetKeyId());
  EXPECT_NE(other.GetKeyId(), alice.GetKeyId());

  // A device reading the saved form derives it too.
  BencodedDict saved;
  ASSERT_TRUE(bob.Save(saved, true));
  const std::shared_ptr<FolderKey> loaded = FolderKey::Load(Bob(), saved);
  ASSERT_NE(loaded, nullptr);
  EXPECT_TRUE(loaded->IsManaged());
  EXPECT_EQ(loaded->GetKeyId(), alice.GetKeyId());
}

TEST(ManagedFolderKey, SavesTheCertificatesAndTheLocalFieldsOnlyForThisDevice) {
  FakeClock clock;
  const TestFolder& folder = FolderA();
  ManagedFolderKey key(Alice(), folder.root, folder.AccessFor(*Alice()));
  key.SetPeerId(PeerID::FromBytes(FromHex(kPeerIdHex)));
  key.SetForceReadOnly(true);
  FileEntryDouble entry;
  CachedWallClockSeconds = 1700000123;
  ASSERT_TRUE(key.SignEntry(entry, false));

  BencodedDict shared;
  ASSERT_TRUE(key.Save(shared, true));
  EXPECT_EQ(Keys(shared), (std::vector<std::string>{"access_cert", "root_cert"}));
  EXPECT_EQ(shared.GetBytes("access_cert"), Der(*key.GetAccessCertificate()));
  EXPECT_EQ(shared.GetBytes("root_cert"), Der(*folder.root));

  BencodedDict full;
  ASSERT_TRUE(key.Save(full, false));
  EXPECT_EQ(Keys(full),
            (std::vector<std::string>{"access_cert", "force_ro", "peerid", "root_cert", "sign_time"}));
  EXPECT_TRUE(full.GetBool("force_ro"));
  EXPECT_EQ(full.GetInt64("sign_time"), 1700000123);

  const std::shared_ptr<FolderKey> loaded = FolderKey::Load(Alice(), full);
  ASSERT_NE(loaded, nullptr);
  ASSERT_TRUE(loaded->IsManaged());
  const auto& managed = static_cast<const ManagedFolderKey&>(*loaded);
  EXPECT_TRUE(managed.IsValid());
  EXPECT_TRUE(managed.IsForceReadOnly());
  EXPECT_EQ(managed.GetSignTime(), 1700000123);
  EXPECT_EQ(managed.GetPeerId().ToByteVector(), FromHex(kPeerIdHex));
  EXPECT_EQ(managed.GetKeyId(), key.GetKeyId());
  // The access certificate opens with the identity's access key.
  EXPECT_EQ(managed.GetAccessCertificate()->GetPrivateKey(), Alice()->GetAccessPrivateKey());
  BencodedDict again;
  ASSERT_TRUE(managed.Save(again, false));
  EXPECT_EQ(again.Encode(), full.Encode());
}

TEST(ManagedFolderKey, AKeyWithoutACertificateSavesNothing) {
  const TestFolder& folder = FolderA();
  const ManagedFolderKey cases[] = {
      {Alice(), folder.root, nullptr},
      {Alice(), nullptr, folder.AccessFor(*Alice())},
      {Alice(), std::make_shared<X509VavoCertificate>(), folder.AccessFor(*Alice())},
  };
  for (const ManagedFolderKey& key : cases) {
    BencodedDict dict;
    EXPECT_FALSE(key.Save(dict, false));
    EXPECT_EQ(dict.Size(), 0u);
    EXPECT_FALSE(key.IsValid());
  }
}

// A saved form that does not open under the identity gives no key at all,
// as it has no "secret" to fall back on.
TEST(ManagedFolderKey, ASavedFormOpensOnlyUnderItsOwnIdentityWithItsPrivateKeys) {
  const TestFolder& folder = FolderA();
  BencodedDict saved;
  ASSERT_TRUE(ManagedFolderKey(Alice(), folder.root, folder.AccessFor(*Alice())).Save(saved, false));
  BencodedDict public_record;
  ASSERT_TRUE(Alice()->ToPublicDict(&public_record));
  BencodedDict garbage_root = saved;
  garbage_root.Remove("root_cert");
  garbage_root.SetBytes("root_cert", ByteVector{0x30, 0x03, 0x02, 0x01, 0x00});

  struct Case {
    const char* name;
    std::shared_ptr<UserIdentity> identity;
    const BencodedDict* dict;
  };
  const Case cases[] = {
      {"no identity", nullptr, &saved},
      {"another user", Bob(), &saved},
      {"only the public keys", UserIdentity::FromDict(public_record), &saved},
      {"a root that does not decode", Alice(), &garbage_root},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(ManagedFolderKey(c.identity, *c.dict).IsValid());
    EXPECT_EQ(FolderKey::Load(c.identity, *c.dict), nullptr);
  }
  EXPECT_NE(FolderKey::Load(Alice(), saved), nullptr);
}

TEST(ManagedFolderKey, ARootWithoutAnAccessCertificateLoadsNeither) {
  BencodedDict saved;
  ASSERT_TRUE(ManagedFolderKey(Alice(), FolderA().root, FolderA().AccessFor(*Alice())).Save(saved, false));
  saved.Remove("sign_time");
  saved.SetInt64("sign_time", 99);
  saved.Remove("force_ro");
  saved.SetBool("force_ro", true);
  saved.Remove("access_cert");
  saved.SetBytes("access_cert", ByteVector());

  const ManagedFolderKey key(Alice(), saved);
  EXPECT_EQ(key.GetAccessCertificate(), nullptr);
  EXPECT_EQ(key.GetRootCertificate(), nullptr);
  EXPECT_EQ(key.GetSignTime(), 0);
  EXPECT_FALSE(key.IsForceReadOnly());
  EXPECT_TRUE(key.GetKeyId().empty());
  EXPECT_EQ(FolderKey::Load(Alice(), saved), nullptr);
}

TEST(ManagedFolderKey, SignsThePlainDictionaryWithTheIdentityFileKey) {
  FakeClock clock;
  CachedWallClockSeconds = 1700000200;
  ManagedFolderKey key(Alice(), FolderA().root, FolderA().AccessFor(*Alice()));
  FileEntryDouble entry;
  ASSERT_TRUE(key.SignEntry(entry, true));
  EXPECT_EQ(entry.otime, 101);
  EXPECT_TRUE(entry.changed);
  EXPECT_EQ(key.GetSignTime(), 1700000200);
  EXPECT_TRUE(Alice()->GetFilePublicKey()->Verify(Plain(entry, key), entry.sig));
  EXPECT_FALSE(Bob()->GetFilePublicKey()->Verify(Plain(entry, key), entry.sig));

  // Without an identity nothing is signed.
  ManagedFolderKey anonymous(nullptr, FolderA().root, FolderA().AccessFor(*Alice()));
  FileEntryDouble unsigned_entry;
  EXPECT_FALSE(anonymous.SignEntry(unsigned_entry, false));
  EXPECT_EQ(unsigned_entry.sig, (std::array<uint8_t, 64>{}));
  EXPECT_FALSE(unsigned_entry.changed);
  EXPECT_EQ(anonymous.GetSignTime(), 0);
}

TEST(ManagedFolderKey, HandsOutANewSha1DigestForEveryUse) {
  const ManagedFolderKey key(Alice(), FolderA().root, FolderA().AccessFor(*Alice()));
  const HashProvider& provider = key.GetHashProvider();
  using Factory = std::unique_ptr<BaseHash> (HashProvider::*)() const;
  for (Factory factory :
       {&HashProvider::NewTreeHasher, &HashProvider::NewHavePiecesHasher, &HashProvider::NewPieceHasher,
        &HashProvider::NewMetadataHasher, &HashProvider::NewInfoHasher, &HashProvider::NewKeyHasher,
        &HashProvider::NewSha1Hasher}) {
    std::unique_ptr<BaseHash> first = (provider.*factory)();
    std::unique_ptr<BaseHash> second = (provider.*factory)();
    ASSERT_NE(first.get(), second.get());
    EXPECT_EQ(first->Update("abc", 3).Final(), FromHex("a9993e364706816aba3e25717850c26c9cd0d89d"));
  }
}

TEST(ManagedFolderKey, EntriesMadeHereCarryTheIdentityId) {
  const ManagedFolderKey key(Alice(), FolderA().root, FolderA().AccessFor(*Alice()));
  EXPECT_EQ(key.GetUserKey(), Alice()->GetId());
  EXPECT_EQ(key.GetSecret(), nullptr);
  EXPECT_FALSE(key.HasEncryptionKey() || key.IsEncrypted() || key.IsEncryptedReplica());
  // Without an identity, the user field stays zero rather than short.
  EXPECT_EQ(ManagedFolderKey(nullptr, FolderA().root, nullptr).GetUserKey(), ByteVector(32, 0));
}

// A user's own authority certificate: named after the user, for the
// identity's authority key, issued by the root.
std::shared_ptr<X509VavoCertificate> AuthorityFor(const UserIdentity& identity) {
  static std::atomic<uint64_t> serial{500};
  return X509VavoCertificate::CreateSigned(FolderA().root, identity.GetAuthorityPublicKey(), identity.GetId(),
                                           true, serial++);
}

ACLSigner FolderASigner() {
  return TestSigner(FolderA().root);
}

std::shared_ptr<WriteACLEntry> WriteGrant(const UserIdentity& identity) {
  return std::make_shared<WriteACLEntry>(identity, FolderASigner());
}

std::shared_ptr<ManagedFolderKey> ManagedKeyOf(const std::shared_ptr<UserIdentity>& identity,
                                               const std::shared_ptr<FolderACL>& acl) {
  auto key = std::make_shared<ManagedFolderKey>(identity, FolderA().root, FolderA().AccessFor(*Alice()));
  key->SetACL(acl);
  return key;
}

TEST(ManagedFolderKey, WritesOnlyUnderItsUserActiveWriteGrant) {
  FakeClock clock;
  CachedWallClockSeconds = kNow;
  enum class Grant { kNone, kAlice, kBob, kAliceRevoked };
  struct Case {
    const char* name;
    Grant grant;
    bool with_list = true;
    bool with_identity = true;
    bool force_read_only = false;
    bool can_write;
  };
  const Case cases[] = {
      {.name = "active grant", .grant = Grant::kAlice, .can_write = true},
      {.name = "no list", .grant = Grant::kNone, .with_list = false, .can_write = false},
      {.name = "no grant", .grant = Grant::kNone, .can_write = false},
      {.name = "another user's grant", .grant = Grant::kBob, .can_write = false},
      {.name = "revoked grant", .grant = Grant::kAliceRevoked, .can_write = false},
      {.name = "forced read-only", .grant = Grant::kAlice, .force_read_only = true, .can_write = false},
      {.name = "no identity", .grant = Grant::kAlice, .with_identity = false, .can_write = false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto acl = std::make_shared<FolderACL>(FolderA().root);
    std::shared_ptr<WriteACLEntry> grant;
    if (c.grant != Grant::kNone) grant = WriteGrant(c.grant == Grant::kBob ? *Bob() : *Alice());
    if (c.grant == Grant::kAliceRevoked) {
      ASSERT_TRUE(grant->Revoke(FolderASigner(), {}, kNow - 5));
    }
    if (grant) acl->AddEntry(grant);
    const std::shared_ptr<ManagedFolderKey> key =
        ManagedKeyOf(c.with_identity ? Alice() : nullptr, c.with_list ? acl : nullptr);
    key->SetForceReadOnly(c.force_read_only);
    EXPECT_EQ(key->CanWrite(), c.can_write);
    EXPECT_EQ(key->IsReadWrite(), c.can_write);
    EXPECT_EQ(key->GetOwnACLEntry() != nullptr, c.grant == Grant::kAlice && c.with_list && c.with_identity);
  }
}

TEST(ManagedFolderKey, AWriteGrantDatedInTheFutureTakesEffectAtItsTime) {
  FakeClock clock;
  CachedWallClockSeconds = kNow;
  auto acl = std::make_shared<FolderACL>(FolderA().root);
  std::shared_ptr<WriteACLEntry> grant = WriteGrant(*Alice());
  // Granted again from a later date.
  grant->SetState(ACLEntryState::kRevoked, FolderASigner(), kNow - 10);
  grant->SetState(ACLEntryState::kActive, FolderASigner(), kNow + 60);
  acl->AddEntry(grant);
  const std::shared_ptr<ManagedFolderKey> key = ManagedKeyOf(Alice(), acl);
  EXPECT_FALSE(key->CanWrite());
  CachedWallClockSeconds = kNow + 59;
  EXPECT_FALSE(key->CanWrite());
  CachedWallClockSeconds = kNow + 60;
  EXPECT_TRUE(key->CanWrite());
}

TEST(ManagedFolderKey, OwnsTheFolderThroughItsUserActiveAuthorityInEffect) {
  FakeClock clock;
  CachedWallClockSeconds = kNow;
  enum class State { kActive, kFuture, kRevoked, kOtherUser };
  struct Case {
    const char* name;
    State state;
    bool owner;
    bool signs;
  };
  const Case cases[] = {
      {"active", State::kActive, true, true},
      {"dated in the future", State::kFuture, false, true},
      {"revoked", State::kRevoked, false, false},
      {"another user's", State::kOtherUser, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto acl = std::make_shared<FolderACL>(FolderA().root);
    auto authority =
        std::make_shared<AuthorityACLEntry>(AuthorityFor(c.state == State::kOtherUser ? *Bob() : *Alice()),
                                            FolderASigner(), c.state == State::kFuture ? kNow + 1 : kNow);
    if (c.state == State::kRevoked) {
      ASSERT_TRUE(authority->Revoke(FolderASigner(), {}, kNow));
    }
    acl->AddEntry(authority);
    const std::shared_ptr<ManagedFolderKey> key = ManagedKeyOf(Alice(), acl);
    EXPECT_EQ(key->IsOwner(), c.owner);

    const std::shared_ptr<X509VavoCertificate> signing = key->GetSigningCertificate();
    ASSERT_EQ(signing != nullptr, c.signs);
    if (!signing) continue;
    // Paired with the identity's authority key, it signs what its entry vouches for.
    EXPECT_EQ(signing, authority->GetCertificate());
    EXPECT_EQ(signing->GetPrivateKey(), Alice()->GetAuthorityPrivateKey());
    const ByteVector message{1, 2, 3};
    EXPECT_TRUE(signing->VerifyMessage(message, signing->Sign(message)));
  }
}

TEST(ManagedFolderKey, FindsItsUserAccessEntryInAnyState) {
  auto acl = std::make_shared<FolderACL>(FolderA().root);
  auto access = std::make_shared<AccessACLEntry>(Alice(), FolderASigner(), kNow);
  acl->AddEntry(access);
  acl->AddEntry(std::make_shared<AccessACLEntry>(Bob(), FolderASigner(), kNow));
  const std::shared_ptr<ManagedFolderKey> key = ManagedKeyOf(Alice(), acl);
  EXPECT_EQ(key->GetOwnAccessEntry(), access);
  access->SetState(ACLEntryState::kRevoked, FolderASigner(), kNow);
  EXPECT_EQ(key->GetOwnAccessEntry(), access);
  EXPECT_EQ(ManagedKeyOf(Alice(), nullptr)->GetOwnAccessEntry(), nullptr);
}

TEST(ManagedFolderKey, VerifiesAVersionThroughItsAccessList) {
  FakeClock clock;
  CachedWallClockSeconds = kNow;
  auto acl = std::make_shared<FolderACL>(FolderA().root);
  acl->AddEntry(std::make_shared<AccessACLEntry>(Alice(), FolderASigner(), kNow));
  acl->AddEntry(WriteGrant(*Alice()));
  const std::shared_ptr<ManagedFolderKey> alice = ManagedKeyOf(Alice(), acl);
  const std::shared_ptr<ManagedFolderKey> bob = ManagedKeyOf(Bob(), acl);

  FileEntryDouble written;
  const ByteVector alice_user = alice->GetUserKey();
  std::copy(alice_user.begin(), alice_user.end(), written.user.begin());
  ASSERT_TRUE(alice->SignEntry(written, true));
  EXPECT_TRUE(alice->VerifyEntrySignature(written));
  EXPECT_TRUE(bob->VerifyEntrySignature(written));
  EXPECT_FALSE(ManagedKeyOf(Alice(), nullptr)->VerifyEntrySignature(written));

  FileEntryDouble changed = written;
  changed.path = "docs/b.txt";
  EXPECT_FALSE(alice->VerifyEntrySignature(changed));

  // Bob holds no access entry: his versions do not count.
  FileEntryDouble by_bob;
  const ByteVector bob_user = bob->GetUserKey();
  std::copy(bob_user.begin(), bob_user.end(), by_bob.user.begin());
  ASSERT_TRUE(bob->SignEntry(by_bob, true));
  EXPECT_FALSE(alice->VerifyEntrySignature(by_bob));
}

TEST(ManagedFolderKey, ACloneHasAnAccessListOfItsOwn) {
  FakeClock clock;
  CachedWallClockSeconds = kNow;
  auto acl = std::make_shared<FolderACL>(FolderA().root);
  acl->AddEntry(std::make_shared<AccessACLEntry>(Alice(), FolderASigner(), kNow));
  acl->AddEntry(WriteGrant(*Alice()));
  const std::shared_ptr<ManagedFolderKey> key = ManagedKeyOf(Alice(), acl);
  key->SetPeerId(PeerID::FromBytes(FromHex(kPeerIdHex)));

  const std::shared_ptr<FolderKey> clone = key->Clone();
  ASSERT_NE(clone, nullptr);
  ASSERT_TRUE(clone->IsManaged());
  EXPECT_TRUE(clone->IsValid());
  EXPECT_TRUE(FolderKey::SameKeyId(*clone, *key));
  EXPECT_EQ(clone->GetPeerId(), key->GetPeerId());
  EXPECT_TRUE(clone->CanWrite());

  const std::shared_ptr<FolderACL> copy = static_cast<const ManagedFolderKey&>(*clone).GetACL();
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy, acl);
  EXPECT_EQ(copy->GetHash(), acl->GetHash());
  const ByteVector before = acl->GetHash();
  copy->AddEntry(std::make_shared<AccessACLEntry>(Bob(), FolderASigner(), kNow));
  EXPECT_EQ(acl->GetHash(), before);
  EXPECT_EQ(acl->FindAccessEntry(Bob()->GetId()), nullptr);

  // A key without a list clones without one; one without an identity does not clone.
  const std::shared_ptr<FolderKey> bare = ManagedKeyOf(Alice(), nullptr)->Clone();
  ASSERT_NE(bare, nullptr);
  EXPECT_EQ(static_cast<const ManagedFolderKey&>(*bare).GetACL(), nullptr);
  EXPECT_EQ(ManagedKeyOf(nullptr, acl)->Clone(), nullptr);
}

TEST(ManagedFolderKey, PresentsTheRootAndTheAuthoritiesAboveItsAccessCertificate) {
  const std::shared_ptr<X509VavoCertificate> intermediate = IssueTestAuthority(FolderA().root, 0x30);
  auto acl = std::make_shared<FolderACL>(FolderA().root);
  auto key = std::make_shared<ManagedFolderKey>(Alice(), FolderA().root,
                                                IssueTestAccessCertificate(intermediate, *Alice()));
  key->SetACL(acl);
  using Chain = std::vector<std::shared_ptr<X509VavoCertificate>>;
  // An issuer the list does not hold cuts the chain short.
  EXPECT_EQ(key->GetCertificateChain(), Chain{FolderA().root});

  auto authority = std::make_shared<AuthorityACLEntry>(intermediate, FolderASigner(), kNow);
  acl->AddEntry(authority);
  EXPECT_EQ(key->GetCertificateChain(), (Chain{FolderA().root, intermediate}));

  auto access = std::make_shared<AccessACLEntry>(Alice(), TestSigner(intermediate), kNow);
  acl->AddEntry(access);
  std::vector<std::shared_ptr<BaseACLEntry>> issuers;
  key->CollectIssuerEntries(access, issuers);
  EXPECT_EQ(issuers, (std::vector<std::shared_ptr<BaseACLEntry>>{access, authority}));

  key->SetACL(nullptr);
  EXPECT_EQ(key->GetCertificateChain(), Chain{FolderA().root});
  issuers.clear();
  key->CollectIssuerEntries(access, issuers);
  EXPECT_TRUE(issuers.empty());
}

// The core thread replaces the list while other threads ask the key; each
// asker keeps the list it got alive until it is done with it. (The sanitizer
// builds see a race or a freed list here.)
TEST(ManagedFolderKey, TheListIsReplacedWhileOtherThreadsAskTheKey) {
  auto granted = std::make_shared<FolderACL>(FolderA().root);
  granted->AddEntry(WriteGrant(*Alice()));
  const std::shared_ptr<ManagedFolderKey> key = ManagedKeyOf(Alice(), granted);
  std::thread asker([&key] {
    for (int round = 0; round < 1000; ++round) key->CanWrite();
  });
  for (int round = 0; round < 300; ++round) {
    key->SetACL(std::make_shared<FolderACL>(FolderA().root));
    key->SetACL(granted);
  }
  asker.join();
  EXPECT_TRUE(key->CanWrite());
}

}  // namespace

}  // namespace zuza
