#include "identity/folder_acl.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "codec/benc_list.h"
#include "crypto/hash.h"
#include "crypto/test_hex.h"
#include "identity/acl_test_entries.h"
#include "identity/acl_test_folder.h"
#include "identity/managed_key_double.h"
#include "support/capture_log.h"
#include "support/scoped_log_mask.h"

namespace zuza {

namespace {

class CountingACLListener final : public FolderACLListener {
 public:
  void OnACLChanged() override { ++changes; }
  void OnACLUsersChanged(const ACLUserIds&) override {}

  int changes = 0;
};

std::shared_ptr<AuthorityACLEntry> RootAuthority() {
  return AuthorityEntry(TestRootCertificate());
}

// The same write grant read back with another time (its signature no
// longer covers it; the grant's time is all these tests read).
std::shared_ptr<WriteACLEntry> WithTime(const WriteACLEntry& entry, int64_t time) {
  BencodedDict dict;
  entry.Serialize(dict, true);
  // A dictionary keeps a value it holds: replacing takes a removal.
  dict.GetDict("main")->Remove("time");
  dict.GetDict("main")->SetInt64("time", time);
  return std::make_shared<WriteACLEntry>(dict, true);
}

// SHA-1 over the entries' hashes in bytewise id order, worked out apart
// from the list (std::string orders its bytes as unsigned).
ByteVector ExpectedListHash(const std::vector<std::shared_ptr<BaseACLEntry>>& entries) {
  std::map<std::string, ByteVector> by_id;
  for (const auto& entry : entries) {
    const ByteVector id = entry->GetId();
    by_id[std::string(id.begin(), id.end())] = entry->GetHash();
  }
  std::unique_ptr<BaseHash> sha1 = CreateSha1Hash();
  for (const auto& [id, hash] : by_id) sha1->Update(hash);
  return sha1->Final();
}

std::vector<std::shared_ptr<BaseACLEntry>> StoredEntries(const FolderACL& acl) {
  std::vector<std::shared_ptr<BaseACLEntry>> entries;
  for (const auto& [id, entry] : acl.GetStore().entries()) entries.push_back(entry);
  return entries;
}

TEST(ACLIdOrder, ComparesBytesUnsignedAndPutsAPrefixFirst) {
  struct Case {
    const char* a;
    const char* b;
    bool a_first;
  };
  const Case cases[] = {
      {"01", "02", true},       {"02", "01", false},       {"7f", "80", true}, {"80ff", "81", true},
      {"0102", "010203", true}, {"010203", "0102", false}, {"", "00", true},   {"0102", "0102", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " < " + c.b);
    EXPECT_EQ(ACLIdOrder()(FromHex(c.a), FromHex(c.b)), c.a_first);
  }
}

TEST(FolderACL, AnEmptyListSavesNoEntriesAndHashesNothing) {
  FolderACL acl(TestRootCertificate());
  BencodedDict saved;
  EXPECT_TRUE(acl.Save(saved));
  ASSERT_NE(saved.GetListConst("entries"), nullptr);
  EXPECT_EQ(saved.GetListConst("entries")->Size(), 0u);
  EXPECT_TRUE(saved.GetBytes("hash").empty());

  acl.UpdateHash();
  EXPECT_EQ(acl.GetHash(), FromHex("da39a3ee5e6b4b0d3255bfef95601890afd80709"));
}

TEST(FolderACL, TheHashFollowsKeyOrderWhateverTheInsertionOrder) {
  const std::vector<std::shared_ptr<BaseACLEntry>> entries = {RootAuthority(), AccessEntry(0), WriteEntry(0),
                                                              AccessEntry(1)};
  std::vector<std::shared_ptr<BaseACLEntry>> reversed;
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) reversed.push_back((*it)->Clone());

  std::shared_ptr<FolderACL> forward = ListOf(entries);
  std::shared_ptr<FolderACL> backward = ListOf(reversed);
  EXPECT_EQ(forward->GetHash(), ExpectedListHash(entries));
  EXPECT_EQ(backward->GetHash(), forward->GetHash());

  BencodedDict saved;
  forward->Save(saved);
  EXPECT_EQ(saved.GetBytes("hash"), forward->GetHash());
  const BencodedList& saved_entries = *saved.GetListConst("entries");
  ASSERT_EQ(saved_entries.Size(), entries.size());
  size_t index = 0;
  for (const auto& [id, entry] : forward->GetStore().entries()) {
    EXPECT_EQ(saved_entries.GetDictConst(index++)->GetBytes("hash"), entry->GetHash());
  }
}

TEST(FolderACL, AStateChangeOfAnEntryChangesTheHashAndNotifiesOnce) {
  BencodedDict saved;
  ListOf({RootAuthority(), AccessEntry(0), WriteEntry(0)})->Save(saved);
  CountingACLListener listener;
  std::shared_ptr<FolderACL> acl = FolderACL::FolderACLFromDict(TestRootCertificate(), saved, &listener);
  ASSERT_EQ(acl->GetStore().entries().size(), 3u);
  EXPECT_EQ(listener.changes, 0);

  const ByteVector before = acl->GetHash();
  std::shared_ptr<AccessACLEntry> access = acl->FindAccessEntry(TestIdentity(0)->GetId());
  ASSERT_NE(access, nullptr);
  access->SetState(ACLEntryState::kRevoked, TestRootSigner(), 0);
  EXPECT_EQ(listener.changes, 1);
  EXPECT_NE(acl->GetHash(), before);
  EXPECT_EQ(acl->GetHash(), ExpectedListHash(StoredEntries(*acl)));

  access->SetState(ACLEntryState::kRevoked, TestRootSigner(), 0);
  EXPECT_EQ(listener.changes, 1);
}

TEST(FolderACL, ALoadedListRecomputesItsHashAndDropsWhatDoesNotRead) {
  BencodedDict original;
  ListOf({RootAuthority(), AccessEntry(0), WriteEntry(0)})->Save(original);
  struct Case {
    const char* name;
    std::function<void(BencodedDict& saved)> change;
    size_t entries;
    int notifications;
    const char* line;  // a failure line expected, or null
  };
  const Case cases[] = {
      {"every entry reads, the saved hash is wrong",
       [](BencodedDict& saved) {
         saved.Remove("hash");
         saved.SetBytes("hash", FromHex("0102030405060708090a0b0c0d0e0f1011121314"));
       },
       3, 0, nullptr},
      {"an element that is no dictionary is skipped",
       [](BencodedDict& saved) { saved.GetList("entries")->AppendInt(7); }, 3, 0, nullptr},
      {"an entry without its saved hash",
       [](BencodedDict& saved) { saved.GetList("entries")->GetDict(1)->Remove("hash"); }, 2, 1,
       "ACL[]: BuildEntry failed - entry not valid"},
      {"an entry of an unknown type",
       [](BencodedDict& saved) {
         BencodedDict& main = *saved.GetList("entries")->GetDict(2)->GetDict("main");
         main.Remove("type");
         main.SetInt("type", 9);
       },
       2, 1, "ACL[]: BuildEntry failed - invalid type"},
      {"an entry without a main part",
       [](BencodedDict& saved) { saved.GetList("entries")->GetDict(0)->Remove("main"); }, 2, 1, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BencodedDict saved = original;
    c.change(saved);
    ScopedLogMask mask(kACLLogCategory);
    CaptureLog log;
    CountingACLListener listener;
    std::shared_ptr<FolderACL> acl = FolderACL::FolderACLFromDict(TestRootCertificate(), saved, &listener);
    EXPECT_EQ(acl->GetStore().entries().size(), c.entries);
    EXPECT_EQ(listener.changes, c.notifications);
    EXPECT_EQ(acl->GetHash(), ExpectedListHash(StoredEntries(*acl)));
    if (c.line) {
      EXPECT_TRUE(log.Contains(c.line));
    } else {
      EXPECT_TRUE(log.Lines().empty());
    }
  }
}

TEST(FolderACL, ASavedFormWithoutEntriesGivesAnEmptyList) {
  BencodedDict saved;
  saved.SetBytes("hash", FromHex("0102030405060708090a0b0c0d0e0f1011121314"));
  CountingACLListener listener;
  std::shared_ptr<FolderACL> acl = FolderACL::FolderACLFromDict(TestRootCertificate(), saved, &listener);
  EXPECT_TRUE(acl->GetStore().entries().empty());
  EXPECT_TRUE(acl->GetHash().empty());
  EXPECT_EQ(listener.changes, 0);
}

TEST(FolderACL, SetNameNamesTheLinesOfTheListAndItsEntries) {
  std::shared_ptr<FolderACL> acl = ListOf({AccessEntry(0)});
  acl->SetName("photos");
  ScopedLogMask mask(kACLLogCategory);
  CaptureLog log;
  acl->Dump();
  const ByteVector id = TestIdentity(0)->GetId();
  EXPECT_TRUE(log.Contains("ACL[photos]: Dumping all entries:"));
  EXPECT_TRUE(log.Contains("ACL[photos]: entry: " + id.ToString()));
}

TEST(FolderACL, FindersAnswerByKindStateAndKeyOrder) {
  std::shared_ptr<AuthorityACLEntry> root = RootAuthority();
  std::shared_ptr<AccessACLEntry> alice = AccessEntry(0);
  std::shared_ptr<WriteACLEntry> first = WriteEntry(1);
  std::shared_ptr<WriteACLEntry> second = WriteEntry(1);
  if (ACLIdOrder()(second->GetId(), first->GetId())) std::swap(first, second);
  std::shared_ptr<FolderACL> acl = ListOf({root, alice, first, second});

  EXPECT_EQ(acl->Find(alice->GetId()), alice);
  EXPECT_EQ(acl->FindAccessEntry(alice->GetId()), alice);
  EXPECT_EQ(acl->FindAccessEntry(root->GetId()), nullptr);
  EXPECT_EQ(acl->FindAuthorityEntry(root->GetId()), root);
  EXPECT_EQ(acl->FindAuthorityEntry(alice->GetId()), nullptr);
  EXPECT_EQ(acl->FindActiveAuthorityByCN(TestRootCertificate()->GetSubjectCommonName()), root);

  // Equal times (both 0): the first in key order is the newest.
  EXPECT_EQ(acl->FindNewestEntryForUser(TestIdentity(1)->GetId()), first);
  EXPECT_EQ(acl->FindNewestEntryForUser(TestIdentity(0)->GetId()), alice);
  EXPECT_EQ(acl->FindActiveWriteEntry(TestIdentity(1)->GetId()), first);
  EXPECT_EQ(acl->FindActiveWriteEntry(TestIdentity(0)->GetId()), nullptr);

  EXPECT_TRUE(acl->RevokeWriteEntry(*root, *first, EventCounter(), kGrantTime + 5));
  EXPECT_EQ(acl->FindActiveWriteEntry(TestIdentity(1)->GetId()), second);
  EXPECT_EQ(acl->FindNewestEntryForUser(TestIdentity(1)->GetId()), first);

  EXPECT_TRUE(acl->RevokeAuthorityEntry(*root, *root, EventCounter(), 0));
  EXPECT_EQ(acl->FindActiveAuthorityByCN(TestRootCertificate()->GetSubjectCommonName()), nullptr);
  EXPECT_EQ(acl->FindAuthorityEntry(root->GetId()), root);
}

TEST(FolderACL, AccessAnswersFollowTheAccessEntryState) {
  std::shared_ptr<AccessACLEntry> alice = AccessEntry(0);
  std::shared_ptr<FolderACL> acl = ListOf({RootAuthority(), alice, WriteEntry(1)});
  const std::shared_ptr<X509VavoCertificate> alice_certificate =
      IssueTestAccessCertificate(TestRootCertificate(), *TestIdentity(0));
  const std::shared_ptr<X509VavoCertificate> bob_certificate =
      IssueTestAccessCertificate(TestRootCertificate(), *TestIdentity(1));
  const ByteVector alice_id = TestIdentity(0)->GetId();
  const ByteVector bob_id = TestIdentity(1)->GetId();

  EXPECT_TRUE(acl->IsAccessGranted(alice_id));
  EXPECT_FALSE(acl->IsAccessRevoked(alice_id));
  EXPECT_TRUE(acl->IsCertificateNotRevoked(*alice_certificate));
  // Bob holds only a write entry: no access entry is no revocation.
  EXPECT_FALSE(acl->IsAccessGranted(bob_id));
  EXPECT_FALSE(acl->IsAccessRevoked(bob_id));
  EXPECT_TRUE(acl->IsCertificateNotRevoked(*bob_certificate));
  EXPECT_TRUE(acl->IsCertificateNotRevoked(*TestRootCertificate()));

  alice->SetState(ACLEntryState::kRevoked, TestRootSigner(), 0);
  EXPECT_FALSE(acl->IsAccessGranted(alice_id));
  EXPECT_TRUE(acl->IsAccessRevoked(alice_id));
  EXPECT_FALSE(acl->IsCertificateNotRevoked(*alice_certificate));
}

TEST(FolderACL, EntriesLeftOrReplacedByAListNoLongerReportToIt) {
  CountingACLListener listener;
  std::shared_ptr<FolderACL> acl =
      FolderACL::FolderACLFromDict(TestRootCertificate(), BencodedDict(), &listener);
  std::shared_ptr<AccessACLEntry> replaced = AccessEntry(0);
  acl->AddEntry(replaced);
  std::shared_ptr<BaseACLEntry> replacement = replaced->Clone();
  acl->AddEntry(replacement);
  EXPECT_EQ(acl->Find(replaced->GetId()), replacement);
  EXPECT_EQ(replaced->GetACL(), nullptr);
  EXPECT_EQ(replacement->GetACL(), acl.get());

  const int changes = listener.changes;
  const ByteVector hash = acl->GetHash();
  replaced->SetState(ACLEntryState::kRevoked, TestRootSigner(), 0);
  EXPECT_EQ(listener.changes, changes);
  EXPECT_EQ(acl->GetHash(), hash);

  acl.reset();
  EXPECT_EQ(replacement->GetACL(), nullptr);
  replacement->SetState(ACLEntryState::kRevoked, TestRootSigner(), 0);
  EXPECT_EQ(replacement->GetState(), ACLEntryState::kRevoked);
}

TEST(FolderACL, RevokingAWriteGrantKeepsTheVersionsWrittenUnderIt) {
  std::shared_ptr<AuthorityACLEntry> root = RootAuthority();
  std::shared_ptr<WriteACLEntry> grant = WithTime(*WriteEntry(0), kGrantTime);
  std::shared_ptr<FolderACL> acl = ListOf({root, grant});
  const ManagedKeyDouble key(FromHex("01"), {}, PeerID::FromBytes(TestCertificateId(0x21)));
  auto files = std::make_shared<ACLFileEntriesList>();
  acl->SetFilesController(files, key);
  EXPECT_EQ(acl->GetOwnerId(), key.GetPeerId());

  struct File {
    int writer;
    int64_t time;
    bool kept;
  };
  const File written[] = {{0, kGrantTime, true},
                          {0, kGrantTime + 60, true},
                          {0, kGrantTime - 1, false},
                          {1, kGrantTime + 60, false}};
  std::vector<ByteVector> expected;
  uint8_t mark = 1;
  for (const File& f : written) {
    FileEntryDouble file;
    const ByteVector& user = TestIdentity(f.writer)->GetId();
    std::copy(user.begin(), user.end(), file.user.begin());
    file.time = f.time;
    file.sig.fill(mark++);
    if (f.kept) expected.emplace_back(file.sig.data(), file.sig.size());
    files->files.push_back(file);
  }

  EXPECT_TRUE(acl->RevokeWriteEntry(*root, *grant, EventCounter(), kGrantTime + 100));
  EXPECT_EQ(grant->GetState(), ACLEntryState::kRevoked);
  EXPECT_EQ(grant->GetTime(), kGrantTime + 100);
  EXPECT_EQ(grant->GetOwner(), key.GetPeerId());
  EXPECT_EQ(grant->GetValidSignatures(), expected);
  EXPECT_EQ(acl->GetHash(), ExpectedListHash({root, grant}));

  // Revoked already: nothing changes.
  EXPECT_FALSE(acl->RevokeWriteEntry(*root, *grant, EventCounter(), 0));
  EXPECT_EQ(grant->GetValidSignatures(), expected);
}

TEST(FolderACL, RevokingAWriteGrantWithoutTheFilesKeepsNoVersion) {
  std::shared_ptr<AuthorityACLEntry> root = RootAuthority();
  std::shared_ptr<WriteACLEntry> grant = WriteEntry(0);
  std::shared_ptr<FolderACL> acl = ListOf({root, grant});
  const ManagedKeyDouble key(FromHex("01"));
  auto files = std::make_shared<ACLFileEntriesList>();
  files->files.emplace_back();
  std::copy(TestIdentity(0)->GetId().begin(), TestIdentity(0)->GetId().end(),
            files->files.back().user.begin());
  acl->SetFilesController(files, key);
  files.reset();

  EXPECT_TRUE(acl->RevokeWriteEntry(*root, *grant, EventCounter(), 0));
  EXPECT_EQ(grant->GetState(), ACLEntryState::kRevoked);
  EXPECT_TRUE(grant->GetValidSignatures().empty());
}

TEST(FolderACL, OnlyAnActiveAuthorityRevokes) {
  std::shared_ptr<AuthorityACLEntry> root = RootAuthority();
  std::shared_ptr<AuthorityACLEntry> other = std::make_shared<AuthorityACLEntry>(
      IssueTestAuthority(TestRootCertificate(), 0x10), TestRootSigner(), 0);
  std::shared_ptr<WriteACLEntry> grant = WriteEntry(0);
  std::shared_ptr<FolderACL> acl = ListOf({root, other, grant});
  EXPECT_TRUE(acl->RevokeAuthorityEntry(*root, *other, EventCounter(), 0));
  const ByteVector hash = grant->GetHash();

  EXPECT_FALSE(acl->RevokeWriteEntry(*other, *grant, EventCounter(), 0));
  EXPECT_EQ(grant->GetState(), ACLEntryState::kActive);
  EXPECT_EQ(grant->GetHash(), hash);
  EXPECT_FALSE(acl->RevokeAuthorityEntry(*other, *root, EventCounter(), 0));
  EXPECT_EQ(root->GetState(), ACLEntryState::kActive);
}

TEST(FolderACL, RevokingAnAuthorityKeepsTheSignaturesOfWhatItIssued) {
  std::shared_ptr<AuthorityACLEntry> root = RootAuthority();
  const std::shared_ptr<X509VavoCertificate> authority_certificate =
      IssueTestAuthority(TestRootCertificate(), 0x10);
  std::shared_ptr<AuthorityACLEntry> authority =
      std::make_shared<AuthorityACLEntry>(authority_certificate, TestRootSigner(), 0);
  std::shared_ptr<AccessACLEntry> issued_access =
      std::make_shared<AccessACLEntry>(TestIdentity(1), TestSigner(authority_certificate), 0);
  std::shared_ptr<WriteACLEntry> issued_write =
      std::make_shared<WriteACLEntry>(*TestIdentity(1), TestSigner(authority_certificate));
  std::shared_ptr<FolderACL> acl = ListOf({root, authority, issued_access, issued_write, AccessEntry(0)});

  std::vector<ByteVector> expected;
  for (const auto& [id, entry] : acl->GetStore().entries()) {
    if (entry == issued_access || entry == issued_write) expected.push_back(entry->GetSignature());
  }
  EXPECT_TRUE(acl->RevokeAuthorityEntry(*root, *authority, EventCounter(), 0));
  EXPECT_EQ(authority->GetState(), ACLEntryState::kRevoked);
  EXPECT_EQ(authority->GetValidSignatures(), expected);
}

}  // namespace

}  // namespace zuza
