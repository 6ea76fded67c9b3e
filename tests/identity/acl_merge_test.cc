#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "codec/benc_list.h"
#include "identity/acl_entry.h"
#include "identity/acl_test_entries.h"
#include "identity/acl_test_folder.h"
#include "identity/folder_acl.h"
#include "support/capture_log.h"
#include "support/scoped_log_mask.h"

namespace zuza {

namespace {

using Entries = std::vector<std::shared_ptr<BaseACLEntry>>;

class RecordingListener final : public FolderACLListener {
 public:
  void OnACLChanged() override { ++changes; }
  void OnACLUsersChanged(const ACLUserIds& users) override { user_changes.push_back(users); }

  int changes = 0;
  std::vector<ACLUserIds> user_changes;
};

std::shared_ptr<BaseACLEntry> Authority(uint8_t first_id_byte) {
  return AuthorityEntry(IssueTestAuthority(TestRootCertificate(), first_id_byte));
}

// Each list holds entry objects of its own, as two devices do.
std::shared_ptr<FolderACL> DeviceListOf(const Entries& entries, FolderACLListener* listener = nullptr) {
  BencodedDict saved;
  BencodedList& list = *saved.AddList("entries");
  for (const auto& entry : entries) entry->Serialize(*list.AddDict(), false);
  return FolderACL::FolderACLFromDict(TestRootCertificate(), saved, listener);
}

BencodedList Sent(const Entries& entries) {
  BencodedList list;
  for (const auto& entry : entries) entry->Serialize(*list.AddDict(), true);
  return list;
}

ByteVector Id(const std::shared_ptr<BaseACLEntry>& entry) {
  return entry->GetId();
}

std::vector<ByteVector> Ids(const Entries& entries) {
  std::vector<ByteVector> ids;
  for (const auto& entry : entries) ids.push_back(entry->GetId());
  return ids;
}

TEST(ACLMerge, TheSummaryListsEveryEntryInKeyOrder) {
  const std::shared_ptr<FolderACL> acl = DeviceListOf({WriteEntry(0), AccessEntry(1), AccessEntry(0)});
  BencodedList nodes;
  acl->GetNodes(nodes);
  ASSERT_EQ(nodes.Size(), 3u);
  size_t index = 0;
  for (const auto& [id, entry] : acl->GetStore().entries()) {
    const BencodedDict& node = *nodes.GetDictConst(index++);
    EXPECT_EQ(node.GetBytes("id"), id);
    EXPECT_EQ(node.GetBytes("hash"), entry->GetHash());
    EXPECT_EQ(node.Size(), 2u);
  }
}

TEST(ACLMerge, ComparingASummaryRequestsWhatDiffersAndSendsWhatThePeerLacks) {
  const Entries entries = {AccessEntry(0), AccessEntry(1), WriteEntry(0)};
  const std::shared_ptr<FolderACL> acl = DeviceListOf(entries);
  const ByteVector unknown(20, 0x77);
  struct Node {
    ByteVector id;
    ByteVector hash;
  };
  struct Case {
    const char* name;
    std::vector<Node> nodes;
    bool with_non_dict;
    std::vector<ByteVector> requested;
    std::vector<ByteVector> local_only;
  };
  const ByteVector hash0 = entries[0]->GetHash();
  ByteVector other_hash = entries[1]->GetHash();
  other_hash[0] ^= 1;
  ByteVector short_hash = entries[2]->GetHash();
  short_hash.resize(19);
  const Case cases[] = {
      {"the same list",
       {{Id(entries[0]), hash0},
        {Id(entries[1]), entries[1]->GetHash()},
        {Id(entries[2]), entries[2]->GetHash()}},
       false,
       {},
       {}},
      {"another version, an unknown id, a missing entry",
       {{unknown, hash0}, {Id(entries[1]), other_hash}, {Id(entries[0]), hash0}},
       true,
       {unknown, Id(entries[1])},
       {Id(entries[2])}},
      {"a hash of another length",
       {{Id(entries[2]), short_hash}},
       false,
       {Id(entries[2])},
       {Id(entries[0]), Id(entries[1])}},
      {"an empty summary", {}, false, {}, Ids(entries)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BencodedList nodes;
    for (const Node& n : c.nodes) {
      BencodedDict& node = *nodes.AddDict();
      node.SetBytes("id", n.id);
      node.SetBytes("hash", n.hash);
    }
    if (c.with_non_dict) nodes.AppendInt(3);
    std::vector<ByteVector> requested;
    Entries local_only;
    acl->CompareNodes(nodes, requested, local_only);
    EXPECT_EQ(requested, c.requested);
    // In key order.
    std::vector<ByteVector> expected_local = c.local_only;
    std::sort(expected_local.begin(), expected_local.end(), ACLIdOrder());
    EXPECT_EQ(Ids(local_only), expected_local);
  }
}

TEST(ACLMerge, RequestedEntriesAreAnsweredWithoutHashUpToTheFirstUnknownId) {
  const Entries entries = {AccessEntry(0), WriteEntry(1)};
  const std::shared_ptr<FolderACL> acl = DeviceListOf(entries);
  const std::vector<ByteVector> ids = {Id(entries[1]), ByteVector(20, 0x77), Id(entries[0])};
  BencodedList list;
  acl->GetEntries(list, ids);
  ASSERT_EQ(list.Size(), 1u);
  const BencodedDict& sent = *list.GetDictConst(0);
  EXPECT_EQ(sent.Find("hash"), nullptr);
  BencodedDict expected;
  entries[1]->Serialize(expected, true);
  EXPECT_EQ(sent.Encode(), expected.Encode());
}

TEST(ACLMerge, TwoDifferingListsAgreeAfterOneExchangeEachWay) {
  const std::shared_ptr<BaseACLEntry> shared_access = AccessEntry(0);
  const std::shared_ptr<BaseACLEntry> write = WriteEntry(0);
  const std::shared_ptr<BaseACLEntry> newer_write = write->Clone();
  newer_write->SetState(ACLEntryState::kRevoked, TestRootSigner(), 0);
  const std::shared_ptr<BaseACLEntry> access = AccessEntry(1);
  const std::shared_ptr<BaseACLEntry> newer_access = access->Clone();
  newer_access->SetState(ACLEntryState::kRevoked, TestRootSigner(), 0);

  // The initiator holds the older write grant and the newer access entry.
  RecordingListener initiator_listener;
  RecordingListener responder_listener;
  const std::shared_ptr<FolderACL> initiator =
      DeviceListOf({shared_access, write, newer_access, AccessEntry(2)}, &initiator_listener);
  const std::shared_ptr<FolderACL> responder =
      DeviceListOf({shared_access, newer_write, access, WriteEntry(1), Authority(0x10)}, &responder_listener);
  ASSERT_NE(initiator->GetHash(), responder->GetHash());

  BencodedList responder_nodes;
  responder->GetNodes(responder_nodes);
  std::vector<ByteVector> requested;
  Entries to_send;
  initiator->CompareNodes(responder_nodes, requested, to_send);
  BencodedList answered;
  responder->GetEntries(answered, requested);
  EXPECT_TRUE(initiator->ProcessEntries(answered, true, to_send));

  Entries responder_newer;
  EXPECT_TRUE(responder->ProcessEntries(Sent(to_send), false, responder_newer));
  EXPECT_TRUE(responder_newer.empty());
  EXPECT_EQ(initiator->GetHash(), responder->GetHash());
  EXPECT_EQ(initiator->GetStore().entries().size(), 6u);
  EXPECT_EQ(initiator->Find(Id(write))->GetState(), ACLEntryState::kRevoked);
  EXPECT_EQ(responder->Find(Id(access))->GetState(), ACLEntryState::kRevoked);
  EXPECT_EQ(initiator_listener.user_changes.size(), 1u);
  EXPECT_EQ(responder_listener.user_changes.size(), 1u);
}

// A local and a remote version of one entry, made from one original.
struct Versions {
  std::shared_ptr<BaseACLEntry> local;
  std::shared_ptr<BaseACLEntry> remote;
};

Versions RevokedThenNewer(const std::shared_ptr<BaseACLEntry>& original) {
  Versions v{original->Clone(), original->Clone()};
  v.local->SetState(ACLEntryState::kRevoked, TestRootSigner(), 0);
  // A later pair of versions: revoked, then granted again.
  v.remote->SetState(ACLEntryState::kRevoked, TestRootSigner(), 0);
  v.remote->SetState(ACLEntryState::kActive, TestRootSigner(), 0);
  return v;
}

TEST(ACLMerge, ARemoteVersionIsTakenOnlyWhenNewerAndNotOverARevokedGrant) {
  struct Case {
    const char* name;
    std::function<Versions()> make;
    bool accepted;
    bool sent_back;
    bool initiator = true;
  };
  const auto older_remote = [] {
    const std::shared_ptr<BaseACLEntry> write = WriteEntry(1);
    Versions v{write->Clone(), write->Clone()};
    v.local->SetState(ACLEntryState::kRevoked, TestRootSigner(), 0);
    return v;
  };
  const Case cases[] = {
      {"a newer access entry over a revoked one", [] { return RevokedThenNewer(AccessEntry(0)); }, true,
       false},
      {"a newer write entry over a revoked one", [] { return RevokedThenNewer(WriteEntry(0)); }, false,
       false},
      {"a newer authority over a revoked one", [] { return RevokedThenNewer(Authority(0x11)); }, false,
       false},
      {"an older remote version", older_remote, false, true},
      // The answering side asked for what it lacks: an older version is a
      // peer's fault, reported, and still answered.
      {"an older remote version to the answering side", older_remote, false, true, false},
      {"the same version again",
       [] {
         const std::shared_ptr<BaseACLEntry> access = AccessEntry(1);
         return Versions{access->Clone(), access->Clone()};
       },
       true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Versions v = c.make();
    RecordingListener listener;
    const std::shared_ptr<FolderACL> acl = DeviceListOf({v.local, AccessEntry(2)}, &listener);
    const std::shared_ptr<BaseACLEntry> local = acl->Find(Id(v.local));
    const ByteVector hash = acl->GetHash();
    Entries out_newer;
    ScopedLogMask mask(kACLLogCategory);
    CaptureLog log;

    EXPECT_TRUE(acl->ProcessEntries(Sent({v.remote}), c.initiator, out_newer));
    const std::shared_ptr<BaseACLEntry> stored = acl->Find(Id(v.local));
    EXPECT_EQ(stored->GetHash(), c.accepted ? v.remote->GetHash() : local->GetHash());
    EXPECT_EQ(stored != local, c.accepted);
    EXPECT_EQ(out_newer, c.sent_back ? Entries{local} : Entries{});
    if (c.accepted) {
      ASSERT_EQ(listener.user_changes.size(), 1u);
      EXPECT_EQ(listener.user_changes[0], ACLUserIds{v.local->GetUserId()});
      EXPECT_EQ(stored->GetACL(), acl.get());
      EXPECT_EQ(local->GetACL(), nullptr);
    } else {
      EXPECT_TRUE(listener.user_changes.empty());
      EXPECT_EQ(acl->GetHash(), hash);
    }
    EXPECT_EQ(log.Contains("already revoked, rejecting remote"), !c.accepted && !c.sent_back);
    EXPECT_EQ(log.Contains("got older entry, will send newer version to remote"), c.sent_back);
    EXPECT_TRUE(log.Contains("ProcessEntries - processing remote entry:"));
    EXPECT_EQ(log.Contains("assert failed"), !c.initiator);
  }
}

TEST(ACLMerge, AnEntryReplacedByTheMergeIsNeverSentBack) {
  const std::shared_ptr<BaseACLEntry> write = WriteEntry(0);
  const std::shared_ptr<BaseACLEntry> older = write->Clone();
  write->SetState(ACLEntryState::kRevoked, TestRootSigner(), 0);
  write->SetState(ACLEntryState::kActive, TestRootSigner(), 0);
  const std::shared_ptr<BaseACLEntry> newest = write->Clone();
  newest->SetState(ACLEntryState::kRevoked, TestRootSigner(), 0);
  const std::shared_ptr<BaseACLEntry> access = AccessEntry(1);
  const std::shared_ptr<BaseACLEntry> newer_access = access->Clone();
  newer_access->SetState(ACLEntryState::kRevoked, TestRootSigner(), 0);

  const std::shared_ptr<FolderACL> acl = DeviceListOf({write, access, AccessEntry(2)});
  // The peer's summary lacks the access entry: it is to be sent...
  BencodedList nodes;
  Entries out_newer;
  std::vector<ByteVector> requested;
  acl->CompareNodes(nodes, requested, out_newer);
  ASSERT_EQ(out_newer.size(), 3u);
  // ...but the peer sends a newer one anyway; and it sends the write grant
  // older, then newer, than the local one.
  EXPECT_TRUE(acl->ProcessEntries(Sent({older, newest, newer_access}), true, out_newer));
  EXPECT_EQ(acl->Find(Id(write))->GetHash(), newest->GetHash());
  EXPECT_EQ(acl->Find(Id(access))->GetHash(), newer_access->GetHash());
  ASSERT_EQ(out_newer.size(), 1u);
  EXPECT_EQ(out_newer[0]->GetUserId(), TestIdentity(2)->GetId());
  for (const auto& entry : out_newer) EXPECT_EQ(acl->Find(entry->GetId()), entry);
}

TEST(ACLMerge, RemoteEntriesVerifyTogetherOrAreDropped) {
  const std::shared_ptr<X509VavoCertificate> authority_certificate =
      IssueTestAuthority(TestRootCertificate(), 0x12);
  const std::shared_ptr<BaseACLEntry> authority =
      std::make_shared<AuthorityACLEntry>(authority_certificate, TestRootSigner(), kGrantTime);
  const std::shared_ptr<BaseACLEntry> issued =
      std::make_shared<AccessACLEntry>(TestIdentity(1), TestSigner(authority_certificate), kGrantTime);
  // Signed by an authority no list holds.
  const std::shared_ptr<BaseACLEntry> stray = std::make_shared<WriteACLEntry>(
      *TestIdentity(2), TestSigner(IssueTestAuthority(TestRootCertificate(), 0x13)));

  RecordingListener listener;
  const std::shared_ptr<FolderACL> acl = DeviceListOf({AccessEntry(0)}, &listener);
  Entries out_newer;
  ScopedLogMask mask(kACLLogCategory);
  CaptureLog log;
  // The issued entry comes before its issuer.
  EXPECT_FALSE(acl->ProcessEntries(Sent({issued, stray, authority}), true, out_newer));
  EXPECT_NE(acl->Find(Id(issued)), nullptr);
  EXPECT_NE(acl->Find(Id(authority)), nullptr);
  EXPECT_EQ(acl->Find(Id(stray)), nullptr);
  EXPECT_TRUE(
      log.Contains("ProcessEntries - failed to verify signature of remote entry " + Id(stray).ToString()));
  ASSERT_EQ(listener.user_changes.size(), 1u);
  EXPECT_FALSE(listener.user_changes[0].contains(TestIdentity(2)->GetId()));
}

TEST(ACLMerge, AListThatDoesNotReadChangesNothing) {
  struct Case {
    const char* name;
    std::function<void(BencodedList&)> spoil;
  };
  const Case cases[] = {
      {"an entry of type 4",
       [](BencodedList& list) {
         BencodedDict& main = *list.GetDict(1)->GetDict("main");
         main.Remove("type");
         main.SetInt("type", 4);
       }},
      {"an element that is no dictionary", [](BencodedList& list) { list.AppendText("entry"); }},
      {"an entry without a signature", [](BencodedList& list) { list.GetDict(0)->Remove("signature"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingListener listener;
    const std::shared_ptr<FolderACL> acl = DeviceListOf({AccessEntry(0)}, &listener);
    const ByteVector hash = acl->GetHash();
    BencodedList remote = Sent({AccessEntry(1), WriteEntry(1)});
    c.spoil(remote);
    Entries out_newer;
    EXPECT_FALSE(acl->ProcessEntries(remote, true, out_newer));
    EXPECT_EQ(acl->GetHash(), hash);
    EXPECT_EQ(acl->GetStore().entries().size(), 1u);
    EXPECT_EQ(listener.changes, 0);
    EXPECT_TRUE(listener.user_changes.empty());
  }
}

TEST(ACLMerge, AnEmptyRemoteListOnlyTellsWhetherTheListVerifies) {
  const std::shared_ptr<BaseACLEntry> stray = std::make_shared<WriteACLEntry>(
      *TestIdentity(2), TestSigner(IssueTestAuthority(TestRootCertificate(), 0x14)));
  for (const bool with_stray : {false, true}) {
    SCOPED_TRACE(with_stray ? "an entry that does not verify" : "every entry verifies");
    RecordingListener listener;
    const std::shared_ptr<FolderACL> acl =
        DeviceListOf(with_stray ? Entries{AccessEntry(0), stray} : Entries{AccessEntry(0)}, &listener);
    const ByteVector hash = acl->GetHash();
    Entries out_newer;
    EXPECT_EQ(acl->ProcessEntries(BencodedList(), true, out_newer), !with_stray);
    EXPECT_EQ(acl->GetHash(), hash);
    EXPECT_EQ(acl->GetStore().entries().size(), with_stray ? 2u : 1u);
    EXPECT_EQ(listener.changes, 0);
  }
}

TEST(ACLMerge, TheTrialOfRemoteEntriesAnswersAsTheMergeWouldAndChangesNothing) {
  const std::shared_ptr<X509VavoCertificate> authority_certificate =
      IssueTestAuthority(TestRootCertificate(), 0x15);
  const std::shared_ptr<BaseACLEntry> authority =
      std::make_shared<AuthorityACLEntry>(authority_certificate, TestRootSigner(), kGrantTime);
  const std::shared_ptr<BaseACLEntry> issued =
      std::make_shared<AccessACLEntry>(TestIdentity(1), TestSigner(authority_certificate), kGrantTime);
  const std::shared_ptr<BaseACLEntry> stray = std::make_shared<WriteACLEntry>(
      *TestIdentity(2), TestSigner(IssueTestAuthority(TestRootCertificate(), 0x16)));
  const std::shared_ptr<BaseACLEntry> local_write = WriteEntry(0);
  const std::shared_ptr<BaseACLEntry> older_write = local_write->Clone();
  local_write->SetState(ACLEntryState::kRevoked, TestRootSigner(), 0);
  struct Case {
    const char* name;
    Entries remote;
    bool with_non_dict;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {"nothing", {}, false, true},
      {"a new entry", {AccessEntry(1)}, false, true},
      {"an issued entry before its issuer", {issued, authority}, false, true},
      {"an older version, which the merge leaves out", {older_write}, false, true},
      {"a new entry and one of an unknown signer", {AccessEntry(1), stray}, false, false},
      {"an issued entry without its issuer", {issued}, false, false},
      {"a new entry and an element that is no dictionary", {AccessEntry(1)}, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BencodedList remote = Sent(c.remote);
    if (c.with_non_dict) remote.AppendInt(1);
    RecordingListener listener;
    const std::shared_ptr<FolderACL> tried = DeviceListOf({AccessEntry(0), local_write}, &listener);
    const ByteVector hash = tried->GetHash();
    EXPECT_EQ(tried->WouldAcceptEntries(remote), c.accepted);
    EXPECT_EQ(tried->GetHash(), hash);
    EXPECT_EQ(tried->GetStore().entries().size(), 2u);
    EXPECT_EQ(listener.changes, 0);
    EXPECT_TRUE(listener.user_changes.empty());
    // The merge itself answers the same.
    Entries out_newer;
    EXPECT_EQ(tried->ProcessEntries(remote, true, out_newer), c.accepted);
  }
}

}  // namespace

}  // namespace zuza
