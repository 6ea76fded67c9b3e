// The least folder transfer: its own settings under the creator's, its log
// key, its peer records, its peer-statistics task and the peers' reports of
// their pieces.

#include "settings/settings_view.h"
#include "transfer/base_transfer.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/core_listeners.h"
#include "core/core_lock.h"
#include "core/run_context.h"
#include "entries/entry_extra.h"
#include "entries/entry_test_keys.h"
#include "entries/vavo_file_entry.h"
#include "files/path_vector.h"
#include "files_controller/test_files_controller.h"
#include "files_controller/vavo_files_controller.h"
#include "identity/unmanaged_folder_key.h"
#include "peers/vavo_peer.h"
#include "platform/clock_cache.h"
#include "settings/setting_ids.h"
#include "settings/settings_registry.h"
#include "settings/transfer_settings.h"
#include "support/capture_log.h"
#include "support/scoped_log_mask.h"
#include "transfer/folder_create_params.h"
#include "transfer/folder_state.h"
#include "transfer/test_transfer.h"

namespace zuza {

namespace {

class BaseTransferTest : public ::testing::Test {
 protected:
  // The test body stands in for the core message thread: it holds the core
  // lock, as that thread does for each pass. First, so it is held until
  // everything below has gone.
  CoreLock core_lock_;
  BaseTransferTest() {
    RegisterSettings(global_settings_.get());
    creator_.set_settings(global_settings_);
  }

  std::shared_ptr<TransferSettings> global_settings_ = std::make_shared<TransferSettings>(nullptr);
  RunContext creator_{SettingsView(g_main_settings)};
};

TEST_F(BaseTransferTest, OwnSettingsInheritFromTheCreatorsStore) {
  TestTransfer transfer(creator_);
  TestTransfer other(creator_);
  const std::shared_ptr<TransferSettings>& settings = transfer.GetSettings();
  ASSERT_TRUE(settings);
  EXPECT_NE(settings, global_settings_);
  EXPECT_EQ(transfer.GetRunContext()->settings(), settings) << "the context hands out the transfer's store";
  EXPECT_EQ(creator_.settings(), global_settings_) << "the creator's context is left alone";

  global_settings_->SetByIndex<int32_t>(kUpdatePeerStatInterval, 17);
  EXPECT_EQ(settings->Get<int32_t>(kUpdatePeerStatInterval), 17);

  settings->SetByIndex<int32_t>(kUpdatePeerStatInterval, 9);
  EXPECT_EQ(settings->Get<int32_t>(kUpdatePeerStatInterval), 9);
  EXPECT_EQ(global_settings_->Get<int32_t>(kUpdatePeerStatInterval), 17);
  EXPECT_EQ(other.GetSettings()->Get<int32_t>(kUpdatePeerStatInterval), 17)
      << "each transfer has its own store";
}

TEST_F(BaseTransferTest, LogKeyIsTheStubWithoutAKey) {
  TestTransfer keyless(creator_);
  EXPECT_EQ(keyless.GetLogKey().ToString(), "0000:0000");
  EXPECT_EQ(&keyless.GetLogKey(), &FolderKey::LogStub::Instance());

  std::shared_ptr<FolderKey> key = UnmanagedFolderKey::Create("AEEA6FQ5EQVTEOKAI5HFKXDDNJYXQ74G");
  ASSERT_TRUE(key);
  TestTransfer keyed(creator_, key);
  EXPECT_EQ(keyed.GetKey(), key);
  EXPECT_EQ(&keyed.GetLogKey(), key.get());
}

TEST_F(BaseTransferTest, ServiceFoldersAndFoldersOnTheirWayOutAreHidden) {
  TestTransfer plain(creator_);
  TestTransfer service(creator_);
  service.service_folder = true;
  TestTransfer going(creator_);
  going.SetPendingDelete(true);
  TestTransfer job(creator_, nullptr, BaseTransfer::TransferType::kTransferJob);
  EXPECT_FALSE(plain.IsHidden());
  EXPECT_TRUE(service.IsHidden());
  EXPECT_TRUE(going.IsHidden());
  EXPECT_FALSE(job.IsHidden());
}

TEST_F(BaseTransferTest, PeersKeepTheirOrderAndLastError) {
  TestTransfer transfer(creator_);
  ByteVector first_bytes(PeerID::kSize, 0x21);
  ByteVector second_bytes(PeerID::kSize, 0x22);
  transfer.AddPeer(std::make_shared<VavoPeer>(nullptr, PeerID::FromBytes(second_bytes), 0, nullptr,
                                              SettingsView(g_main_settings)));
  transfer.AddPeer(std::make_shared<VavoPeer>(nullptr, PeerID::FromBytes(first_bytes), 0, nullptr,
                                              SettingsView(g_main_settings)));
  ASSERT_EQ(transfer.GetPeers().size(), 2u);
  EXPECT_EQ(transfer.GetPeers()[0]->GetPeerID(), PeerID::FromBytes(second_bytes));
  EXPECT_EQ(transfer.GetPeers()[1]->GetPeerID(), PeerID::FromBytes(first_bytes));

  VavoPeer& peer = *transfer.GetPeers()[0];
  EXPECT_EQ(peer.GetLastError(), VAVO_ERROR::SE_NO_ERROR);
  peer.SetLastError(VAVO_ERROR::SE_MC_EXCESSIVE_TIME_DIFF);
  EXPECT_EQ(peer.GetLastError(), VAVO_ERROR::SE_MC_EXCESSIVE_TIME_DIFF);
}

// A transfer that is no folder object: the base's answers to what the
// manager's registry asks.
class PlainTransfer : public BaseTransfer {
 public:
  using BaseTransfer::BaseTransfer;
  TransferType GetTransferType() const override { return TransferType::kTransferJob; }
  bool IsOwner() const override { return false; }

 protected:
  std::shared_ptr<VavoFilesController> CreateFilesController(bool /*create_flag*/) override { return nullptr; }
  std::shared_ptr<VavoFilesController> LoadFilesController(const BencodedDict& /*saved*/) override {
    return nullptr;
  }
  void NotifyAccessChanged() override {}
  void NotifyAccessListChanged() override {}
  void RemoveExpiredInvites() override {}
};

class RemovalRecorder : public VavoCoreListener {
 public:
  void OnTransferRemoved(BaseTransfer* transfer, bool flag) override {
    removals.emplace_back(transfer, flag);
  }
  std::vector<std::pair<BaseTransfer*, bool>> removals;
};

TEST_F(BaseTransferTest, TheAgentsJobIdIsTheStoredOneElseTheShareIdInHex) {
  TestTransfer keyless(creator_);
  EXPECT_EQ(keyless.GetJobId(), "");
  std::shared_ptr<FolderKey> key = UnmanagedFolderKey::Create("AEEA6FQ5EQVTEOKAI5HFKXDDNJYXQ74G");
  ASSERT_TRUE(key);
  TestTransfer keyed(creator_, key);
  EXPECT_EQ(keyed.GetJobId(), key->GetKeyIdHex());
  EXPECT_EQ(keyed.GetJobId().size(), key->GetKeyId().size() * 2);
  for (const char c : keyed.GetJobId()) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << c;
  keyed.SetJobId("job-7");
  EXPECT_EQ(keyed.GetJobId(), "job-7");
  keyed.SetJobId("");
  EXPECT_EQ(keyed.GetJobId(), key->GetKeyIdHex());

  using Type = BaseTransfer::TransferType;
  const std::pair<Type, std::string_view> names[] = {
      {Type::kFolder, "folder"}, {Type::kTransferJob, "transfer"}, {Type::kAgentJob, "workflow"},
      {static_cast<Type>(3), "invalid"}, {static_cast<Type>(-1), "invalid"},
  };
  for (const auto& [type, name] : names) EXPECT_EQ(BaseTransfer::TransferTypeName(type), name);
}

TEST_F(BaseTransferTest, AllowedSsidsAreASetAndFilesControllerErrorsClearAtOnce) {
  CoreLock lock;
  const int64_t saved_wall_clock = CachedWallClockSeconds.load();
  CachedWallClockSeconds = 1700000000;
  TestTransfer transfer(creator_);
  EXPECT_TRUE(transfer.AddAllowedSsid("office"));
  EXPECT_FALSE(transfer.AddAllowedSsid("office"));
  EXPECT_TRUE(transfer.AddAllowedSsid("home"));
  EXPECT_TRUE(transfer.RemoveAllowedSsid("office"));
  EXPECT_FALSE(transfer.RemoveAllowedSsid("office"));
  EXPECT_EQ(transfer.GetAllowedSsids(), (std::set<std::string>{"home"}));
  transfer.ClearAllowedSsids();
  EXPECT_TRUE(transfer.GetAllowedSsids().empty());

  // No files controller: loaded, and nothing to recheck.
  EXPECT_TRUE(transfer.IsFilesControllerLoaded());
  transfer.RecheckLockedFiles();
  EXPECT_FALSE(transfer.ClearFilesControllerError());
  transfer.ErSetError(ErrorScope::kFileDownload, VAVO_ERROR::SE_FS_NO_PERMISSIONS, false, "");
  transfer.ErSetError(ErrorScope::kFolderPath, VAVO_ERROR::SE_FS_NO_FOLDER, false, "");
  EXPECT_TRUE(transfer.ClearFilesControllerError());
  EXPECT_EQ(transfer.GetFolderState()->GetErrorForScope(ErrorScope::kFileDownload), VAVO_ERROR::SE_NO_ERROR);
  EXPECT_EQ(transfer.GetFolderState()->GetErrorForScope(ErrorScope::kFolderPath), VAVO_ERROR::SE_FS_NO_FOLDER);
  EXPECT_FALSE(transfer.ClearFilesControllerError());
  CachedWallClockSeconds = saved_wall_clock;
}

TEST_F(BaseTransferTest, ATransferThatIsNoFolderRefusesFolderOperations) {
  // Errors are stamped with the wall clock; an unstamped one is invalid.
  const int64_t saved_wall_clock = CachedWallClockSeconds.load();
  CachedWallClockSeconds = 1700000000;
  PlainTransfer transfer(creator_, nullptr);
  EXPECT_TRUE(transfer.GetShareId().empty());
  EXPECT_EQ(transfer.GetFolderMode(), std::nullopt);
  transfer.InitWithKey(FolderLocation("/data/f"), FolderCreateParams(), false);
  EXPECT_EQ(transfer.GetFolderState()->GetLastErrorCode(), VAVO_ERROR::SE_SM_INVALID_FOLDER_TYPE);
  EXPECT_EQ(transfer.SetSelectiveVavoMode(true, false, {}), VAVO_ERROR::SE_OPERATION_DENIED);
  EXPECT_FALSE(transfer.IsInProcessCopy());
  transfer.MakeInProcessCopy(transfer);
  EXPECT_TRUE(transfer.IsInProcessCopy());

  auto controller =
      MakeTestFilesController(transfer.GetSettings(), "/data/f");
  controller->SetFolderMode(4);
  transfer.SetFilesController(controller);
  EXPECT_EQ(transfer.GetFolderMode(), 4);

  // Removal tells the transfer's own listeners, with the first flag.
  RemovalRecorder own;
  EXPECT_TRUE(transfer.AddListener(CoreListenerEntry(&own, "own")));
  EXPECT_FALSE(transfer.AddListener(CoreListenerEntry(&own, "own")));
  EXPECT_TRUE(transfer.Remove(true, false));
  EXPECT_TRUE(transfer.Remove(false, true));
  EXPECT_EQ(own.removals,
            (std::vector<std::pair<BaseTransfer*, bool>>{{&transfer, true}, {&transfer, false}}));
  EXPECT_TRUE(transfer.RemoveListener(&own));
  EXPECT_TRUE(transfer.Remove(true, true));
  EXPECT_EQ(own.removals.size(), 2u);
  CachedWallClockSeconds = saved_wall_clock;
}

// Runs the task through its own interface on a seconds clock the test
// moves; the task's log line names the callback's task.
class PeersStatTaskTest : public BaseTransferTest {
 protected:
  PeersStatTaskTest() : saved_now_(CachedNowSeconds.load()) { CachedNowSeconds = 1000; }
  ~PeersStatTaskTest() override { CachedNowSeconds = saved_now_; }

  size_t Runs() const {
    size_t runs = 0;
    for (const std::string& line : log_.Lines()) {
      if (line.find("ScheduledTask: \"UpdatePeersStat\" invoked") != std::string::npos) ++runs;
    }
    return runs;
  }

  const int64_t saved_now_;
  ScopedLogMask mask_{0x1};
  CaptureLog log_;
};

TEST_F(PeersStatTaskTest, RunsWhenScheduledAtTheIntervalOfTheSetting) {
  TestTransfer transfer(creator_);
  transfer.GetSettings()->SetByIndex<int32_t>(kUpdatePeerStatInterval, 30);
  ScheduledTask& task = transfer.GetUpdatePeersStatTask();

  task.ScheduleWithReason("test");
  task.OnLoop();
  EXPECT_TRUE(log_.Contains("ScheduledTask: \"UpdatePeersStat\" invoked: immediately, reason:test"));
  ASSERT_EQ(Runs(), 1u);

  CachedNowSeconds += 10;
  task.Schedule("again");
  task.OnLoop();
  task.OnSecond();
  EXPECT_EQ(Runs(), 1u) << "within the interval of the transfer's setting";

  CachedNowSeconds += 20;
  task.OnSecond();
  EXPECT_TRUE(log_.Contains("ScheduledTask: \"UpdatePeersStat\" invoked: timer, reason:again"));
  EXPECT_EQ(Runs(), 2u);
}

TEST_F(PeersStatTaskTest, ScheduleUpdatePeersStatArmsTheTaskWithItsReason) {
  TestTransfer transfer(creator_);
  transfer.ScheduleUpdatePeersStat("Transfer finished");
  EXPECT_TRUE(transfer.GetUpdatePeersStatTask().IsArmed());
  EXPECT_EQ(transfer.GetUpdatePeersStatTask().GetReason(), "Transfer finished");
  transfer.GetUpdatePeersStatTask().OnLoop();
  EXPECT_EQ(Runs(), 1u);
}

TEST_F(BaseTransferTest, IsIdleWithoutAControllerAndWithAnIdleOne) {
  TestTransfer transfer(creator_);
  EXPECT_TRUE(transfer.IsIdle());
  transfer.SetFilesController(MakeTestFilesController(transfer.GetSettings(), "/data/f"));
  EXPECT_TRUE(transfer.IsIdle());
}

// A peer's report of one file of a folder whose controller holds it.
class UpdatePeerFileInfoTest : public PeersStatTaskTest {
 protected:
  UpdatePeerFileInfoTest() {
    peer_.SetSlotIndex(0);
    VavoFileEntry file;
    file.state = EntryState::kCreated;
    file.type = EntryType::kFile;
    file.size = 100 * 4096;
    file.total_pieces = 100;
    file.GetOrCreateLocation().path = PathVector("a");
    entry_ = controller_->GetTree().AddEntry(file);
  }

  const FileAvailability* Record() const {
    const auto& peers = controller_->GetPeerAvailability().GetPeers();
    if (peers.empty() || peers[0].files.empty()) return nullptr;
    return &peers[0].files[entry_->serial];
  }

  TestTransfer transfer_{creator_};
  std::shared_ptr<VavoFilesController> controller_ =
      MakeTestFilesController(transfer_.GetSettings(), "/data/f");
  VavoPeer peer_{nullptr, PeerOf(0x31), 0, nullptr, SettingsView(g_main_settings)};
  VavoFileEntry* entry_ = nullptr;
};

TEST_F(UpdatePeerFileInfoTest, NothingBeforeTheControllerIsInitialised) {
  transfer_.UpdatePeerFileInfo(peer_, *entry_, 100, std::nullopt);
  transfer_.SetFilesController(controller_);
  transfer_.UpdatePeerFileInfo(peer_, *entry_, 100, std::nullopt);
  EXPECT_TRUE(controller_->GetPeerAvailability().GetPeers().empty());
  EXPECT_FALSE(entry_->HasFlag(VavoFileEntry::kHasRemoteCopy));
  transfer_.GetUpdatePeersStatTask().OnLoop();
  EXPECT_EQ(Runs(), 0u);
}

TEST_F(UpdatePeerFileInfoTest, ReportsReachTheTableAndTheEntrysFlags) {
  transfer_.SetFilesController(controller_);
  controller_->SetInitialized();

  transfer_.UpdatePeerFileInfo(peer_, *entry_, 100, std::nullopt);
  ASSERT_NE(Record(), nullptr);
  EXPECT_EQ(Record()->have, 100);
  EXPECT_EQ(Record()->digest, 0u);
  EXPECT_TRUE(entry_->HasFlag(VavoFileEntry::kHasRemoteCopy));
  EXPECT_TRUE(entry_->HasFlag(VavoFileEntry::kEverHadRemoteCopy));
  transfer_.GetUpdatePeersStatTask().OnLoop();
  EXPECT_TRUE(
      log_.Contains("ScheduledTask: \"UpdatePeersStat\" invoked: immediately, reason:UpdatePeerFileInfo"));

  // The digest covers (total + 7) / 8 bytes: a longer report digests the
  // same, a report of exactly that many is not read past its end.
  constexpr uint32_t kSha1OfThirteenFF = 0x4a70427e;  // computed outside the code
  std::vector<uint8_t> exact(13, 0xFF);
  std::vector<uint8_t> longer(exact);
  longer.resize(20, 0xAB);
  for (const std::vector<uint8_t>* bits : {&exact, &longer}) {
    transfer_.UpdatePeerFileInfo(peer_, *entry_, 50, std::span<const uint8_t>(*bits));
    EXPECT_EQ(Record()->have, 50);
    EXPECT_EQ(Record()->digest, kSha1OfThirteenFF) << bits->size();
    ASSERT_NE(Record()->bits, nullptr);
    EXPECT_EQ(Record()->bits->size(), 16u);
    EXPECT_FALSE(entry_->HasFlag(VavoFileEntry::kHasRemoteCopy));
    EXPECT_TRUE(entry_->HasFlag(VavoFileEntry::kEverHadRemoteCopy)) << "never cleared here";
  }
}

}  // namespace

}  // namespace zuza
