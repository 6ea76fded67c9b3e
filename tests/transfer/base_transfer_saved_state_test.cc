// A folder transfer's record in the manager's saved state: what it writes,
// in which order, and that a record loaded and saved again is the same,
// byte for byte; and the records that LoadState refuses or partly skips.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/bytevector.h"
#include "base/sockaddr.h"
#include "codec/benc_dict.h"
#include "codec/benc_list.h"
#include "codec/vavo_serializer.h"
#include "core/core_lock.h"
#include "core/run_context.h"
#include "identity/acl_test_entries.h"
#include "identity/managed_folder_key.h"
#include "identity/peer_id.h"
#include "identity/unmanaged_folder_key.h"
#include "peers/vavo_peer.h"
#include "platform/clock_cache.h"
#include "settings/setting_ids.h"
#include "settings/settings_registry.h"
#include "settings/settings_values.h"
#include "settings/transfer_settings.h"
#include "support/capture_log.h"
#include "support/fake_clock.h"
#include "support/scoped_log_mask.h"
#include "support/text_bytes.h"
#include "transfer/base_transfer.h"
#include "transfer/fake_transfer_host.h"
#include "transfer/transfer_fixture.h"
#include "transfer/folder_state.h"
#include "transfer/saved_entry.h"
#include "transfer/test_transfer.h"

namespace zuza {

namespace {

constexpr const char* kRecordSecret = "AEEA6FQ5EQVTEOKAI5HFKXDDNJYXQ74G";

using TransferSavedStateTest = TransferTest;

TEST_F(TransferSavedStateTest, SaveLoadSaveGivesTheSameBytes) {
  TestTransfer original(creator_);
  ASSERT_TRUE(original.Init(UnmanagedFolderKey::Create(kRecordSecret), nullptr, {}, false));
  original.SetId(0x1122334455667788ull);
  original.SetJobIdField("job-7");
  original.SetStatusTextField("seeding");
  original.SetUiName("Photos \xC3\xA9t\xC3\xA9");
  original.SetMetadata("{\"a\":1}");
  original.SetPathPattern("%HOME%", "/home/u");
  original.SetPathPattern("%DATA%", "/srv/data");
  original.SetMinAllowedInterface(3);
  original.AddAllowedSsid("office");
  original.AddAllowedSsid("home");
  original.SetStartId(42);
  TransferCounters& counters = original.GetCounters();
  counters.down_transferred = 5000000000ull;
  counters.up_transferred = 7;
  counters.files_downloaded = 3;
  counters.disconnects = 2;
  counters.progress_down = 99;
  counters.last_vavo_completed = 1690000000;
  counters.ever_connected = true;
  original.GetSettings()->SetByIndex<int32_t>(kHistoryMaxEvents, 17);
  original.GetFolderState()->AddPauseReasons(FolderState::kPausedByUser);
  original.GetFolderState()->SetIgnoreMtimeAssignErrors(true);
  const std::string first = Saved(original);

  TestTransfer restored(creator_);
  ASSERT_TRUE(restored.LoadState(ParseDict(first), nullptr));
  EXPECT_EQ(Saved(restored), first);

  EXPECT_EQ(restored.GetId(), 0x1122334455667788ull);
  EXPECT_EQ(restored.GetName(), "Photos \xC3\xA9t\xC3\xA9");
  EXPECT_EQ(restored.GetDateAdded(), 1700000000);
  EXPECT_EQ(restored.GetStartId(), 42);
  EXPECT_EQ(restored.GetCounters().down_transferred, 5000000000ull);
  EXPECT_TRUE(restored.GetCounters().ever_connected);
  EXPECT_EQ(restored.GetSettings()->Get<int32_t>(kHistoryMaxEvents), 17);
  EXPECT_TRUE(restored.GetSettings()->HasLocalValue(kHistoryMaxEvents));
  EXPECT_TRUE(restored.GetFolderState()->IsPausedBy(FolderState::kPausedByUser));
  EXPECT_TRUE(restored.GetFolderState()->IgnoresMtimeAssignErrors());
  EXPECT_EQ(restored.GetKey()->GetKeyId(), original.GetKey()->GetKeyId());
}

// A certificate-managed folder saves its access list beside its key; the
// loaded list is the transfer's and the key's, and saves the same again.
TEST_F(TransferSavedStateTest, AManagedFolderKeepsItsAccessList) {
  auto key =
      std::make_shared<ManagedFolderKey>(TestIdentity(0), TestRootCertificate(),
                                         IssueTestAccessCertificate(TestRootCertificate(), *TestIdentity(0)));
  key->SetACL(ListOf({AccessEntry(0), WriteEntry(0)}));
  ASSERT_TRUE(key->IsValid());
  TestTransfer original(creator_);
  ASSERT_TRUE(original.Init(key, nullptr, {}, false));
  EXPECT_EQ(original.GetACL(), key->GetACL()) << "the key's list is shared";
  const std::string first = Saved(original);
  EXPECT_NE(first.find("3:acld7:entriesl"), std::string::npos) << first;

  host_.identity = TestIdentity(0);
  TestTransfer restored(creator_);
  ASSERT_TRUE(restored.LoadState(ParseDict(first), nullptr));
  ASSERT_TRUE(restored.GetKey() && restored.GetKey()->IsManaged());
  ASSERT_TRUE(restored.GetACL());
  EXPECT_EQ(static_cast<ManagedFolderKey&>(*restored.GetKey()).GetACL(), restored.GetACL());
  EXPECT_EQ(restored.GetACL()->GetHash(), original.GetACL()->GetHash());
  EXPECT_EQ(Saved(restored), first);

  // A list beside a key that is not certificate-managed is skipped.
  const size_t acl_at = first.find("3:acld");
  const std::string plain_key = "3:keyd6:secret32:" + std::string(kRecordSecret) + "e";
  TestTransfer mixed(creator_);
  ASSERT_TRUE(mixed.LoadState(
      ParseDict("d" + first.substr(acl_at, first.find("6:paused") - acl_at) + plain_key + "e"), nullptr));
  EXPECT_FALSE(mixed.GetACL());
}

TEST_F(TransferSavedStateTest, KeysAreWrittenInTheirFixedOrder) {
  TestTransfer transfer(creator_);
  ASSERT_TRUE(transfer.Init(UnmanagedFolderKey::Create(kRecordSecret), nullptr, {}, false));
  transfer.SetId(5);
  transfer.SetPathPattern("b", "/2");
  transfer.SetPathPattern("a", "/1");
  transfer.AddAllowedSsid("z");
  transfer.AddAllowedSsid("y");
  const std::string saved = Saved(transfer);
  EXPECT_EQ(saved.rfind("d9:folder_idi5e6:job_id0:10:status_str0:7:ui_name0:10:local_vavoi0e"
                        "13:path_patternsld3:key1:a4:path2:/1ed3:key1:b4:path2:/2ee3:keyd",
                        0),
            0u)
      << saved;
  const std::vector<std::string> order = {"3:keyd",
                                          "6:pausedi",
                                          "7:stoppedi",
                                          "26:ignore_mtime_assign_errorsi",
                                          "6:labelsle",
                                          "15:use_known_hostsi0e",
                                          "5:peersle",
                                          "21:min_allowed_interfacei0e",
                                          "13:allowed_ssidsl1:y1:ze",
                                          "10:date_addedi1700000000e",
                                          "4:sized",
                                          "10:size_accumd",
                                          "16:down_transferredi0e",
                                          "14:up_transferredi0e",
                                          "16:files_downloadedi0e",
                                          "11:disconnectsi0e",
                                          "13:progress_downi0e",
                                          "19:last_vavo_completedi0e",
                                          "14:ever_connectedi0e",
                                          "4:settd",
                                          "8:metadata0:",
                                          "8:start_idi0e"};
  size_t from = 0;
  for (const std::string& key : order) {
    const size_t at = saved.find(key, from);
    ASSERT_NE(at, std::string::npos) << key << " after " << from << " in " << saved;
    from = at + key.size();
  }
  EXPECT_EQ(saved.substr(saved.size() - 14), "8:start_idi0ee");
}

TEST_F(TransferSavedStateTest, ARecordWithoutAKeyIsRefused) {
  struct Case {
    const char* name;
    const char* record;
    const char* logged;
  };
  const Case cases[] = {
      {"no key", "d9:folder_idi5ee", "SF[0000:0000]: failed to load key from config, dict = nullptr"},
      {"a key that gives none", "d3:keyd6:secret3:badee",
       "SF[0000:0000]: failed to load key from config, dict = {\"secret\":\"bad\"}"},
  };
  for (const Case& c : cases) {
    log_.Clear();
    TestTransfer transfer(creator_);
    EXPECT_FALSE(transfer.LoadState(ParseDict(c.record), nullptr)) << c.name;
    EXPECT_EQ(transfer.GetFolderState()->GetErrorForScope(ErrorScope::kFolderSetup),
              VAVO_ERROR::SE_SM_INVALID_SECRET)
        << c.name;
    EXPECT_TRUE(log_.Contains(c.logged)) << c.name;
    EXPECT_EQ(transfer.load_controller_calls, 0) << c.name;
    EXPECT_FALSE(transfer.GetFolderState()->IsInitialized()) << c.name;
  }
}

TEST_F(TransferSavedStateTest, LoadReadsWhatItCanAndSkipsTheRest) {
  const std::string key = "3:keyd6:secret32:" + std::string(kRecordSecret) + "e";
  const std::string record = "d" + key +
                             "10:local_vavoi1e"
                             "13:path_patternsl"
                             "i5e"
                             "d3:key1:a4:path2:/1e"
                             "d3:key1:be"
                             "d3:key1:a4:path2:/9e"
                             "e"
                             "4:sized13:treeSize_sizei300e14:treeSize_filesi3ee"
                             "5:peersle"
                             "8:start_idi-4e"
                             "9:folder_idi0e"
                             "e";
  TestTransfer transfer(creator_);
  int controllers = 0;
  transfer.make_controller = [&] {
    ++controllers;
    return std::shared_ptr<VavoFilesController>();
  };
  ASSERT_TRUE(transfer.LoadState(ParseDict(record), nullptr));
  EXPECT_EQ(transfer.GetPathPatterns(), (std::map<std::string, std::string>{{"a", "/9"}}))
      << "elements that are no dictionary or lack a field are skipped; a later key overwrites";
  EXPECT_TRUE(transfer.IsLocalVavo());
  EXPECT_EQ(transfer.GetSizeStats().TreeSize().GetSize(), 300u);
  EXPECT_EQ(transfer.GetSizeStats().TreeSize().GetFiles(), 3u);
  EXPECT_EQ(transfer.GetStartId(), 0) << "only a positive start id is kept";
  EXPECT_NE(transfer.GetId(), 0u) << "a saved id of 0 is drawn afresh";
  EXPECT_FALSE(transfer.GetCounters().ever_connected);
  EXPECT_EQ(controllers, 1);
  EXPECT_FALSE(transfer.GetUpdatePeersStatTask().IsArmed()) << "no files controller: no statistics";
}

// The folder's peers last across runs: each record is saved in peer order
// and restored with what it remembers, its name told to the event history;
// a record last seen peer_expiration_days ago or longer is dropped; a folder
// record without its last sync time takes the latest its peers remember.
TEST_F(TransferSavedStateTest, ThePeersAreSavedAndRestoredUnlessTooOld) {
  TestTransfer original(creator_);
  ASSERT_TRUE(original.Init(UnmanagedFolderKey::Create(kRecordSecret), nullptr, {}, false));
  const PeerID recent = PeerID::FromString("2000000000000000000000000000000000000B0B");
  const PeerID stale = PeerID::FromString("2000000000000000000000000000000000000C0C");
  for (const PeerID& id : {recent, stale}) {
    original.OnPeerFound(id, SockAddr::Parse("192.168.1.5:4000"), TRANSPORT::TCP, 0x0301000A, ByteVector(), false);
  }
  original.FindPeer(recent)->SetName("laptop");
  original.FindPeer(recent)->SetLastVavoCompleted(1690000123);
  BencodedDict record = ParseDict(Saved(original));
  BencodedList* saved_peers = record.GetList("peers");
  ASSERT_TRUE(saved_peers && saved_peers->Size() == 2) << Saved(original);
  // The boundary: exactly peer_expiration_days back is too old.
  const int64_t max_age = int64_t{g_main_settings.peer_expiration_days.load()} * 86400;
  const int64_t now = CachedWallClockSeconds.load();
  for (size_t i = 0; i < saved_peers->Size(); ++i) {
    BencodedDict* peer = saved_peers->GetDict(i);
    const bool is_recent = peer->GetBytes("id") == recent.ToByteVector();
    peer->Remove("last_seen");
    peer->SetInt64("last_seen", now - max_age + (is_recent ? 1 : 0));
  }
  record.Remove("last_vavo_completed");
  record.SetInt64("last_vavo_completed", 0);

  TestTransfer restored(creator_);
  ASSERT_TRUE(restored.LoadState(record, nullptr));
  ASSERT_EQ(restored.GetPeers().size(), 1u);
  const std::shared_ptr<VavoPeer>& peer = restored.GetPeers()[0];
  EXPECT_EQ(peer->GetPeerID(), recent);
  EXPECT_EQ(peer->GetName(), "laptop");
  EXPECT_EQ(peer->GetLastVavoCompleted(), 1690000123u);
  const uint16_t port = peer->GetCurrentAddress().port;
  EXPECT_EQ(port, 0) << "the address waits for discovery";
  EXPECT_GE(peer->GetSlotIndex(), 0);
  EXPECT_EQ(restored.FindPeer(stale), nullptr);
  EXPECT_TRUE(restored.GetCounters().ever_connected);
  EXPECT_EQ(restored.GetCounters().last_vavo_completed, 1690000123u);
  ASSERT_FALSE(host_.peer_events.names.empty());
  EXPECT_EQ(host_.peer_events.names.back(), (std::pair<PeerID, std::string>{recent, "laptop"}));
  // Saved again, the record keeps it.
  EXPECT_NE(Saved(restored).find("5:peersld2:id20:"), std::string::npos);
}

// The stopped flag is not the user's: a loaded folder takes it from the
// global sources and the network, whatever was saved.
TEST_F(TransferSavedStateTest, LoadedRunStateFollowsTheGlobalSources) {
  const std::string record = "d3:keyd6:secret32:" + std::string(kRecordSecret) + "e7:stoppedi1ee";
  host_.pause_source = true;
  host_.network_type = 0;
  TestTransfer offline(creator_);
  ASSERT_TRUE(offline.LoadState(ParseDict(record), nullptr));
  EXPECT_TRUE(offline.GetFolderState()->IsPausedBy(FolderState::kPausedGlobal));
  EXPECT_TRUE(offline.GetFolderState()->IsStopped());

  host_.pause_source = false;
  host_.network_type = 1;
  TestTransfer online(creator_);
  ASSERT_TRUE(online.LoadState(ParseDict(record), nullptr));
  EXPECT_FALSE(online.GetFolderState()->IsPausedBy(FolderState::kAnyPauseReason));
  EXPECT_FALSE(online.GetFolderState()->IsStopped());
  EXPECT_TRUE(online.GetFolderState()->IsInitialized());
}

}  // namespace

}  // namespace zuza
