#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "crypto/test_hex.h"
#include "identity/acl_entry.h"
#include "identity/acl_test_entries.h"
#include "identity/acl_test_folder.h"
#include "identity/file_entry_double.h"
#include "identity/folder_acl.h"
#include "identity/managed_key_double.h"
#include "support/capture_log.h"
#include "support/scoped_log_mask.h"

namespace zuza {

namespace {

using Entries = std::vector<std::shared_ptr<BaseACLEntry>>;
using Chain = std::vector<std::shared_ptr<X509VavoCertificate>>;

// The entry read back with its main part changed after signing, so that its
// signature no longer verifies.
template <typename Entry>
std::shared_ptr<Entry> Altered(const Entry& entry, int64_t time) {
  BencodedDict dict;
  entry.Serialize(dict, true);
  // A dictionary keeps a value it holds: replacing takes a removal.
  dict.GetDict("main")->Remove("time");
  dict.GetDict("main")->SetInt64("time", time);
  return std::make_shared<Entry>(dict, true);
}

// Another folder's root, which signed none of the test certificates.
const std::shared_ptr<X509VavoCertificate>& OtherRoot() {
  static const std::shared_ptr<X509VavoCertificate> root = X509VavoCertificate::CreateSelfSigned(
      TestKey(1).private_key, TestKey(1).public_key, TestCertificateId(0x90), 4);
  return root;
}

// root -> A -> B, and X issued by B; ids sort X, A, B.
struct IssuerChain {
  std::shared_ptr<X509VavoCertificate> a = IssueTestAuthority(TestRootCertificate(), 0x02, 1);
  std::shared_ptr<X509VavoCertificate> b = IssueTestAuthority(a, 0x03, 2);
  std::shared_ptr<X509VavoCertificate> x = IssueTestAuthority(b, 0x01, 1);
  std::shared_ptr<AuthorityACLEntry> entry_a = AuthorityEntry(a, TestRootCertificate());
  std::shared_ptr<AuthorityACLEntry> entry_b = AuthorityEntry(b, a);
  std::shared_ptr<AuthorityACLEntry> entry_x = AuthorityEntry(x, b);
};

// The "Verify - failed" lines' entry ids, in the order written.
std::vector<std::string> RemovedInLogOrder(const CaptureLog& log) {
  const std::string prefix = "ACL[]: Verify - failed, entry will be removed: ";
  std::vector<std::string> ids;
  for (const std::string& line : log.Lines()) {
    if (line.rfind(prefix, 0) == 0) ids.push_back(line.substr(prefix.size()));
  }
  return ids;
}

TEST(ACLEntryStore, AChainOfAuthoritiesVerifiesWhateverItsKeyOrder) {
  IssuerChain chain;
  std::shared_ptr<WriteACLEntry> write = WriteEntry(0, chain.x);
  std::shared_ptr<FolderACL> acl = ListOf({chain.entry_x, chain.entry_a, chain.entry_b, write});
  ACLEntryStore trial = acl->GetStore();
  Entries removed;
  EXPECT_TRUE(trial.Verify(removed));
  EXPECT_TRUE(removed.empty());
  EXPECT_EQ(trial.entries().size(), 4u);
}

TEST(ACLEntryStore, VerifyVisitsEachIssuerBeforeTheFirstEntryItIssued) {
  // Under another root nothing verifies, so the removal lines show the order
  // of the single pass: B before X, which it issued; A last, though B needs it.
  IssuerChain chain;
  std::shared_ptr<FolderACL> acl = ListOf({chain.entry_x, chain.entry_a, chain.entry_b}, OtherRoot());
  ACLEntryStore trial = acl->GetStore();
  ScopedLogMask mask(kACLLogCategory);
  CaptureLog log;
  Entries removed;
  EXPECT_FALSE(trial.Verify(removed));
  EXPECT_EQ(removed, (Entries{chain.entry_b, chain.entry_x, chain.entry_a}));
  EXPECT_EQ(RemovedInLogOrder(log),
            (std::vector<std::string>{chain.entry_b->GetId().ToString(), chain.entry_x->GetId().ToString(),
                                      chain.entry_a->GetId().ToString()}));
  EXPECT_TRUE(trial.entries().empty());
  EXPECT_EQ(acl->GetStore().entries().size(), 3u);
}

TEST(ACLEntryStore, AFailingEntryLeavesAtOnceAndTakesWhatItIssuedWithIt) {
  IssuerChain chain;
  std::shared_ptr<AuthorityACLEntry> broken_b = Altered(*chain.entry_b, kGrantTime + 1);
  std::shared_ptr<WriteACLEntry> write = WriteEntry(0, chain.b);
  std::shared_ptr<AccessACLEntry> access = AccessEntry(0, TestRootCertificate());
  std::shared_ptr<FolderACL> acl = ListOf({chain.entry_x, chain.entry_a, broken_b, write, access});
  ACLEntryStore trial = acl->GetStore();
  ScopedLogMask mask(kACLLogCategory);
  CaptureLog log;
  Entries removed;
  EXPECT_FALSE(trial.Verify(removed));

  ASSERT_EQ(removed.size(), 3u);
  EXPECT_EQ(removed.front(), broken_b);
  EXPECT_NE(std::find(removed.begin(), removed.end(), write), removed.end());
  EXPECT_NE(std::find(removed.begin(), removed.end(), chain.entry_x), removed.end());
  EXPECT_EQ(trial.entries().size(), 2u);
  EXPECT_NE(trial.Find(chain.entry_a->GetId()), nullptr);
  EXPECT_NE(trial.Find(access->GetId()), nullptr);
  EXPECT_TRUE(log.Contains("ACL[]: VerifyEntrySignature: intermediate authority entry not found"));
  EXPECT_TRUE(log.Contains(
      "ACL[]: VerifyEntrySignature: failed to find intermediate entry to verify chain for authority entry"));
}

TEST(ACLEntryStore, ARevokedAuthorityVouchesOnlyForWhatItSignedBefore) {
  std::shared_ptr<AuthorityACLEntry> root = AuthorityEntry(TestRootCertificate(), TestRootCertificate());
  const std::shared_ptr<X509VavoCertificate> a = IssueTestAuthority(TestRootCertificate(), 0x02, 1);
  std::shared_ptr<AuthorityACLEntry> entry_a = AuthorityEntry(a, TestRootCertificate());
  std::shared_ptr<WriteACLEntry> before = WriteEntry(0, a);
  std::shared_ptr<AccessACLEntry> root_signed = AccessEntry(0, TestRootCertificate());
  std::shared_ptr<FolderACL> acl = ListOf({root, entry_a, before, root_signed});
  EXPECT_TRUE(acl->RevokeAuthorityEntry(*root, *entry_a, EventCounter(), 0));
  std::shared_ptr<WriteACLEntry> after = WriteEntry(1, a);
  acl->AddEntry(after);

  const ACLEntryStore& store = acl->GetStore();
  EXPECT_TRUE(store.VerifyEntrySignature(*entry_a));
  EXPECT_TRUE(store.VerifyEntrySignature(*before));
  EXPECT_FALSE(store.VerifyEntrySignature(*after));
  EXPECT_TRUE(store.VerifyEntrySignature(*root_signed));

  // The root's own entry, once revoked, rules what the root signed too.
  EXPECT_TRUE(acl->RevokeAuthorityEntry(*root, *root, EventCounter(), 0));
  EXPECT_TRUE(store.VerifyEntrySignature(*root_signed));
  std::shared_ptr<AccessACLEntry> root_signed_later = AccessEntry(1, TestRootCertificate());
  EXPECT_FALSE(store.VerifyEntrySignature(*root_signed_later));
}

TEST(ACLEntryStore, AnEntryVerifiesWithTheRootOnlyWhenTheRootIssuedIt) {
  const std::shared_ptr<X509VavoCertificate> stranger = IssueTestAuthority(TestRootCertificate(), 0x30, 2);
  std::shared_ptr<AccessACLEntry> root_signed = AccessEntry(0, TestRootCertificate());
  std::shared_ptr<AccessACLEntry> stranger_signed = AccessEntry(1, stranger);
  std::shared_ptr<AccessACLEntry> forged = Altered(*AccessEntry(1, TestRootCertificate()), kGrantTime + 1);
  std::shared_ptr<FolderACL> acl = ListOf({root_signed, stranger_signed});
  ScopedLogMask mask(kACLLogCategory);
  CaptureLog log;
  EXPECT_TRUE(acl->GetStore().VerifyEntrySignature(*root_signed));
  EXPECT_FALSE(acl->GetStore().VerifyEntrySignature(*forged));
  EXPECT_FALSE(acl->GetStore().VerifyEntrySignature(*stranger_signed));
  EXPECT_TRUE(log.Contains("ACL[]: VerifyEntrySignature: intermediate authority entry not found"));
}

TEST(ACLEntryStore, AnAuthorityWhoseCertificateDoesNotChainToTheRootFails) {
  // Each entry is signed by the list's root; what fails is its certificate.
  const std::shared_ptr<X509VavoCertificate> a = IssueTestAuthority(TestRootCertificate(), 0x31, 1);
  struct Case {
    const char* name;
    std::shared_ptr<X509VavoCertificate> certificate;
    const char* line;
  };
  const Case cases[] = {
      {"issued under another root", IssueTestAuthority(OtherRoot(), 0x32, 2),
       "ACL[]: VerifyEntrySignature: failed to find intermediate entry to verify chain for authority entry"},
      {"another folder's root", OtherRoot(),
       "ACL[]: VerifyEntrySignature: failed to find intermediate entry to verify chain for authority entry"},
      {"naming the root as issuer, signed by another key", ForgeTestCertificate(*a, 2, *a),
       "ACL[]: VerifyEntrySignature: failed to verify chain for authority entry"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::shared_ptr<AuthorityACLEntry> entry = AuthorityEntry(c.certificate, TestRootCertificate());
    std::shared_ptr<FolderACL> acl = ListOf({entry});
    ScopedLogMask mask(kACLLogCategory);
    CaptureLog log;
    EXPECT_FALSE(acl->GetStore().VerifyEntrySignature(*entry));
    EXPECT_TRUE(log.Contains(c.line));
  }
}

TEST(FolderACL, WalksUpACyclicChainOfIssuersEnd) {
  // A certificate that names itself as its issuer but is not the root:
  // following issuers from it never reaches the root.
  const std::shared_ptr<X509VavoCertificate> looping = X509VavoCertificate::CreateSelfSigned(
      TestKey(2).private_key, TestKey(2).public_key, TestCertificateId(0x40), 5);
  ASSERT_NE(looping, nullptr);
  std::shared_ptr<AuthorityACLEntry> entry = AuthorityEntry(looping, looping);
  std::shared_ptr<AccessACLEntry> issued = AccessEntry(0, looping);
  std::shared_ptr<FolderACL> acl = ListOf({entry, issued});

  ScopedLogMask mask(kACLLogCategory);
  CaptureLog log;
  EXPECT_FALSE(acl->GetStore().VerifyEntrySignature(*entry));
  EXPECT_TRUE(log.Contains(
      "ACL[]: VerifyEntrySignature: failed to find intermediate entry to verify chain for authority entry"));
  ACLEntryStore trial = acl->GetStore();
  Entries removed;
  EXPECT_FALSE(trial.Verify(removed));
  EXPECT_TRUE(trial.entries().empty());

  const std::shared_ptr<X509VavoCertificate> below = IssueTestAccessCertificate(looping, *TestIdentity(0));
  EXPECT_LE(acl->GetEntryChain(*below).size(), acl->GetStore().entries().size());
  Entries collected;
  acl->CollectIssuerEntries(issued, collected);
  EXPECT_EQ(collected, (Entries{issued, entry}));
}

TEST(FolderACL, GetEntryChainClimbsFromTheIssuerToTheRoot) {
  IssuerChain chain;
  std::shared_ptr<AuthorityACLEntry> root = AuthorityEntry(TestRootCertificate(), TestRootCertificate());
  std::shared_ptr<FolderACL> acl = ListOf({root, chain.entry_a, chain.entry_b});
  const std::shared_ptr<X509VavoCertificate> access = IssueTestAccessCertificate(chain.b, *TestIdentity(0));
  // The root's own entry, when the list holds one, ends the chain.
  EXPECT_EQ(acl->GetEntryChain(*access),
            (std::vector<std::shared_ptr<AuthorityACLEntry>>{chain.entry_b, chain.entry_a, root}));
  EXPECT_TRUE(acl->GetEntryChain(*TestRootCertificate()).empty());
  std::shared_ptr<FolderACL> rootless = ListOf({chain.entry_a, chain.entry_b});
  EXPECT_EQ(rootless->GetEntryChain(*access),
            (std::vector<std::shared_ptr<AuthorityACLEntry>>{chain.entry_b, chain.entry_a}));

  // A missing link ends the chain there.
  std::shared_ptr<FolderACL> partial = ListOf({chain.entry_b});
  EXPECT_EQ(partial->GetEntryChain(*access),
            (std::vector<std::shared_ptr<AuthorityACLEntry>>{chain.entry_b}));
}

TEST(FolderACL, CollectIssuerEntriesGathersEveryIssuerOnce) {
  IssuerChain chain;
  std::shared_ptr<AuthorityACLEntry> root = AuthorityEntry(TestRootCertificate(), TestRootCertificate());
  std::shared_ptr<WriteACLEntry> write = WriteEntry(0, chain.x);
  std::shared_ptr<FolderACL> acl = ListOf({root, chain.entry_a, chain.entry_b, chain.entry_x, write});
  Entries collected;
  acl->CollectIssuerEntries(write, collected);
  EXPECT_EQ(collected, (Entries{write, chain.entry_x, chain.entry_b, chain.entry_a, root}));

  // What the list holds already is not climbed again.
  Entries again = {chain.entry_b};
  acl->CollectIssuerEntries(write, again);
  EXPECT_EQ(again, (Entries{chain.entry_b, write, chain.entry_x}));
  Entries none;
  acl->CollectIssuerEntries(nullptr, none);
  EXPECT_TRUE(none.empty());
}

TEST(FolderACL, CheckCertificatesChainAcceptsOnlyTheCertificatesTheListHolds) {
  const std::shared_ptr<X509VavoCertificate>& root = TestRootCertificate();
  const std::shared_ptr<X509VavoCertificate> a = IssueTestAuthority(root, 0x02, 1);
  const std::shared_ptr<X509VavoCertificate> alice = IssueTestAccessCertificate(root, *TestIdentity(0));
  const std::shared_ptr<X509VavoCertificate> alice_by_a = IssueTestAccessCertificate(a, *TestIdentity(0));
  // Alice's name on Bob's key, issued by the root: the name alone must not pass.
  const std::shared_ptr<X509VavoCertificate> impostor = X509VavoCertificate::CreateSigned(
      root, TestIdentity(1)->GetAccessPublicKey(), TestIdentity(0)->GetId(), false, 6);
  // A's names on another key, and the root's on another key.
  const std::shared_ptr<X509VavoCertificate> forged_a = ForgeTestCertificate(*a, 2, *root);
  const std::shared_ptr<X509VavoCertificate> forged_root =
      ForgeTestCertificate(*root, 1, *IssueTestAuthority(root, 0x50, 1));
  ASSERT_NE(impostor, nullptr);

  struct Case {
    const char* name;
    std::function<Entries()> entries;
    Chain chain;
    bool passes;
    const char* line;  // a line expected, or null
  };
  const auto root_entry = [&] { return AuthorityEntry(root, root); };
  const Case cases[] = {
      {"root and access certificate",
       [&] {
         return Entries{root_entry(), AccessEntry(0, root)};
       },
       {root, alice},
       true,
       "ACL[]: Checking the certificates chain from user \""},
      {"through an authority",
       [&] {
         return Entries{root_entry(), AuthorityEntry(a, root), AccessEntry(0, a)};
       },
       {root, a, alice_by_a},
       true,
       nullptr},
      {"an authority issued by the presented chain but not in the list",
       [&] {
         return Entries{root_entry(), AccessEntry(0, a)};
       },
       {root, alice},
       false,
       "was signed by unknown Authority ACL Entry"},
      {"the access entry is revoked",
       [&] {
         auto access = AccessEntry(0, root);
         access->SetState(ACLEntryState::kRevoked, TestSigner(root), 0);
         return Entries{root_entry(), access};
       },
       {root, alice},
       false,
       "ACL[]: The access certificate was revoked"},
      {"no entry for the root",
       [&] { return Entries{AccessEntry(0, root)}; },
       {root, alice},
       false,
       "ACL[]: The certificate was not found in a folder ACL - level: 0"},
      {"a member's name on another key",
       [&] {
         return Entries{root_entry(), AccessEntry(0, root)};
       },
       {root, impostor},
       false,
       "ACL[]: The certificate was not found in a folder ACL - level: 1"},
      {"an authority's names on another key",
       [&] {
         return Entries{root_entry(), AuthorityEntry(a, root), AccessEntry(0, a)};
       },
       {root, forged_a, alice_by_a},
       false,
       "ACL[]: The certificate was not found in a folder ACL - level: 1"},
      {"the root's names on another key",
       [&] {
         return Entries{root_entry(), AccessEntry(0, root)};
       },
       {forged_root, alice},
       false,
       "ACL[]: The certificate was not found in a folder ACL - level: 0"},
      {"signed by an authority revoked before",
       [&] {
         auto revoked = AuthorityEntry(a, root);
         auto root_authority = root_entry();
         FolderACL scratch(root);
         scratch.AddEntry(root_authority);
         scratch.AddEntry(revoked);
         EXPECT_TRUE(scratch.RevokeAuthorityEntry(*root_authority, *revoked, EventCounter(), 0));
         return Entries{root_authority, revoked, AccessEntry(0, a)};
       },
       {root, a, alice_by_a},
       false,
       "singed by a revoked authority certificate - level: 2"},
      {"no certificate",
       [&] {
         return Entries{root_entry(), AccessEntry(0, root)};
       },
       {},
       false,
       nullptr},
      {"a chain from another root",
       [&] {
         return Entries{root_entry(), AccessEntry(0, root)};
       },
       {OtherRoot(), alice},
       false,
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::shared_ptr<FolderACL> acl = ListOf(c.entries(), root);
    ScopedLogMask mask(kACLLogCategory);
    CaptureLog log;
    EXPECT_EQ(acl->CheckCertificatesChain(c.chain), c.passes);
    if (c.line) {
      EXPECT_TRUE(log.Contains(c.line));
    }
  }
}

class FileSignatureTest : public ::testing::Test {
 protected:
  FileSignatureTest() {
    acl_ = ListOf({AccessEntry(0, TestRootCertificate()), grant_});
    const ByteVector& user = TestIdentity(0)->GetId();
    std::copy(user.begin(), user.end(), file_.user.begin());
    file_.time = kGrantTime;
    Sign(file_);
  }

  void Sign(FileEntryDouble& file) const {
    BencodedDict dict;
    file.ToDictForKey(dict, false, key_);
    const ByteVector signature = TestIdentity(0)->GetFilePrivateKey()->Sign(dict.Encode());
    std::copy(signature.begin(), signature.end(), file.sig.begin());
  }

  ByteVector SignatureOf(const FileEntryDouble& file) const {
    return ByteVector(file.sig.data(), file.sig.size());
  }

  const ManagedKeyDouble key_{FromHex("01")};
  std::shared_ptr<AuthorityACLEntry> root_ = AuthorityEntry(TestRootCertificate(), TestRootCertificate());
  // The grant's time is all the file checks read of it.
  std::shared_ptr<WriteACLEntry> grant_ = Altered(*WriteEntry(0, TestRootCertificate()), kGrantTime);
  std::shared_ptr<FolderACL> acl_;
  FileEntryDouble file_;
};

TEST_F(FileSignatureTest, AVersionPassesFromTheTimeOfItsWritersGrant) {
  struct Case {
    const char* name;
    std::function<void(FileEntryDouble& file)> change;
    bool signature_passes;
    bool access_passes;
    const char* line;
  };
  const Case cases[] = {
      {"written at the grant's time", [](FileEntryDouble&) {}, true, true, nullptr},
      {"written later",
       [&](FileEntryDouble& file) {
         file.time = kGrantTime + 1;
         Sign(file);
       },
       true, true, nullptr},
      {"written before the grant",
       [&](FileEntryDouble& file) {
         file.time = kGrantTime - 1;
         Sign(file);
       },
       false, false, "Failed to VerifyFileSignature - docs/a.txt state: 1"},
      {"changed after signing", [](FileEntryDouble& file) { file.path = "docs/b.txt"; }, false, true,
       "VerifyFileSignature: failed to verify ed25519 signature, user: "},
      {"by a user without an access entry",
       [&](FileEntryDouble& file) {
         const ByteVector& bob = TestIdentity(1)->GetId();
         std::copy(bob.begin(), bob.end(), file.user.begin());
         Sign(file);
       },
       false, false, "VerifyFileSignature: failed to find access entry for user "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FileEntryDouble file = file_;
    c.change(file);
    ScopedLogMask mask(kACLLogCategory);
    CaptureLog log;
    EXPECT_EQ(acl_->VerifyFileSignature(file, key_), c.signature_passes);
    EXPECT_EQ(acl_->CheckWriteAccess(file), c.access_passes);
    if (c.line) {
      EXPECT_TRUE(log.Contains(c.line));
    }
  }
}

TEST_F(FileSignatureTest, ARevokedGrantCoversOnlyTheVersionsItKept) {
  auto files = std::make_shared<ACLFileEntriesList>();
  FileEntryDouble other = file_;
  other.time = kGrantTime + 30;
  Sign(other);
  ASSERT_TRUE(acl_->VerifyFileSignature(other, key_));
  files->files.push_back(file_);
  acl_->AddEntry(root_);
  acl_->SetFilesController(files, key_);
  ASSERT_TRUE(acl_->RevokeWriteEntry(*root_, *grant_, EventCounter(), 0));
  ASSERT_EQ(grant_->GetValidSignatures(), (std::vector<ByteVector>{SignatureOf(file_)}));

  ScopedLogMask mask(kACLLogCategory);
  CaptureLog log;
  EXPECT_TRUE(acl_->VerifyFileSignature(file_, key_));
  EXPECT_FALSE(acl_->VerifyFileSignature(other, key_));
  EXPECT_FALSE(acl_->CheckWriteAccess(other));
  EXPECT_TRUE(log.Contains("ACL[]: WriteEntry was revoked - docs/a.txt fetime: "));
  EXPECT_TRUE(log.Contains("VerifyFileSignature: failed to find valid WriteACLEntry, user: "));

  // A second, active grant of the same user covers it again.
  acl_->AddEntry(WriteEntry(0, TestRootCertificate()));
  EXPECT_TRUE(acl_->VerifyFileSignature(other, key_));
  EXPECT_TRUE(acl_->CheckWriteAccess(other));
}

}  // namespace

}  // namespace zuza
