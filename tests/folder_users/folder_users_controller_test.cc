#include "folder_users/folder_users_controller.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "codec/base64.h"
#include "core/core_listeners.h"
#include "core/core_lock.h"
#include "identity/acl_test_folder.h"
#include "identity/folder_acl.h"
#include "support/capture_log.h"
#include "support/scoped_log_mask.h"

namespace zuza {

namespace {

constexpr int64_t kGrantTime = 1700000000;

const std::shared_ptr<UserIdentity>& Alice() {
  return TestIdentity(0);
}
const std::shared_ptr<UserIdentity>& Bob() {
  return TestIdentity(1);
}

ACLSigner RootSigner() {
  return TestSigner(TestRootCertificate());
}

std::shared_ptr<AuthorityACLEntry> AuthorityOf(const UserIdentity& identity) {
  static std::atomic<uint64_t> serial{700};
  return std::make_shared<AuthorityACLEntry>(
      X509VavoCertificate::CreateSigned(TestRootCertificate(), identity.GetAuthorityPublicKey(),
                                        identity.GetId(), true, serial++),
      RootSigner(), kGrantTime);
}

// Which entries a member holds before the change.
struct Holds {
  ACLEntryState access;
  bool write;
  bool authority;
};

// A folder owned by Alice, whose device asks, with Bob as the member the
// tests change. The root signed every entry.
struct Folder {
  explicit Folder(const Holds& bob, bool alice_owns = true)
      : acl(std::make_shared<FolderACL>(TestRootCertificate())) {
    acl->AddEntry(std::make_shared<AccessACLEntry>(Alice(), RootSigner(), kGrantTime));
    acl->AddEntry(std::make_shared<WriteACLEntry>(*Alice(), RootSigner()));
    if (alice_owns) acl->AddEntry(AuthorityOf(*Alice()));
    auto access = std::make_shared<AccessACLEntry>(Bob(), RootSigner(), kGrantTime);
    if (bob.access == ACLEntryState::kRevoked) access->SetState(ACLEntryState::kRevoked, RootSigner(), 0);
    acl->AddEntry(access);
    if (bob.write) acl->AddEntry(std::make_shared<WriteACLEntry>(*Bob(), RootSigner()));
    if (bob.authority) acl->AddEntry(AuthorityOf(*Bob()));
  }

  std::shared_ptr<ManagedFolderKey> KeyFor(const std::shared_ptr<UserIdentity>& identity) const {
    auto key = std::make_shared<ManagedFolderKey>(
        identity, TestRootCertificate(), IssueTestAccessCertificate(TestRootCertificate(), *identity));
    key->SetACL(acl);
    return key;
  }

  FolderUsersController Controller(const std::shared_ptr<UserIdentity>& identity = Alice()) const {
    return FolderUsersController(KeyFor(identity), [this] { return ++events; });
  }

  // Whether every entry's signature traces back to the root.
  bool Verifies() const {
    ACLEntryStore trial = acl->GetStore();
    std::vector<std::shared_ptr<BaseACLEntry>> removed;
    return trial.Verify(removed);
  }

  std::shared_ptr<FolderACL> acl;
  mutable uint64_t events = 9000;
};

struct Notification {
  FolderUsersController* users;
  ByteVector user;
  int32_t type;
};

class RecordingListener final : public VavoCoreListener {
 public:
  RecordingListener() { GetCoreListenerList().Add(CoreListenerEntry(this, "RecordingListener")); }
  ~RecordingListener() { GetCoreListenerList().Remove(this); }

  void OnVavoFolderPermissionChanged(FolderUsersController* users, const UserIdentity& user,
                                     int32_t access_type) override {
    seen.push_back({users, user.GetId(), access_type});
  }

  std::vector<Notification> seen;
};

std::string Line(const FolderUsersController& users, const std::string& text) {
  return "UsersController[" + users.GetKey()->ToString() + "]: SetUserAccessType - " + text;
}

TEST(FolderUser, TheAccessTypeTakesTheFirstRuleThatMatches) {
  struct Case {
    const char* name;
    Holds bob;
    FolderAccessType type;
  };
  const Case cases[] = {
      {"access only", {ACLEntryState::kActive, false, false}, FolderAccessType::kReadOnly},
      {"revoked access", {ACLEntryState::kRevoked, false, false}, FolderAccessType::kNotValid},
      {"write", {ACLEntryState::kActive, true, false}, FolderAccessType::kReadWrite},
      {"write over revoked access", {ACLEntryState::kRevoked, true, false}, FolderAccessType::kReadWrite},
      {"authority", {ACLEntryState::kActive, true, true}, FolderAccessType::kOwner},
      {"authority without write", {ACLEntryState::kActive, false, true}, FolderAccessType::kOwner},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Folder folder(c.bob);
    const FolderUsersController users = folder.Controller();
    const std::shared_ptr<FolderUser> bob = users.FindUser(Bob()->GetId());
    ASSERT_NE(bob, nullptr);
    EXPECT_EQ(bob->GetAccessType(), c.type);
  }
  EXPECT_EQ(FolderUser(nullptr, nullptr, nullptr).GetAccessType(), FolderAccessType::kNoUser);
}

TEST(FolderUsersController, ListsOneUserPerAccessEntryAndFindsThemById) {
  const Folder folder({ACLEntryState::kActive, false, false});
  const FolderUsersController users = folder.Controller();
  ASSERT_EQ(users.GetUsers().size(), 2u);
  EXPECT_TRUE(users.IsSelfOwner());
  EXPECT_EQ(users.GetSelf()->GetAccessType(), FolderAccessType::kOwner);
  EXPECT_EQ(users.FindUser(Alice()->GetId())->GetAccessType(), FolderAccessType::kOwner);

  const std::shared_ptr<FolderUser> bob = users.FindUser(Bob()->GetId());
  EXPECT_EQ(users.FindUserByBase32(Base32Encode(Bob()->GetId())), bob);
  EXPECT_EQ(users.FindUserByBase32(Base32Encode(Bob()->GetId()) + "!"), nullptr);
  EXPECT_EQ(users.FindUser(TestIdentity(2)->GetId()), nullptr);
  EXPECT_EQ(users.FindUser(ByteVector()), nullptr);
}

TEST(FolderUsersController, AnOwnerChangesAMembersTypeThroughSignedEntries) {
  // The test body stands in for the core message thread.
  CoreLock core_lock;
  using T = FolderAccessType;
  struct Case {
    const char* name;
    Holds bob;
    T requested;
    // Bob's entries afterwards.
    ACLEntryState access;
    bool active_write;
    bool active_authority;
    std::vector<std::string> created;  // the creation lines, in order
  };
  const ACLEntryState kActive = ACLEntryState::kActive;
  const ACLEntryState kRevoked = ACLEntryState::kRevoked;
  const Case cases[] = {
      {"owner to read-only", {kActive, true, true}, T::kReadOnly, kActive, false, false, {}},
      {"owner to read-write", {kActive, true, true}, T::kReadWrite, kActive, true, false, {}},
      {"owner to not valid", {kActive, true, true}, T::kNotValid, kRevoked, false, false, {}},
      {"read-only to owner",
       {kActive, false, false},
       T::kOwner,
       kActive,
       true,
       true,
       {"created new write entry", "created new authority entry"}},
      {"read-only to read-write",
       {kActive, false, false},
       T::kReadWrite,
       kActive,
       true,
       false,
       {"created new write entry"}},
      {"not valid to read-only", {kRevoked, false, false}, T::kReadOnly, kActive, false, false, {}},
      {"not valid to owner",
       {kRevoked, false, false},
       T::kOwner,
       kActive,
       true,
       true,
       {"created new write entry", "created new authority entry"}},
      {"write over revoked access to read-only",
       {kRevoked, true, false},
       T::kReadOnly,
       kActive,
       false,
       false,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Folder folder(c.bob);
    FolderUsersController users = folder.Controller();
    std::shared_ptr<FolderUser> bob = users.FindUser(Bob()->GetId());
    ASSERT_NE(bob, nullptr);
    RecordingListener listener;
    ScopedLogMask mask(kACLLogCategory);
    CaptureLog log;
    const ByteVector hash = folder.acl->GetHash();

    ASSERT_TRUE(users.SetUserAccessType(*bob, c.requested));
    EXPECT_EQ(bob->GetAccessType(), c.requested);
    EXPECT_NE(folder.acl->GetHash(), hash);
    EXPECT_TRUE(folder.Verifies());

    // What the list now says, read afresh.
    EXPECT_EQ(folder.acl->FindAccessEntry(Bob()->GetId())->GetState(), c.access);
    EXPECT_EQ(folder.acl->FindActiveWriteEntry(Bob()->GetId()) != nullptr, c.active_write);
    EXPECT_EQ(folder.acl->FindActiveAuthorityByCN(Bob()->GetId()) != nullptr, c.active_authority);
    const std::shared_ptr<FolderUser> rebuilt = folder.Controller().FindUser(Bob()->GetId());
    EXPECT_EQ(rebuilt->GetAccessType(), c.requested);

    std::vector<std::string> created;
    for (const std::string& line : log.Lines()) {
      for (const char* text : {"created new write entry", "created new authority entry"}) {
        if (line.find(Line(users, text)) != std::string::npos) created.emplace_back(text);
      }
    }
    EXPECT_EQ(created, c.created);
    EXPECT_TRUE(
        log.Contains(Line(users, "settings permissions " + std::to_string(static_cast<int>(c.requested)) +
                                     " for user " + Bob()->GetId().ToString())));
    EXPECT_TRUE(log.Contains("Dumping all entries:"));
    ASSERT_EQ(listener.seen.size(), 1u);
    EXPECT_EQ(listener.seen[0].users, &users);
    EXPECT_EQ(listener.seen[0].user, Bob()->GetId());
    EXPECT_EQ(listener.seen[0].type, static_cast<int32_t>(c.requested));
  }
}

TEST(FolderUsersController, TheIssuedAuthorityNamesTheMemberAndCanSign) {
  // The test body stands in for the core message thread.
  CoreLock core_lock;
  const Folder folder({ACLEntryState::kActive, false, false});
  FolderUsersController users = folder.Controller();
  std::shared_ptr<FolderUser> bob = users.FindUser(Bob()->GetId());
  ASSERT_TRUE(users.SetUserAccessType(*bob, FolderAccessType::kOwner));
  const std::shared_ptr<X509VavoCertificate>& issued = bob->GetAuthorityEntry()->GetCertificate();
  EXPECT_EQ(issued->GetSubjectCommonName(), Bob()->GetId());
  EXPECT_EQ(issued->GetIssuerId(), users.GetSelf()->GetAuthorityEntry()->GetCertificate()->GetSubjectId());

  // Bob's device, now an owner, signs changes the list accepts.
  FolderUsersController bobs = folder.Controller(Bob());
  ASSERT_TRUE(bobs.IsSelfOwner());
  ASSERT_TRUE(bobs.SetUserAccessType(*bobs.FindUser(Alice()->GetId()), FolderAccessType::kReadOnly));
  EXPECT_TRUE(folder.Verifies());
}

TEST(FolderUsersController, RefusesWithoutChangingAnything) {
  const Holds read_only{ACLEntryState::kActive, false, false};
  struct Case {
    const char* name;
    Holds bob;
    bool alice_owns;
    int32_t requested;
    bool not_an_owner;
  };
  const Case cases[] = {
      {"the type it has", read_only, true, 2, false},
      {"not valid again", {ACLEntryState::kRevoked, false, false}, true, 1, false},
      {"write over revoked access, read-write again", {ACLEntryState::kRevoked, true, false}, true, 3, false},
      {"no user", read_only, true, 0, false},
      {"above owner", read_only, true, 5, false},
      {"negative", read_only, true, -1, false},
      {"this device owns nothing", read_only, false, 3, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Folder folder(c.bob, c.alice_owns);
    FolderUsersController users = folder.Controller();
    std::shared_ptr<FolderUser> bob = users.FindUser(Bob()->GetId());
    const FolderAccessType before = bob->GetAccessType();
    const ByteVector hash = folder.acl->GetHash();
    RecordingListener listener;
    ScopedLogMask mask(kACLLogCategory);
    CaptureLog log;

    EXPECT_FALSE(users.SetUserAccessType(*bob, static_cast<FolderAccessType>(c.requested)));
    EXPECT_EQ(folder.acl->GetHash(), hash);
    EXPECT_EQ(bob->GetAccessType(), before);
    EXPECT_TRUE(listener.seen.empty());
    EXPECT_FALSE(log.Contains("Dumping all entries:"));
    EXPECT_EQ(log.Contains(Line(users, "not an owner")), c.not_an_owner);
  }
}

TEST(FolderUsersController, AMemberIsNoOwnerAndADeviceOutsideTheListIsNoUser) {
  const Folder folder({ACLEntryState::kActive, true, false});
  FolderUsersController bobs = folder.Controller(Bob());
  EXPECT_FALSE(bobs.IsSelfOwner());
  EXPECT_EQ(bobs.GetSelf()->GetAccessType(), FolderAccessType::kReadWrite);

  FolderUsersController carols = folder.Controller(TestIdentity(2));
  EXPECT_EQ(carols.GetSelf()->GetAccessType(), FolderAccessType::kNoUser);
  EXPECT_FALSE(carols.IsSelfOwner());
  ScopedLogMask mask(kACLLogCategory);
  CaptureLog log;
  EXPECT_FALSE(carols.SetUserAccessType(*carols.FindUser(Bob()->GetId()), FolderAccessType::kOwner));
  EXPECT_TRUE(log.Contains(Line(carols, "not an owner")));
}

TEST(FolderUsersController, AnOwnerDemotingItselfRevokesBothItsGrants) {
  // The test body stands in for the core message thread.
  CoreLock core_lock;
  const Folder folder({ACLEntryState::kActive, false, false});
  FolderUsersController users = folder.Controller();
  std::shared_ptr<FolderUser> alice = users.FindUser(Alice()->GetId());
  ASSERT_TRUE(users.SetUserAccessType(*alice, FolderAccessType::kReadOnly));
  EXPECT_EQ(folder.acl->FindActiveWriteEntry(Alice()->GetId()), nullptr);
  EXPECT_EQ(folder.acl->FindActiveAuthorityByCN(Alice()->GetId()), nullptr);
  EXPECT_EQ(folder.Controller().GetSelf()->GetAccessType(), FolderAccessType::kReadOnly);
  EXPECT_EQ(alice->GetAccessType(), FolderAccessType::kReadOnly);
}

}  // namespace

}  // namespace zuza
