// A folder transfer's once-a-second work and the services around it: the
// folder-error notification, the file-too-large record, speeds and
// transferred bytes, the activity flag, stuck jobs, the device's tags and
// the piece-count reaction.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/bytevector.h"
#include "core/core_lock.h"
#include "core/run_context.h"
#include "core/tag_map.h"
#include "core/vavo_core_listener.h"
#include "entries/entry_extra.h"
#include "entries/vavo_file_entry.h"
#include "files/path_vector.h"
#include "identity/unmanaged_folder_key.h"
#include "file_jobs/recording_torrent_controller.h"
#include "files_controller/test_files_controller.h"
#include "jobs/job_activity_monitor.h"
#include "jobs/job_test_support.h"
#include "platform/clock_cache.h"
#include "settings/setting_ids.h"
#include "settings/settings_registry.h"
#include "settings/transfer_settings.h"
#include "support/capture_log.h"
#include "support/fake_clock.h"
#include "transfer/base_transfer.h"
#include "transfer/fake_transfer_host.h"
#include "transfer/folder_state.h"
#include "transfer/test_transfer.h"
#include "transfer_errors/transfer_error.h"

namespace zuza {

namespace {

class TickRecorder : public VavoCoreListener {
 public:
  void OnTransferError(BaseTransfer* /*transfer*/, int32_t code) override { error_codes.push_back(code); }
  void OnTransferSpeedChanged(BaseTransfer* /*transfer*/, uint32_t upload, uint32_t download) override {
    speeds.emplace_back(upload, download);
  }
  void OnTransferSizeChanged(BaseTransfer* transfer) override { size_changes.push_back(transfer); }
  void OnTransferBusyChanged(BaseTransfer* transfer) override { busy_changes.push_back(transfer->IsBusy()); }
  void OnFilePieceAdded(const VavoFileEntry& file, BaseTransfer* /*transfer*/, uint32_t previous) override {
    pieces.emplace_back(&file, previous);
  }
  std::vector<int32_t> error_codes;
  std::vector<std::pair<uint32_t, uint32_t>> speeds;
  std::vector<BaseTransfer*> size_changes;
  std::vector<bool> busy_changes;
  std::vector<std::pair<const VavoFileEntry*, uint32_t>> pieces;
};

class TransferTickTest : public ::testing::Test {
 protected:
  TransferTickTest() {
    RegisterSettings(global_settings_.get());
    creator_.set_settings(global_settings_);
    RefreshClockCache();
    transfer_ = std::make_unique<TestTransfer>(creator_);
    transfer_->AddListener(CoreListenerEntry(&recorder_, "recorder"));
  }
  ~TransferTickTest() override { transfer_->RemoveListener(&recorder_); }

  void Advance(uint64_t seconds) {
    clock_.AdvanceSeconds(seconds);
    RefreshClockCache();
  }
  FolderState& State() { return *transfer_->GetFolderState(); }

  // Errors take effect at once under the core lock.
  CoreLock lock_;
  FakeClock clock_;
  FakeTransferHost host_;
  CaptureLog log_;
  std::shared_ptr<TransferSettings> global_settings_ = std::make_shared<TransferSettings>(nullptr);
  RunContext creator_{SettingsView(g_main_settings)};
  TickRecorder recorder_;
  std::unique_ptr<TestTransfer> transfer_;
};

TEST_F(TransferTickTest, TheFolderErrorIsReportedOncePerChange) {
  transfer_->ScheduleStateVavoWithPeers();
  EXPECT_TRUE(recorder_.error_codes.empty()) << "no error, none reported";

  State().SetError(
      std::make_shared<TransferError>(ErrorScope::kAccess, VAVO_ERROR::SE_FS_ACCESS_REVOKED, ""));
  transfer_->ScheduleStateVavoWithPeers();
  transfer_->ScheduleStateVavoWithPeers();
  EXPECT_EQ(recorder_.error_codes,
            std::vector<int32_t>{static_cast<int32_t>(VAVO_ERROR::SE_FS_ACCESS_REVOKED)});

  State().ClearErrors(ErrorScope::kAccess);
  transfer_->ScheduleStateVavoWithPeers();
  transfer_->ScheduleStateVavoWithPeers();
  EXPECT_EQ(recorder_.error_codes,
            (std::vector<int32_t>{static_cast<int32_t>(VAVO_ERROR::SE_FS_ACCESS_REVOKED),
                                  static_cast<int32_t>(VAVO_ERROR::SE_NO_ERROR)}));
}

TEST_F(TransferTickTest, TheFileTooLargeRecordGoesWithItsEntry) {
  VavoFileEntry entry;
  entry.serial = 7;
  entry.time = 100;
  transfer_->SetFileTooLarge(&entry, 1 << 30);
  transfer_->ScheduleStateVavoWithPeers();
  EXPECT_EQ(transfer_->GetFileTooLarge().Resolve(), &entry) << "still the same version";

  entry.time = 200;  // a new version of the file
  transfer_->ScheduleStateVavoWithPeers();
  EXPECT_TRUE(transfer_->GetFileTooLarge().IsNull());

  // Cleared, the record takes the next failure again.
  transfer_->SetFileTooLarge(&entry, 1);
  EXPECT_EQ(transfer_->GetFileTooLarge().Resolve(), &entry);
}

TEST_F(TransferTickTest, MeteredBytesAddToTheTransferredCounters) {
  SpeedMeter& meter = transfer_->GetSpeedMeter();
  meter.Add(1000, 10);
  clock_.AdvanceMilliseconds(900);
  transfer_->UpdateSpeeds();
  meter.Add(500, 5);
  clock_.AdvanceMilliseconds(900);
  transfer_->ScheduleStateVavoWithPeers();
  EXPECT_EQ(transfer_->GetCounters().down_transferred, 1500u);
  EXPECT_EQ(transfer_->GetCounters().up_transferred, 15u);
  EXPECT_TRUE(recorder_.speeds.empty()) << "speeds unchanged: no notification";
  EXPECT_EQ(transfer_->GetCounters().download_eta, 0u) << "no files controller: no ETA";
  EXPECT_FALSE(transfer_->HasActivity()) << "nothing moving";

  // A transfer that ignores the global pause leaves its counters alone.
  transfer_->ignores_global_pause = true;
  meter.Add(700, 0);
  clock_.AdvanceMilliseconds(900);
  transfer_->ScheduleStateVavoWithPeers();
  EXPECT_EQ(transfer_->GetCounters().down_transferred, 1500u);
}

// A folder is active while data moves or a torrent of its share is loaded,
// and only while it may download.
TEST_F(TransferTickTest, LoadedTorrentsOfTheFolderCountAsActivity) {
  auto torrents = std::make_shared<RecordingTorrentController>();
  TestTransfer transfer(creator_, UnmanagedFolderKey::Create("AEEA6FQ5EQVTEOKAI5HFKXDDNJYXQ74G"));
  transfer.GetRunContext()->set_torrent_controller(torrents);
  transfer.ScheduleStateVavoWithPeers();
  EXPECT_FALSE(transfer.HasActivity()) << "nothing moves, nothing loaded";

  torrents->loaded_share = {1, 2, 3};
  transfer.ScheduleStateVavoWithPeers();
  EXPECT_FALSE(transfer.HasActivity()) << "another share's torrents";

  const ByteVector& share = transfer.GetShareId();
  torrents->loaded_share.assign(share.begin(), share.end());
  transfer.ScheduleStateVavoWithPeers();
  EXPECT_TRUE(transfer.HasActivity());

  transfer.GetFolderState()->AddPauseReasons(FolderState::kPausedByUser);
  transfer.ScheduleStateVavoWithPeers();
  EXPECT_FALSE(transfer.HasActivity()) << "paused";
}

// The busy ("indexing") flag of a folder whose controller reached the
// transfer-job files limit, unless the folder made it exempt.
TEST_F(TransferTickTest, TheFilesLimitMakesTheFolderBusy) {
  transfer_->GetSettings()->SetByIndex<int32_t>(kTransferJobFilesLimit, 1);
  transfer_->make_controller = [this] {
    auto controller = MakeTestFilesController(transfer_->GetSettings(), "/data/f");
    VavoFileEntry file;
    file.state = EntryState::kCreated;
    file.type = EntryType::kFile;
    file.GetOrCreateLocation().path = PathVector("a");
    controller->GetTree().AddEntry(file);
    controller->SetFilesLimitExempt(false);  // as a transfer job's controller
    return controller;
  };
  transfer_->UpdateBusyFlag();
  EXPECT_TRUE(recorder_.busy_changes.empty()) << "no files controller: not busy";

  transfer_->RecreateFilesController(false);
  transfer_->ScheduleStateVavoWithPeers();
  transfer_->UpdateBusyFlag();
  EXPECT_EQ(recorder_.busy_changes, std::vector<bool>{true}) << "told once";

  transfer_->SetFilesControllerFlag(true);
  transfer_->RecreateFilesController(false);
  transfer_->UpdateBusyFlag();
  EXPECT_EQ(recorder_.busy_changes, (std::vector<bool>{true, false})) << "the new controller is exempt";

  transfer_->ReleaseFilesController();
  transfer_->UpdateBusyFlag();
  EXPECT_EQ(recorder_.busy_changes.size(), 2u);
}

// A controller whose periodic scanning is on.
class ScanningController : public VavoFilesController {
 public:
  using VavoFilesController::VavoFilesController;
  bool IsPeriodicScanEnabled() const override { return true; }
};

TEST_F(TransferTickTest, InitialIndexingTakesPriorityByMode) {
  // The controller's periodic flags: none, a pass due, or the first pass
  // after periodic scanning was switched on still to come (also due).
  enum class Pass { kNone, kDue, kInitial };
  struct Case {
    const char* name;
    bool prioritize;
    int32_t mode;
    bool lazy;
    Pass pass;
    bool expected;
  };
  const Case cases[] = {
      {"a pass due, mode 2", true, 2, true, Pass::kDue, true},
      {"switched off", false, 2, true, Pass::kDue, false},
      {"mode 0", true, 0, true, Pass::kDue, false},
      {"not lazy, without bit 4", true, 2, false, Pass::kDue, false},
      {"not lazy, with bit 4", true, 6, false, Pass::kDue, true},
      {"only the initial pass counts", true, 1, true, Pass::kDue, false},
      {"the initial pass, mode 1", true, 1, true, Pass::kInitial, true},
      {"the initial pass, mode 2", true, 2, true, Pass::kInitial, true},
      {"the initial pass, not lazy", true, 1, false, Pass::kInitial, false},
      {"no pass due", true, 3, true, Pass::kNone, false},
  };
  for (const Case& c : cases) {
    TestTransfer transfer(creator_);
    std::shared_ptr<TransferSettings> settings = transfer.GetSettings();
    settings->SetByIndex<bool>(kPrioritizeInitialIndexing, c.prioritize);
    settings->SetByIndex<int32_t>(kPrioritizeInitialIndexingMode, c.mode);
    settings->SetByIndex<bool>(kLazyIndexing, c.lazy);
    auto controller = std::make_shared<ScanningController>(transfer.GetRunContext());
    // A new controller owes its initial pass; a restored one only a due one.
    if (c.pass != Pass::kNone) controller->InitPeriodicScan(c.pass == Pass::kDue);
    ASSERT_EQ(controller->IsInitialPeriodic(), c.pass == Pass::kInitial) << c.name;
    transfer.SetFilesController(controller);
    EXPECT_EQ(transfer.ShouldPrioritizeInitialIndexing(), c.expected) << c.name;
    transfer.UpdateBusyFlag();
    EXPECT_EQ(transfer.IsBusy(), c.expected) << c.name << ": a folder shows it as indexing";

    transfer.SetTransferType(BaseTransfer::TransferType::kTransferJob);
    transfer.UpdateBusyFlag();
    EXPECT_FALSE(transfer.IsBusy()) << c.name << ": a transfer job does not";
  }
}

TEST_F(TransferTickTest, NetworkFilterByInterfaceTypeAndSsid) {
  struct Case {
    const char* name;
    int32_t min_interface;
    std::vector<std::string> ssids;
    int32_t type;
    std::string ssid;
    bool expected;
  };
  const Case cases[] = {
      {"no filter", 0, {}, 0, "", true},
      {"the minimum itself", 3, {}, 3, "", true},
      {"above the minimum, ssids not read", 2, {"home"}, 3, "other", true},
      {"below, no ssids", 3, {}, 2, "home", false},
      {"below, a listed ssid", 3, {"home", "work"}, 2, "work", true},
      {"below, ssid differs", 3, {"home"}, 2, "Home", false},
      {"below, empty ssid not listed", 3, {"home"}, 2, "", false},
  };
  for (const Case& c : cases) {
    TestTransfer transfer(creator_);
    transfer.SetMinAllowedInterface(c.min_interface);
    for (const std::string& ssid : c.ssids) transfer.AddAllowedSsid(ssid);
    EXPECT_EQ(transfer.IsNetworkAllowed(c.type, c.ssid), c.expected) << c.name;
  }
}

TEST_F(TransferTickTest, StuckJobsAreReportedOnce) {
  jobs_test::JobRecord record;
  Worker::JobPtr job = jobs_test::MakeJob(&record, "a.bin");
  job->SetActivity(Worker::Job::kHashing, transfer_->GetActivityMonitor());
  job->NotifyQueued();
  job->Execute();

  transfer_->CheckStuckJobs();
  EXPECT_EQ(State().GetErrorForScope(ErrorScope::kStuckJobs), VAVO_ERROR::SE_NO_ERROR) << "not stuck yet";

  Advance(60);  // detect_stuck_jobs_timeout
  transfer_->CheckStuckJobs();
  Advance(1);
  transfer_->CheckStuckJobs();
  size_t stuck_errors = 0;
  for (const auto& entry : State().GetEntries()) {
    auto error = std::dynamic_pointer_cast<TransferError>(entry);
    stuck_errors += error && error->GetScope() == ErrorScope::kStuckJobs ? 1 : 0;
  }
  EXPECT_EQ(stuck_errors, 1u);
  job->FinishActivity();
}

TEST_F(TransferTickTest, TagConditionsSeeAbsentTagsAsEmpty) {
  std::vector<bool> pause_if;
  transfer_->GetTagConditions().AddTagCallback("pause_if", "site", "(|none)",
                                               [&](bool matched) { pause_if.push_back(matched); });
  struct Case {
    const char* name;
    TagMap tags;
    bool matched;
  };
  TagMap other;
  other.Set(Tag{"site", "berlin", 1});
  TagMap none;
  none.Set(Tag{"site", "none", 1});
  const Case cases[] = {
      {"empty map", TagMap(), true},
      {"another value", other, false},
      {"a matching value", none, true},
  };
  for (const Case& c : cases) {
    pause_if.clear();
    transfer_->ApplyTags(c.tags);
    EXPECT_EQ(pause_if, std::vector<bool>{c.matched}) << c.name;
  }
}

TEST_F(TransferTickTest, PieceCountChangesReachListenersAndSizes) {
  VavoFileEntry entry;
  entry.type = EntryType::kFile;
  entry.state = EntryState::kCreated;
  entry.size = 1000;
  entry.total_pieces = 4;
  entry.have_pieces = 3;
  entry.flags = VavoFileEntry::kSelectedForDl;

  // Previous count unknown: told, sizes untouched.
  transfer_->OnHavePiecesChanged(entry, std::nullopt);
  ASSERT_EQ(recorder_.pieces.size(), 1u);
  EXPECT_EQ(recorder_.pieces[0].first, &entry);
  EXPECT_EQ(recorder_.pieces[0].second, UINT32_MAX);
  EXPECT_TRUE(recorder_.size_changes.empty());
  EXPECT_EQ(transfer_->GetSizeStats(), FolderSizeStats());

  transfer_->OnHavePiecesChanged(entry, 2);
  ASSERT_EQ(recorder_.pieces.size(), 2u);
  EXPECT_EQ(recorder_.pieces[1].second, 2u);
  EXPECT_EQ(recorder_.size_changes, std::vector<BaseTransfer*>{transfer_.get()});
  EXPECT_EQ(transfer_->GetSizeStats().CurrentSizeOnDisk().GetSize(), 750u);
}

}  // namespace

}  // namespace zuza
