#include "invites/master_invite.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "codec/benc_dict.h"
#include "codec/benc_list.h"
#include "crypto/x509.h"
#include "identity/acl_entry.h"
#include "identity/acl_test_folder.h"
#include "identity/folder_acl.h"
#include "identity/managed_folder_key.h"
#include "identity/unmanaged_folder_key.h"
#include "identity/vavo_secret.h"
#include "invites/invite_messages.h"
#include "invites/invite_test_support.h"
#include "invites/slave_invite.h"

namespace zuza {

namespace {

constexpr uint32_t kVersion2_6 = 0x02060000;


BencodedDict Request(const UserIdentity& identity, int64_t version = kVersion2_6) {
  BencodedDict request = MakeAccessRequestMessage(&identity);
  Replace(request, "version", version);
  return request;
}

// The secret text an approval carries, decrypted as the requester would.
std::string DecryptKey(const BencodedDict& reply, const UserIdentity& requester) {
  const std::optional<ByteVector> plain = requester.GetAccessPrivateKey()->Decrypt(reply.GetBytes("key"));
  if (!plain) return {};
  return std::string(plain->begin(), plain->end());
}

class MasterGrantTest : public ::testing::Test {
 protected:
  std::shared_ptr<MasterInvite> MakeInvite(int32_t permissions, int32_t approve_count, int32_t ask,
                                           int64_t lifetime = 0) {
    return std::make_shared<MasterInvite>(context_.context, invite_text_, lifetime, permissions, approve_count, ask,
                                          *context_.discovery, folder_, false);
  }

  // The invite's answer to the request.
  static BencodedDict Ask(MasterInvite& invite, const BencodedDict& request) {
    BencodedDict reply;
    invite.ProcessGetAccess(request, reply, SockAddr::Parse("192.0.2.7:4000"));
    return reply;
  }

  InviteClock clock_;
  InviteContext context_;
  FakeAccessRequests requests_;
  FakeInviteFolder folder_;
  const std::string invite_text_ = NewSecret(&VavoSecret::GenerateWithPrefixC);
};

// A secret-based folder hands out the secret of the granted permission,
// readable only with the requester's private key. A permission the folder
// has no secret for is a rejection: nothing counted, nobody trusted.
TEST_F(MasterGrantTest, SecretGrantCarriesTheSecretOfThePermission) {
  const std::string read_write = NewSecret(&VavoSecret::GenerateReadWrite);
  const std::string encryptable = NewSecret(&VavoSecret::GenerateWithPrefixD);
  const std::string read_only = VavoSecret::Create(read_write)->GetReadOnlyText();
  struct Case {
    std::string folder_secret;
    int32_t permission;
    std::string expected;  // empty: rejected
  };
  const std::vector<Case> cases = {
      {read_write, 3, read_write},
      {read_write, 2, read_only},
      {encryptable, 5, VavoSecret::Create(encryptable)->GetEncryptionText()},
      {read_write, 5, ""},
      {read_only, 3, ""},
      {read_write, 4, ""},
      {read_write, 6, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "permission " << c.permission << " of " << c.folder_secret.substr(0, 1));
    folder_.key = UnmanagedFolderKey::Create(c.folder_secret);
    folder_.granted.clear();
    requests_.requests.clear();
    const std::shared_ptr<MasterInvite> invite = MakeInvite(c.permission, 2, 0);
    const BencodedDict reply = Ask(*invite, Request(*Bob()));
    ASSERT_EQ(reply.GetString("m"), "access");
    ASSERT_EQ(requests_.requests.size(), 1u);
    if (c.expected.empty()) {
      EXPECT_EQ(reply.GetString("status"), "rejected");
      EXPECT_EQ(reply.Find("key"), nullptr);
      EXPECT_EQ(requests_.requests[0]->granted, 1);
      EXPECT_TRUE(folder_.granted.empty());
      EXPECT_EQ(invite->GetApproveCount(), 2);
      continue;
    }
    EXPECT_EQ(reply.GetString("status"), "approved");
    EXPECT_EQ(DecryptKey(reply, *Bob()), c.expected);
    EXPECT_TRUE(DecryptKey(reply, *Carol()).empty());
    ASSERT_EQ(folder_.granted.size(), 1u);
    EXPECT_EQ(folder_.granted[0].identity->GetId(), Bob()->GetId());
    EXPECT_EQ(folder_.granted[0].permissions, c.permission);
    EXPECT_EQ(invite->GetApproveCount(), 1);
  }
}

// Mode 1 approves at once whom the identity database trusts; mode 2 holds
// every request until the user decides, and the same requester asking
// again meets its listed request.
TEST_F(MasterGrantTest, HeldRequestsWaitForTheDecision) {
  folder_.key = UnmanagedFolderKey::Create(NewSecret(&VavoSecret::GenerateReadWrite));
  requests_.trusted = Carol();
  const std::shared_ptr<MasterInvite> known_only = MakeInvite(3, 0, 1);
  EXPECT_EQ(Ask(*known_only, Request(*Carol())).GetString("status"), "approved");
  EXPECT_EQ(Ask(*known_only, Request(*Bob())).GetString("m"), "pending");

  const std::shared_ptr<MasterInvite> held = MakeInvite(3, 0, 2);
  for (int round = 0; round < 2; ++round) EXPECT_EQ(Ask(*held, Request(*Bob())).GetString("m"), "pending");
  ASSERT_EQ(requests_.requests.size(), 2u);
  EXPECT_EQ(folder_.granted.size(), 1u);

  requests_.requests[1]->SetStatus(3);
  EXPECT_EQ(Ask(*held, Request(*Bob())).GetString("status"), "approved");
  requests_.requests[1]->SetStatus(1);
  EXPECT_EQ(Ask(*held, Request(*Bob())).GetString("status"), "rejected");
  EXPECT_EQ(folder_.granted.size(), 2u);
  EXPECT_EQ(held->GetApproveCount(), -1);
}

// A use limit of 1: the first approval uses the invite up and withdraws its
// other pending requests; afterwards nobody gets an answer. Pending and
// rejected answers count nothing.
TEST_F(MasterGrantTest, UseLimitEndsWithTheLastApproval) {
  folder_.key = UnmanagedFolderKey::Create(NewSecret(&VavoSecret::GenerateReadWrite));
  const std::shared_ptr<MasterInvite> invite = MakeInvite(3, 1, 2);
  EXPECT_EQ(Ask(*invite, Request(*Bob())).GetString("m"), "pending");
  EXPECT_EQ(Ask(*invite, Request(*Carol())).GetString("m"), "pending");
  requests_.requests[1]->SetStatus(1);
  EXPECT_EQ(Ask(*invite, Request(*Carol())).GetString("status"), "rejected");
  EXPECT_EQ(invite->GetApproveCount(), 1);
  EXPECT_TRUE(folder_.granted.empty());

  EXPECT_EQ(Ask(*invite, Request(*Bob())).GetString("m"), "pending");
  requests_.requests[0]->SetStatus(3);
  EXPECT_EQ(Ask(*invite, Request(*Bob())).GetString("status"), "approved");
  EXPECT_EQ(invite->GetApproveCount(), 0);
  EXPECT_TRUE(invite->IsExpired());
  ASSERT_EQ(requests_.removed_invites.size(), 1u);
  EXPECT_EQ(requests_.removed_invites[0], invite_text_);

  const size_t listed = requests_.requests.size();
  EXPECT_EQ(Ask(*invite, Request(*Alice())).Size(), 0u);
  EXPECT_EQ(Ask(*invite, Request(*Bob())).Size(), 0u);
  EXPECT_EQ(requests_.requests.size(), listed);
  EXPECT_EQ(folder_.granted.size(), 1u);
}

// Archive access is not given to devices older than 2.6.
TEST_F(MasterGrantTest, ArchiveInviteNeedsVersion2_6) {
  folder_.key = UnmanagedFolderKey::Create(NewSecret(&VavoSecret::GenerateReadWrite));
  struct Case {
    std::optional<int64_t> version;
    const char* m;
  };
  const Case cases[] = {{std::nullopt, "access"}, {0x0205FFFF, "access"}, {0x01040000, "access"},
                        {0x02060000, "pending"}, {0x03010002, "pending"}};
  for (const Case& c : cases) {
    requests_.requests.clear();
    const std::shared_ptr<MasterInvite> invite = MakeInvite(6, 0, 2);
    BencodedDict request = Request(*Bob());
    if (c.version) {
      Replace(request, "version", *c.version);
    } else {
      request.Remove("version");
    }
    const BencodedDict reply = Ask(*invite, request);
    EXPECT_EQ(reply.GetString("m"), c.m) << c.version.value_or(-1);
    if (std::string(c.m) == "access") {
      EXPECT_EQ(reply.GetString("status"), "rejected");
    }
  }
}

// Requests that are not well-formed, or reach an expired invite, get no
// answer and list nothing.
TEST_F(MasterGrantTest, MalformedOrLateRequestsGetNoAnswer) {
  folder_.key = UnmanagedFolderKey::Create(NewSecret(&VavoSecret::GenerateReadWrite));
  BencodedDict truncated = Request(*Bob());
  BencodedDict* keys = truncated.GetDict("identity")->GetDict("public_keys");
  const ByteVector access = keys->GetBytes("access");
  keys->Remove("access");
  keys->SetBytes("access", ByteVector(access.data(), access.size() / 2));
  std::vector<BencodedDict> requests(6, Request(*Bob()));
  requests[0].Remove("m");
  Replace(requests[1], "m", int64_t{7});
  Replace(requests[2], "m", std::string("get_key"));
  requests[3].Remove("identity");
  requests[4].Remove("identity");
  requests[4].AddList("identity")->AppendText("bob");
  requests[5] = truncated;
  const std::shared_ptr<MasterInvite> invite = MakeInvite(3, 0, 0, 10);
  for (size_t i = 0; i < requests.size(); ++i) EXPECT_EQ(Ask(*invite, requests[i]).Size(), 0u) << i;
  EXPECT_TRUE(requests_.requests.empty());

  // Valid through the second its validity ends in.
  clock_.AdvanceSeconds(10);
  EXPECT_FALSE(invite->IsExpired());
  EXPECT_EQ(Ask(*invite, Request(*Bob())).GetString("status"), "approved");
  clock_.AdvanceSeconds(1);
  EXPECT_TRUE(invite->IsExpired());
  EXPECT_EQ(Ask(*invite, Request(*Carol())).Size(), 0u);
  EXPECT_EQ(requests_.requests.size(), 1u);
}

// A certificate-managed folder owned by Alice.
class ManagedGrantTest : public MasterGrantTest {
 protected:
  void SetUp() override {
    acl_ = std::make_shared<FolderACL>(TestRootCertificate());
    const ACLSigner root = TestSigner(TestRootCertificate());
    acl_->AddEntry(std::make_shared<AccessACLEntry>(Alice(), root, 0));
    acl_->AddEntry(std::make_shared<WriteACLEntry>(*Alice(), root));
    acl_->AddEntry(std::make_shared<AuthorityACLEntry>(
        X509VavoCertificate::CreateSigned(TestRootCertificate(), Alice()->GetAuthorityPublicKey(), Alice()->GetId(),
                                          true, 40),
        root, 0));
    auto key = std::make_shared<ManagedFolderKey>(Alice(), TestRootCertificate(),
                                                  IssueTestAccessCertificate(TestRootCertificate(), *Alice()));
    key->SetACL(acl_);
    folder_.key = key;
  }

  // Bob's side: a joining invite for the folder's key id, fed the reply.
  std::shared_ptr<FolderKey> JoinWith(const BencodedDict& reply, FakeInviteFolder& joining) {
    auto slave = std::make_shared<SlaveInvite>(context_.context, invite_text_, Bob(), folder_.key->GetKeyId(), 0,
                                               PeerID(), MakeVersion(3, 1, 2, 0), *context_.discovery, joining,
                                               false);
    slave->ProcessReply(reply, SockAddr());
    EXPECT_EQ(slave->GetState(), SlaveInvite::kApproved);
    return joining.keys.empty() ? nullptr : joining.keys.back();
  }

  size_t EntriesOf(const ByteVector& user, ACLEntryType type) const {
    size_t count = 0;
    for (const auto& [id, entry] : acl_->GetStore().entries()) {
      if (entry->GetType() == type && entry->GetUserId() == user) ++count;
    }
    return count;
  }

  std::shared_ptr<FolderACL> acl_;
};

// The grant is a certificate and the entries that prove it: the joining
// device verifies them and builds a key of the same folder. Asking again
// adds no second entry.
TEST_F(ManagedGrantTest, CertificateGrantVerifiesOnTheJoiningDevice) {
  const std::shared_ptr<MasterInvite> invite = MakeInvite(3, 0, 0);
  const BencodedDict reply = Ask(*invite, Request(*Bob()));
  ASSERT_EQ(reply.GetString("status"), "approved");
  EXPECT_EQ(reply.Find("key"), nullptr);
  const X509VavoCertificate access(reply.GetBytes("access_cert"));
  EXPECT_EQ(access.GetSubjectCommonName(), Bob()->GetId());

  FakeInviteFolder joining;
  const std::shared_ptr<FolderKey> key = JoinWith(reply, joining);
  ASSERT_NE(key, nullptr);
  EXPECT_TRUE(key->IsManaged());
  EXPECT_EQ(key->GetKeyId(), folder_.key->GetKeyId());
  EXPECT_TRUE(key->CanWrite());
  EXPECT_EQ(EntriesOf(Bob()->GetId(), ACLEntryType::kAccess), 1u);
  EXPECT_EQ(EntriesOf(Bob()->GetId(), ACLEntryType::kWrite), 1u);

  const std::shared_ptr<MasterInvite> again = MakeInvite(3, 0, 0);
  EXPECT_EQ(Ask(*again, Request(*Bob())).GetString("status"), "approved");
  EXPECT_EQ(EntriesOf(Bob()->GetId(), ACLEntryType::kAccess), 1u);
  EXPECT_EQ(EntriesOf(Bob()->GetId(), ACLEntryType::kWrite), 1u);
  EXPECT_EQ(folder_.granted.size(), 2u);
}

// An owner invite issues an authority; a read-only one issues neither a
// write grant nor an authority.
TEST_F(ManagedGrantTest, GrantedEntriesFollowThePermission) {
  FakeInviteFolder joining;
  const BencodedDict owner = Ask(*MakeInvite(4, 0, 0), Request(*Bob()));
  const std::shared_ptr<FolderKey> key = JoinWith(owner, joining);
  ASSERT_NE(key, nullptr);
  EXPECT_TRUE(std::static_pointer_cast<ManagedFolderKey>(key)->IsOwner());
  EXPECT_EQ(EntriesOf(Bob()->GetId(), ACLEntryType::kAuthority), 1u);

  const BencodedDict read_only = Ask(*MakeInvite(2, 0, 0), Request(*Carol()));
  ASSERT_EQ(read_only.GetString("status"), "approved");
  EXPECT_EQ(EntriesOf(Carol()->GetId(), ACLEntryType::kAccess), 1u);
  EXPECT_EQ(EntriesOf(Carol()->GetId(), ACLEntryType::kWrite), 0u);
  EXPECT_EQ(EntriesOf(Carol()->GetId(), ACLEntryType::kAuthority), 0u);
}

// Anyone holding the link can present a member's public record: a
// read-only invite leaves an owner an owner.
TEST_F(ManagedGrantTest, InviteNeverLowersAMembersRights) {
  ASSERT_EQ(Ask(*MakeInvite(4, 0, 0), Request(*Bob())).GetString("status"), "approved");
  const BencodedDict reply = Ask(*MakeInvite(2, 0, 0), Request(*Bob()));
  ASSERT_EQ(reply.GetString("status"), "approved");
  const std::shared_ptr<FolderUser> bob = folder_.CreateInviteUsersController()->FindUser(Bob()->GetId());
  ASSERT_NE(bob, nullptr);
  EXPECT_EQ(bob->GetAccessType(), FolderAccessType::kOwner);
  FakeInviteFolder joining;
  const std::shared_ptr<FolderKey> key = JoinWith(reply, joining);
  ASSERT_NE(key, nullptr);
  EXPECT_TRUE(std::static_pointer_cast<ManagedFolderKey>(key)->IsOwner());
}

// A device that is no owner of the folder cannot sign a grant: no answer,
// nothing counted.
TEST_F(ManagedGrantTest, NoSigningCertificateNoAnswer) {
  auto key = std::make_shared<ManagedFolderKey>(Carol(), TestRootCertificate(),
                                                IssueTestAccessCertificate(TestRootCertificate(), *Carol()));
  key->SetACL(acl_);
  folder_.key = key;
  const std::shared_ptr<MasterInvite> invite = MakeInvite(3, 1, 0);
  EXPECT_EQ(Ask(*invite, Request(*Bob())).Size(), 0u);
  EXPECT_TRUE(folder_.granted.empty());
  EXPECT_EQ(invite->GetApproveCount(), 1);
  EXPECT_EQ(EntriesOf(Bob()->GetId(), ACLEntryType::kAccess), 0u);
}

}  // namespace

}  // namespace zuza
