// A folder transfer's life: initialisation, the pause and stop state it
// takes from the program around it, start, stop, pause and resume, removal,
// shut-down and destruction, and its reactions to a refused connection and
// to revoked access.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/bytevector.h"
#include "base/sockaddr.h"
#include "entries/vavo_file_entry.h"
#include "identity/peer_id.h"
#include "peers/vavo_peer.h"
#include "core/core_listeners.h"
#include "core/core_lock.h"
#include "core/run_context.h"
#include "core/vavo_core_listener.h"
#include "files_controller/test_files_controller.h"
#include "files_controller/vavo_files_controller.h"
#include "identity/managed_folder_key.h"
#include "identity/unmanaged_folder_key.h"
#include "platform/clock_cache.h"
#include "settings/settings_registry.h"
#include "settings/settings_view.h"
#include "settings/transfer_settings.h"
#include "support/capture_log.h"
#include "support/fake_clock.h"
#include "support/scoped_log_mask.h"
#include "transfer/base_transfer.h"
#include "transfer/fake_transfer_host.h"
#include "transfer/folder_state.h"
#include "transfer/test_transfer.h"
#include "transfer/transfer_fixture.h"
#include "transfer_errors/transfer_error.h"

namespace zuza {

namespace {

constexpr const char* kSecret = "AEEA6FQ5EQVTEOKAI5HFKXDDNJYXQ74G";

class RunStateRecorder : public VavoCoreListener {
 public:
  void OnTransferPaused(BaseTransfer* transfer, bool global) override {
    paused.emplace_back(transfer, global);
  }
  void OnTransferResumed(BaseTransfer* transfer, bool global) override {
    resumed.emplace_back(transfer, global);
  }
  void OnTransferRemoved(BaseTransfer* transfer, bool flag) override { removed.emplace_back(transfer, flag); }
  std::vector<std::pair<BaseTransfer*, bool>> paused;
  std::vector<std::pair<BaseTransfer*, bool>> resumed;
  std::vector<std::pair<BaseTransfer*, bool>> removed;
};

using TransferLifecycleTest = TransferTest;

// A transfer with its key, initialised and running (not stopped, not
// paused), with a recorder among its listeners.
class RunningTransferTest : public TransferLifecycleTest {
 protected:
  RunningTransferTest() {
    std::vector<CoreListenerEntry> listeners{CoreListenerEntry(&recorder_, "recorder")};
    EXPECT_TRUE(transfer_.Init(UnmanagedFolderKey::Create(kSecret), nullptr, listeners, false));
    log_.Clear();
  }
  ~RunningTransferTest() override { transfer_.RemoveListener(&recorder_); }

  const FolderState& State() const { return *transfer_.GetFolderState(); }

  RunStateRecorder recorder_;
  TestTransfer transfer_{creator_};
};

TEST_F(RunningTransferTest, PauseNotifiesOnlyWhenTheFirstReasonArrives) {
  transfer_.Pause(FolderState::kPausedByUser, "by user");
  transfer_.Pause(FolderState::kPausedByTag, "by tag");
  EXPECT_EQ(recorder_.paused, (std::vector<std::pair<BaseTransfer*, bool>>{{&transfer_, false}}));
  EXPECT_EQ(LinesWith("SF["), 1u);
  EXPECT_EQ(LinesWith("SF[" + transfer_.GetLogKey().ToString() + "]: paused: by user"), 1u);
  EXPECT_TRUE(State().IsPausedBy(FolderState::kPausedByUser));
  EXPECT_TRUE(State().IsPausedBy(FolderState::kPausedByTag));

  // A global pause tells the listeners so.
  transfer_.Unpause(FolderState::kPausedByUser | FolderState::kPausedByTag);
  transfer_.Pause(FolderState::kPausedGlobal, "global");
  ASSERT_EQ(recorder_.paused.size(), 2u);
  EXPECT_TRUE(recorder_.paused[1].second);
}

// A pause lets go of what was queued from every peer.
TEST_F(RunningTransferTest, APauseClearsEveryPeersDownloads) {
  const PeerID peer_id = PeerID::FromString("2000000000000000000000000000000000000B0B");
  transfer_.OnPeerFound(peer_id, SockAddr::Parse("192.168.1.5:4000"), TRANSPORT::TCP, 0x0301000A, ByteVector(),
                        false);
  VavoFileEntry file;
  file.serial = 3;
  const std::shared_ptr<VavoPeer> peer = transfer_.FindPeer(peer_id);
  peer->AddToDownloading(file);
  ASSERT_EQ(peer->GetDownloadingCount(), 1u);
  transfer_.Pause(FolderState::kPausedByUser, "by user");
  EXPECT_EQ(peer->GetDownloadingCount(), 0u);
}

TEST_F(RunningTransferTest, UnpauseResumesOnlyWhenTheLastReasonGoes) {
  transfer_.Pause(FolderState::kPausedByUser | FolderState::kPausedByTag, "two");
  transfer_.Unpause(FolderState::kPausedByUser);
  EXPECT_TRUE(recorder_.resumed.empty());
  EXPECT_FALSE(transfer_.GetConnectMorePeersTask().IsArmed());

  transfer_.Unpause(FolderState::kPausedByTag);
  EXPECT_EQ(recorder_.resumed, (std::vector<std::pair<BaseTransfer*, bool>>{{&transfer_, false}}));
  EXPECT_TRUE(transfer_.GetConnectMorePeersTask().IsArmed());
  EXPECT_EQ(transfer_.GetConnectMorePeersTask().GetReason(), "BaseTransfer::Unpause");

  transfer_.Unpause(FolderState::kPausedByTag);
  EXPECT_EQ(recorder_.resumed.size(), 1u) << "not paused: nothing to resume";
}

TEST_F(RunningTransferTest, AStoppedFolderResumesWithoutConnecting) {
  transfer_.Stop(false);
  transfer_.Pause(FolderState::kPausedByUser, "user");
  transfer_.Unpause(FolderState::kPausedByUser);
  EXPECT_EQ(recorder_.resumed.size(), 1u);
  EXPECT_FALSE(transfer_.GetConnectMorePeersTask().IsArmed());
}

TEST_F(RunningTransferTest, StartWithoutForceOnlyStartsAStoppedFolder) {
  transfer_.Start(false);
  EXPECT_EQ(LinesWith("Start synchronization"), 0u) << "running already: no log line";
  EXPECT_FALSE(transfer_.GetConnectMorePeersTask().IsArmed());

  transfer_.Stop(false);
  EXPECT_TRUE(State().IsStopped());
  EXPECT_EQ(LinesWith("SF[" + transfer_.GetLogKey().ToString() + "]: Stop synchronization"), 1u);
  transfer_.Start(false);
  EXPECT_FALSE(State().IsStopped());
  EXPECT_EQ(LinesWith("SF[" + transfer_.GetLogKey().ToString() + "]: Start synchronization"), 1u);
  EXPECT_EQ(transfer_.GetConnectMorePeersTask().GetReason(), "BaseTransfer::Start");
}

TEST_F(RunningTransferTest, ForcedStartLogsAndKeepsTheStoppedFlag) {
  transfer_.Stop(false);
  transfer_.Pause(FolderState::kPausedByUser, "user");
  transfer_.Start(true);
  EXPECT_TRUE(State().IsStopped());
  EXPECT_EQ(LinesWith("Start synchronization"), 1u);
  EXPECT_FALSE(transfer_.GetConnectMorePeersTask().IsArmed()) << "paused: no connections";
}

TEST_F(RunningTransferTest, StopDisconnectsAndKeepsTheStateWhenAsked) {
  auto peer = std::make_shared<VavoPeer>(nullptr, PeerID::FromBytes(ByteVector(PeerID::kSize, 0x41)), 0,
                                         nullptr, SettingsView(g_main_settings));
  SockAddr address;
  address.SetIPv4(0x7F000001, 4000);
  peer->UpdateFound(address, TRANSPORT::TCP, 0, ByteVector(), false);
  transfer_.AddPeer(peer);
  transfer_.GetCounters().connected_peers = 1;

  transfer_.Stop(true);
  EXPECT_FALSE(State().IsStopped());
  const uint16_t port = peer->GetCurrentAddress().port;
  EXPECT_EQ(port, 0);
  EXPECT_EQ(peer->GetTransport(), TRANSPORT::UNKNOWN);
  EXPECT_EQ(transfer_.GetCounters().connected_peers, 0u);
  EXPECT_EQ(LinesWith("Stop synchronization"), 1u);
}

// The pause and stop state a new or loaded transfer takes from the global
// sources and the network.
TEST_F(TransferLifecycleTest, InitialRunStateFollowsTheGlobalSources) {
  struct Case {
    const char* name;
    bool pause_source;
    std::vector<int32_t> stop_sources;
    int32_t network;
    bool ignores_global;
    bool paused;
    bool stopped;
  };
  const Case cases[] = {
      {"nothing set", false, {}, 1, false, false, false},
      {"global pause", true, {}, 1, false, true, false},
      {"global pause ignored", true, {}, 1, true, false, false},
      {"no network", false, {}, 0, false, false, true},
      {"no network, ignoring", false, {}, 0, true, false, true},
      {"a stop source", false, {1}, 1, false, false, true},
      {"the network source", false, {2}, 1, false, false, true},
      {"the network source, ignoring", false, {2}, 1, true, false, false},
      {"another source beside it, ignoring", false, {2, 3}, 1, true, false, true},
  };
  for (const Case& c : cases) {
    host_.pause_source = c.pause_source;
    host_.stop_sources = c.stop_sources;
    host_.network_type = c.network;
    TestTransfer transfer(creator_);
    transfer.ignores_global_pause = c.ignores_global;
    ASSERT_TRUE(transfer.Init(UnmanagedFolderKey::Create(kSecret), nullptr, {}, false)) << c.name;
    EXPECT_TRUE(transfer.GetFolderState()->IsInitialized()) << c.name;
    EXPECT_EQ(transfer.GetFolderState()->IsPausedBy(FolderState::kPausedGlobal), c.paused) << c.name;
    EXPECT_EQ(transfer.GetFolderState()->IsStopped(), c.stopped) << c.name;
  }
}

TEST_F(TransferLifecycleTest, InitRefusesAMissingOrInvalidKey) {
  // A managed key whose certificates do not open is invalid.
  const std::shared_ptr<FolderKey> invalid = std::make_shared<ManagedFolderKey>(nullptr, BencodedDict());
  ASSERT_FALSE(invalid->IsValid());
  for (const std::shared_ptr<FolderKey>& key : {std::shared_ptr<FolderKey>(), invalid}) {
    TestTransfer transfer(creator_);
    EXPECT_FALSE(transfer.Init(key, nullptr, {}, true));
    EXPECT_EQ(transfer.GetFolderState()->GetErrorForScope(ErrorScope::kFolderSetup),
              VAVO_ERROR::SE_SM_INVALID_SECRET);
    EXPECT_TRUE(transfer.create_flags.empty()) << "no files controller is made";
    EXPECT_FALSE(transfer.GetFolderState()->IsInitialized());
  }
}

TEST_F(TransferLifecycleTest, InitNewSetsUpTheFolder) {
  RunStateRecorder recorder;
  std::vector<CoreListenerEntry> listeners{CoreListenerEntry(&recorder, "recorder")};
  TestTransfer transfer(creator_);
  std::shared_ptr<VavoFilesController> controller;
  transfer.make_controller = [&] {
    controller = MakeTestFilesController(transfer.GetSettings(), "/data/f");
    return controller;
  };
  transfer.SetFilesControllerFlag(true);
  ASSERT_TRUE(transfer.Init(UnmanagedFolderKey::Create(kSecret), nullptr, listeners, true));
  EXPECT_NE(transfer.GetId(), 0u) << "drawn at random";
  EXPECT_EQ(transfer.GetDateAdded(), 1700000000);
  EXPECT_EQ(transfer.create_flags, std::vector<bool>{true});
  EXPECT_EQ(transfer.GetFilesController(), controller);

  // The listeners given were copied into the folder's own list.
  transfer.Pause(FolderState::kPausedByUser, "x");
  EXPECT_EQ(recorder.paused.size(), 1u);
  transfer.RemoveListener(&recorder);

  // A folder id already set is kept.
  TestTransfer keeps(creator_);
  keeps.SetId(77);
  ASSERT_TRUE(keeps.Init(UnmanagedFolderKey::Create(kSecret), nullptr, {}, false));
  EXPECT_EQ(keeps.GetId(), 77u);
}

TEST_F(RunningTransferTest, RemoveTellsTheListenersAndCleansTheFolderUp) {
  EXPECT_TRUE(transfer_.Remove(true, false));
  EXPECT_EQ(recorder_.removed, (std::vector<std::pair<BaseTransfer*, bool>>{{&transfer_, true}}));

  auto controller = MakeTestFilesController(transfer_.GetSettings(), "/data/f");
  transfer_.SetFilesController(controller);
  EXPECT_TRUE(transfer_.Remove(false, true));
  EXPECT_TRUE(controller->IsBeingRemoved());
  EXPECT_EQ(recorder_.removed.size(), 2u);
}

TEST_F(RunningTransferTest, ShutdownReleasesTheFilesControllerAndWhatRefersIntoIt) {
  auto controller = MakeTestFilesController(transfer_.GetSettings(), "/data/f");
  transfer_.SetFilesController(controller);
  VavoFileEntry entry;
  transfer_.SetFileTooLarge(&entry, 1 << 20);
  transfer_.SetPendingDiskSpace(&entry, 4096);
  transfer_.GetFolderState()->SetError(
      std::make_shared<TransferError>(ErrorScope::kFileDownload, VAVO_ERROR::SE_FS_NO_PERMISSIONS, ""));
  transfer_.GetFolderState()->SetError(
      std::make_shared<TransferError>(ErrorScope::kAccess, VAVO_ERROR::SE_FS_ACCESS_REVOKED, ""));
  transfer_.AddPeer(std::make_shared<VavoPeer>(nullptr, PeerID::FromBytes(ByteVector(PeerID::kSize, 0x42)), 0,
                                               nullptr, SettingsView(g_main_settings)));

  transfer_.Shutdown();
  EXPECT_FALSE(transfer_.GetFilesController());
  EXPECT_TRUE(controller->IsStopped());
  EXPECT_TRUE(transfer_.GetFileTooLarge().IsNull());
  EXPECT_TRUE(transfer_.GetPendingDiskSpace().IsNull());
  EXPECT_EQ(State().GetErrorForScope(ErrorScope::kFileDownload), VAVO_ERROR::SE_NO_ERROR);
  EXPECT_EQ(State().GetErrorForScope(ErrorScope::kAccess), VAVO_ERROR::SE_FS_ACCESS_REVOKED)
      << "only the files controller's scope goes";
  EXPECT_TRUE(transfer_.GetPeers().empty());
}

TEST_F(RunningTransferTest, TheFileTooLargeIsTheFirstOnly) {
  VavoFileEntry first;
  first.serial = 1;
  VavoFileEntry second;
  second.serial = 2;
  transfer_.SetFileTooLarge(&first, 10);
  transfer_.SetFileTooLarge(&second, 20);
  EXPECT_EQ(transfer_.GetFileTooLarge().Resolve(), &first);
}

TEST_F(TransferLifecycleTest, DestructionLogsOnlyForAKeyedFolder) {
  std::shared_ptr<FolderState> state;
  {
    TestTransfer keyless(creator_);
    state = keyless.GetFolderState();
  }
  EXPECT_EQ(LinesWith("destroy"), 0u);
  // The state outlived its owner; it no longer reaches it.
  state->SetError(std::make_shared<TransferError>(ErrorScope::kAccess, VAVO_ERROR::SE_FS_ACCESS_REVOKED, ""));
  EXPECT_FALSE(state->HasErrors());

  std::string expected;
  {
    TestTransfer keyed(creator_, UnmanagedFolderKey::Create(kSecret));
    expected = "SF[" + keyed.GetLogKey().ToString() + "]: [";
  }
  EXPECT_EQ(LinesWith(expected), 1u);
  EXPECT_EQ(LinesWith("] destroy"), 1u);
}

class AccessRevokedTest : public RunningTransferTest {
 protected:
  std::shared_ptr<VavoPeer> AddPeer(uint8_t fill, bool connected) {
    auto peer = std::make_shared<VavoPeer>(nullptr, PeerID::FromBytes(ByteVector(PeerID::kSize, fill)), 0,
                                           nullptr, SettingsView(g_main_settings));
    if (connected) {
      SockAddr address;
      address.SetIPv4(0x7F000001, 4000 + fill);
      peer->UpdateFound(address, TRANSPORT::TCP, 0, ByteVector(), false);
    }
    transfer_.AddPeer(peer);
    return peer;
  }
  VAVO_ERROR AccessError() const { return State().GetErrorForScope(ErrorScope::kAccess); }

  const PeerID unknown_ = PeerID::FromBytes(ByteVector(PeerID::kSize, 0x7E));
};

TEST_F(AccessRevokedTest, ARefusalByAnUnknownPeerStillRevokesAccess) {
  transfer_.OnPeerConnectError(unknown_, VAVO_ERROR::SE_ENC_FORBIDDEN_BY_REMOTE, "refused");
  EXPECT_EQ(LinesWith("SF[" + transfer_.GetLogKey().ToString() + "]: Access to the peer \"7E7E"), 1u);
  EXPECT_EQ(LinesWith("\" has been denied, access certificate was revoked by the owner"), 1u);
  EXPECT_EQ(LinesWith("]: access to folder was revoked"), 1u);
  EXPECT_EQ(AccessError(), VAVO_ERROR::SE_FS_ACCESS_REVOKED);
  EXPECT_EQ(transfer_.access_changed, 1);

  // Revoked already: logged, but nothing more.
  transfer_.OnPeerConnectError(unknown_, VAVO_ERROR::SE_ENC_FORBIDDEN_BY_REMOTE, "refused");
  EXPECT_EQ(LinesWith("has been denied"), 2u);
  EXPECT_EQ(LinesWith("access to folder was revoked"), 1u);
  EXPECT_EQ(transfer_.access_changed, 1);
}

TEST_F(AccessRevokedTest, TheRefusingPeerTakesTheCodeAndOthersKeepTheFolderAdmitted) {
  std::shared_ptr<VavoPeer> refusing = AddPeer(0x51, true);
  AddPeer(0x52, true);
  transfer_.OnPeerConnectError(refusing->GetPeerID(), VAVO_ERROR::SE_ENC_FORBIDDEN_BY_REMOTE, "refused");
  EXPECT_EQ(refusing->GetLastError(), VAVO_ERROR::SE_ENC_FORBIDDEN_BY_REMOTE);
  EXPECT_EQ(AccessError(), VAVO_ERROR::SE_NO_ERROR) << "the other connected peer still admits the folder";
  EXPECT_EQ(transfer_.access_changed, 0);
}

TEST_F(AccessRevokedTest, AnAdmittedPeerClearsTheRevocation) {
  std::shared_ptr<VavoPeer> peer = AddPeer(0x53, false);
  transfer_.OnAccessRevoked();
  EXPECT_EQ(AccessError(), VAVO_ERROR::SE_FS_ACCESS_REVOKED) << "a peer that is not connected admits nothing";

  SockAddr address;
  address.SetIPv4(0x7F000001, 4100);
  peer->UpdateFound(address, TRANSPORT::TCP, 0, ByteVector(), false);
  peer->SetLastError(VAVO_ERROR::SE_MC_EXCESSIVE_TIME_DIFF);
  transfer_.OnAccessRevoked();
  EXPECT_EQ(AccessError(), VAVO_ERROR::SE_FS_ACCESS_REVOKED) << "a peer in error admits nothing";

  peer->SetLastError(VAVO_ERROR::SE_NO_ERROR);
  transfer_.OnAccessRevoked();
  EXPECT_EQ(AccessError(), VAVO_ERROR::SE_NO_ERROR);
  EXPECT_EQ(transfer_.access_changed, 1);
}

TEST_F(AccessRevokedTest, OtherConnectionErrors) {
  std::shared_ptr<VavoPeer> peer = AddPeer(0x54, true);
  transfer_.OnPeerConnectError(peer->GetPeerID(), VAVO_ERROR::SE_NET_TUNNEL_COMPRESSION_MISCONFIG, "x");
  EXPECT_EQ(peer->GetLastError(), VAVO_ERROR::SE_NET_TUNNEL_COMPRESSION_MISCONFIG);
  transfer_.OnPeerConnectError(peer->GetPeerID(), VAVO_ERROR::SE_NO_NETWORK, "y");
  EXPECT_EQ(peer->GetLastError(), VAVO_ERROR::SE_NET_TUNNEL_COMPRESSION_MISCONFIG)
      << "other codes change nothing";
  EXPECT_EQ(AccessError(), VAVO_ERROR::SE_NO_ERROR);
  EXPECT_EQ(LinesWith("SF["), 0u);
}

}  // namespace

}  // namespace zuza
