// The merge controller on a certificate-managed folder: the access-list
// merge that precedes the tree comparison, entries refused as a whole, and
// the access check of the tree and file messages.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "codec/benc_dict.h"
#include "codec/benc_list.h"
#include "identity/acl_entry.h"
#include "identity/acl_test_entries.h"
#include "identity/acl_test_folder.h"
#include "identity/folder_acl.h"
#include "identity/managed_folder_key.h"
#include "peer_messaging/merge_controller_fixture.h"
#include "support/capture_log.h"
#include "support/scoped_log_mask.h"

namespace zuza {

namespace {

using Entries = std::vector<std::shared_ptr<BaseACLEntry>>;
using Names = std::vector<std::string>;

// A device's own copy of the entries, as each device holds entry objects of
// its own.
std::shared_ptr<FolderACL> DeviceList(const Entries& entries) {
  BencodedDict saved;
  BencodedList& list = *saved.AddList("entries");
  for (const auto& entry : entries) entry->Serialize(*list.AddDict(), false);
  return FolderACL::FolderACLFromDict(TestRootCertificate(), saved, nullptr);
}

// The folder's key on a device, holding that device's access list.
std::shared_ptr<ManagedFolderKey> KeyWith(std::shared_ptr<FolderACL> acl, int identity = 0) {
  auto key = std::make_shared<ManagedFolderKey>(
      TestIdentity(identity), TestRootCertificate(),
      IssueTestAccessCertificate(TestRootCertificate(), *TestIdentity(identity)));
  key->SetACL(std::move(acl));
  return key;
}

const ByteVector& UserOf(int identity) {
  return TestIdentity(identity)->GetId();
}

class MergeAclTest : public MergeControllerTest {
 protected:
  std::unique_ptr<VavoFolderMergeController> Master(const std::shared_ptr<FolderKey>& key) {
    return MakeController(a_, b_, true, kNewPeer, key);
  }
  std::unique_ptr<VavoFolderMergeController> Slave(const std::shared_ptr<FolderKey>& key) {
    return MakeController(b_, a_, false, kNewPeer, key);
  }

  static BencodedDict AclEntries(const Entries& entries) {
    BencodedDict message = Named("acl_entries");
    BencodedList& list = *message.AddList("list");
    for (const auto& entry : entries) entry->Serialize(*list.AddDict(), true);
    return message;
  }
};

TEST_F(MergeAclTest, OneDifferingEntryIsAskedForAloneAndTheRootExchangeStartsAgain) {
  const std::shared_ptr<BaseACLEntry> shared = AccessEntry(0);
  const std::shared_ptr<BaseACLEntry> older = AccessEntry(1);
  const std::shared_ptr<BaseACLEntry> newer = AccessEntry(1);
  ASSERT_EQ(older->GetId(), newer->GetId());
  const std::shared_ptr<FolderACL> master_acl = DeviceList({shared, older});
  const std::shared_ptr<FolderACL> slave_acl = DeviceList({shared, newer});
  ASSERT_NE(master_acl->GetHash(), slave_acl->GetHash());

  std::unique_ptr<VavoFolderMergeController> master = Master(KeyWith(master_acl));
  std::unique_ptr<VavoFolderMergeController> slave = Slave(KeyWith(slave_acl));
  std::unique_ptr<FolderMerges> master_merges = MakeFolderMerges(a_);
  const std::shared_ptr<PeerMessageConnection> to_master = MakeConnection(a_, b_, UserOf(1));
  const MergeRun run = RunMerge(*master, *slave, {&master_merges->controller, to_master.get()}, {});

  EXPECT_EQ(run.names, (Names{"get_root", "root", "get_acl_nodes", "acl_nodes", "get_acl_entries",
                              "acl_entries", "get_root", "root"}));
  EXPECT_EQ(run.failed, nullptr);
  const BencodedList* wanted = run.messages.at(4).GetListConst("list");
  ASSERT_NE(wanted, nullptr);
  ASSERT_EQ(wanted->Size(), 1u);
  EXPECT_EQ(wanted->GetBytes(0), newer->GetId());
  EXPECT_EQ(master_acl->GetHash(), slave_acl->GetHash());
  EXPECT_TRUE(master->acl_merge_finished());
  EXPECT_TRUE(master->trees_equal());
  // The master stored entries: its merge became the folder's exclusive one.
  EXPECT_TRUE(master_merges->went_exclusive());
  // The restarted exchange carries the merged list's hash.
  EXPECT_EQ(run.messages.at(6).GetBytes("acl_hash"), master_acl->GetHash());
}

TEST_F(MergeAclTest, TheMastersExtraEntriesGoOutTogetherAndTheSlaveAccepts) {
  const Entries entries = {AccessEntry(0), AccessEntry(1), WriteEntry(1)};
  const std::shared_ptr<FolderACL> master_acl = DeviceList(entries);
  const std::shared_ptr<FolderACL> slave_acl = DeviceList({entries[0]});

  std::unique_ptr<VavoFolderMergeController> master = Master(KeyWith(master_acl));
  std::unique_ptr<VavoFolderMergeController> slave = Slave(KeyWith(slave_acl));
  std::unique_ptr<FolderMerges> slave_merges = MakeFolderMerges(b_);
  const std::shared_ptr<PeerMessageConnection> to_slave = MakeConnection(b_, a_, UserOf(0));
  const MergeRun run = RunMerge(*master, *slave, {}, {&slave_merges->controller, to_slave.get()});

  EXPECT_EQ(run.names, (Names{"get_root", "root", "get_acl_nodes", "acl_nodes", "acl_entries",
                              "acl_entries_accepted", "get_root", "root"}));
  const BencodedList* sent = run.messages.at(4).GetListConst("list");
  ASSERT_NE(sent, nullptr);
  EXPECT_EQ(sent->Size(), 2u);
  EXPECT_EQ(slave_acl->GetStore().entries().size(), 3u);
  EXPECT_EQ(master_acl->GetHash(), slave_acl->GetHash());
  EXPECT_TRUE(slave_merges->went_exclusive());
  EXPECT_TRUE(master->acl_merge_finished());
}

TEST_F(MergeAclTest, AListStillDifferentAfterItsMergeEndsTheMerge) {
  ScopedLogMask mask(64);
  CaptureLog log;
  const std::shared_ptr<FolderACL> acl = DeviceList({AccessEntry(0)});
  std::unique_ptr<VavoFolderMergeController> master = Master(KeyWith(acl));
  BencodedDict get_root;
  master->GenerateInitialRequest(get_root);
  BencodedDict root;
  ASSERT_TRUE(Deliver(*Slave(KeyWith(DeviceList({}))), get_root, root));
  ASSERT_EQ(root.GetString("m"), "root");

  BencodedDict reply;
  ASSERT_TRUE(Deliver(*master, root, reply));
  EXPECT_EQ(reply.GetString("m"), "get_acl_nodes");
  EXPECT_EQ(reply.Size(), 1u);

  reply.Clear();
  ASSERT_TRUE(Deliver(*master, Named("acl_entries_accepted"), reply));
  EXPECT_EQ(reply.GetString("m"), "get_root");

  reply.Clear();
  EXPECT_FALSE(Deliver(*master, root, reply));
  EXPECT_EQ(reply.Size(), 0u);
  EXPECT_EQ(master->error_code(), VAVO_ERROR::SE_NO_ERROR);
  EXPECT_TRUE(log.Contains("ACL is still different after sync, aborting"));
}

TEST_F(MergeAclTest, EntriesWithOneRefusedAreRefusedWholeAndCloseNoOtherMerge) {
  const std::shared_ptr<X509VavoCertificate> stranger = IssueTestAuthority(TestRootCertificate(), 0x33);
  struct Case {
    const char* name;
    Entries entries;
    bool with_non_dict;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {"one good entry", {AccessEntry(1)}, false, true},
      {"a good entry and one of an unknown signer", {AccessEntry(1), AccessEntry(2, stranger)}, false, false},
      {"an entry of an unknown signer", {AccessEntry(2, stranger)}, false, false},
      {"a good entry and a number", {AccessEntry(1)}, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::shared_ptr<FolderACL> acl = DeviceList({AccessEntry(0)});
    const ByteVector hash_before = acl->GetHash();
    std::unique_ptr<VavoFolderMergeController> slave = Slave(KeyWith(acl));
    std::unique_ptr<FolderMerges> merges = MakeFolderMerges(b_);
    const std::shared_ptr<PeerMessageConnection> connection = MakeConnection(b_, a_, UserOf(0));
    BencodedDict message = AclEntries(c.entries);
    if (c.with_non_dict) message.GetList("list")->AppendInt(5);
    BencodedDict reply;
    EXPECT_EQ(Deliver(*slave, message, reply, &merges->controller, connection.get()), c.accepted);
    if (c.accepted) {
      EXPECT_EQ(reply.GetString("m"), "acl_entries_accepted");
      EXPECT_EQ(acl->GetStore().entries().size(), 2u);
      EXPECT_TRUE(merges->went_exclusive());
      EXPECT_EQ(slave->error_code(), VAVO_ERROR::SE_NO_ERROR);
    } else {
      EXPECT_EQ(reply.Size(), 0u);
      EXPECT_EQ(slave->error_code(), VAVO_ERROR::SE_MC_INVALID_ACL);
      EXPECT_EQ(slave->error_message(), "Failed process message. Invalid ACL");
      EXPECT_EQ(acl->GetStore().entries().size(), 1u);
      EXPECT_EQ(acl->GetHash(), hash_before);
      // No other merge of the folder was closed for it.
      EXPECT_FALSE(merges->went_exclusive());
    }
  }
}

TEST_F(MergeAclTest, TreeAndFileMessagesNeedAPeerUserTheListAdmits) {
  struct Case {
    const char* name;
    bool with_list;
    bool with_connection;
    int identity;
    bool passes;
  };
  const Case cases[] = {
      {"an admitted user", true, true, 1, true},
      {"a user the list does not know", true, true, 2, false},
      {"no connection to ask about", true, false, 1, false},
      {"a folder without an access list", false, false, 0, true},
  };
  AddCommonEntries();
  ScopedLogMask mask(64);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CaptureLog log;
    const std::shared_ptr<FolderKey> key =
        c.with_list ? std::shared_ptr<FolderKey>(KeyWith(DeviceList({AccessEntry(0), AccessEntry(1)})))
                    : nullptr;
    std::unique_ptr<VavoFolderMergeController> slave = Slave(key);
    const std::shared_ptr<PeerMessageConnection> connection = MakeConnection(b_, a_, UserOf(c.identity));
    BencodedDict message = Named("get_have_pieces");
    message.SetBytes("prev_hash", ByteVector(20, 0));
    BencodedDict reply;
    EXPECT_EQ(Deliver(*slave, message, reply, nullptr, c.with_connection ? connection.get() : nullptr),
              c.passes);
    if (c.passes) {
      EXPECT_EQ(reply.GetString("m"), "have_pieces");
      EXPECT_EQ(slave->error_code(), VAVO_ERROR::SE_NO_ERROR);
    } else {
      EXPECT_EQ(reply.Size(), 0u);
      EXPECT_EQ(slave->error_code(), VAVO_ERROR::SE_MC_INVALID_ACL);
      EXPECT_EQ(slave->error_message(), "Failed to verify access permissions for remote user.");
      EXPECT_TRUE(log.Contains("failed to verify access permissions for remote user, aborting"));
      EXPECT_TRUE(log.Contains("failed to verify remote user"));
    }
  }
}

TEST_F(MergeAclTest, AccessListMessagesWithoutTheirListAreBad) {
  struct Case {
    const char* name;
    BencodedDict message;
    bool to_master;
  };
  BencodedDict number_id = Named("get_acl_entries");
  number_id.AddList("list")->AppendInt(3);
  const std::vector<Case> cases = {
      {"acl_nodes", Named("acl_nodes"), true},
      {"get_acl_entries", Named("get_acl_entries"), false},
      {"acl_entries", Named("acl_entries"), false},
      {"get_acl_entries", number_id, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message.Encode().ToBasicString());
    const std::shared_ptr<FolderACL> acl = DeviceList({AccessEntry(0)});
    std::unique_ptr<VavoFolderMergeController> controller =
        c.to_master ? Master(KeyWith(acl)) : Slave(KeyWith(acl));
    BencodedDict reply;
    EXPECT_FALSE(Deliver(*controller, c.message, reply));
    EXPECT_EQ(reply.Size(), 0u);
    EXPECT_EQ(controller->error_code(), VAVO_ERROR::SE_MC_INVALID_MESSAGE);
    EXPECT_EQ(controller->error_message(), std::string("Failed to process message '") + c.name + "'.");
  }
}

TEST_F(MergeAclTest, TheAccessListHashGoesOutAsItIs) {
  for (const bool empty : {true, false}) {
    SCOPED_TRACE(empty ? "never computed" : "of one entry");
    const std::shared_ptr<FolderACL> acl =
        empty ? std::make_shared<FolderACL>(TestRootCertificate()) : DeviceList({AccessEntry(0)});
    BencodedDict get_root;
    Master(KeyWith(acl))->GenerateInitialRequest(get_root);
    ASSERT_NE(get_root.Find("acl_hash"), nullptr);
    EXPECT_EQ(get_root.GetBytes("acl_hash"), acl->GetHash());
    EXPECT_EQ(get_root.GetBytes("acl_hash").size(), empty ? 0u : 20u);

    BencodedDict root;
    ASSERT_TRUE(Deliver(*Slave(KeyWith(acl)), get_root, root));
    EXPECT_EQ(root.GetBytes("acl_hash"), acl->GetHash());
  }
}

}  // namespace

}  // namespace zuza
