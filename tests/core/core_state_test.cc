#include "core/core_state.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <thread>

#include "codec/benc_dict.h"
#include "codec/benc_list.h"
#include "core/core_listeners.h"
#include "core/core_lock.h"
#include "message_thread_fixture.h"
#include "platform/clock_cache.h"
#include "settings/global_settings_test.h"
#include "settings/settings_values.h"
#include "settings/settings_view.h"
#include "support/byte_sizes.h"
#include "support/capture_log.h"
#include "support/fake_clock.h"
#include "support/scoped_log_mask.h"

namespace zuza {

namespace {

constexpr auto kError = BaseError::ErrorType::kError;
constexpr auto kWarning = BaseError::ErrorType::kWarning;
constexpr char kFoldersPath[] = "/storage/folders";
constexpr char kFilesPath[] = "/home/user/files";

// Figures the test sets; every check reads them as they are at that moment.
class FakeSources : public CoreStateSources {
 public:
  Memory GetMemory() override {
    ++memory_reads;
    return memory;
  }
  uint32_t GetSystemCpuLoad() override { return 12; }
  uint32_t GetProcessCpuLoad() override { return 3; }
  std::string GetFoldersStoragePath() override { return kFoldersPath; }
  std::string GetFilesDefaultPath() override { return kFilesPath; }
  DriveSpace GetDriveSpace(const std::string& path) override { return drives[path]; }
  bool AreTrackerListsAvailable() override { return tracker_lists; }
  std::optional<bool> IsTrackerConnectionMissing() override { return tracker_missing; }
  std::optional<MasterFolderErrors> GetMasterFolderErrors() override { return master; }
  std::optional<bool> IsNetworkAvailable() override { return network; }

  Memory memory{16 * kGiB, kGiB};
  std::map<std::string, DriveSpace> drives{{kFoldersPath, {100 * kGiB, 50 * kGiB}},
                                           {kFilesPath, {100 * kGiB, 50 * kGiB}}};
  bool tracker_lists = true;
  std::optional<bool> tracker_missing;
  std::optional<MasterFolderErrors> master;
  std::optional<bool> network;
  int memory_reads = 0;
};

// Records what the registry announces.
class ActivationListener : public VavoCoreListener {
 public:
  ActivationListener() { RegisterCoreListener(CoreListenerEntry(this, "ActivationListener")); }
  ~ActivationListener() { UnregisterCoreListener(this); }
  void OnCoreStateChanged(std::shared_ptr<BaseCoreError> entry) override {
    activated.push_back(entry->GetCode());
  }

  std::vector<VAVO_ERROR> activated;
};

// The registry with fake sources on a fake clock; the test thread holds the
// core lock, so every change runs at once.
class CoreStateTest : public GlobalSettingsTest {
 protected:
  CoreStateTest() {
    RefreshClockCache();
    auto sources = std::make_unique<FakeSources>();
    sources_ = sources.get();
    state_ = std::make_unique<CoreState>(std::move(sources), SettingsView(g_main_settings));
    connection_ = state_->ChangeSignal().Connect([this](CoreState::Event event) {
      EXPECT_EQ(event, CoreState::Event::kChanged);
      ++signals_;
    });
  }

  void TearDown() override {
    g_main_settings.free_space_warning_threshold.store(threshold_);
    g_main_settings.vavo_max_time_diff.store(max_time_diff_);
  }

  // Moves the clock on a second before each tick, as the core thread does.
  void Tick(int ticks = 1) {
    for (int i = 0; i < ticks; ++i) {
      clock_.AdvanceSeconds(1);
      RefreshClockCache();
      state_->Tick();
    }
  }

  bool Listed(VAVO_ERROR code) {
    for (const CoreErrorInfo& info : state_->GetErrors(false))
      if (info.code == code) return true;
    return false;
  }

  const int32_t threshold_ = g_main_settings.free_space_warning_threshold.load();
  const int32_t max_time_diff_ = g_main_settings.vavo_max_time_diff.load();
  FakeClock clock_;
  CoreLock lock_;
  CaptureLog log_;
  ScopedLogMask mask_{0x8000};
  ActivationListener listener_;
  FakeSources* sources_;
  std::unique_ptr<CoreState> state_;
  ScopedConnection connection_;
  int signals_ = 0;
};

TEST_F(CoreStateTest, EntryIsShownAndCountedOnlyOnceItsDelayHasPassed) {
  state_->AddError(kError, VAVO_ERROR::SE_NO_NETWORK, "", 5, 0);
  EXPECT_TRUE(state_->HasError(VAVO_ERROR::SE_NO_NETWORK, false));
  EXPECT_TRUE(log_.Contains(
      "CoreState: added pending error - code: 12, message: \"No network connection\", delay: 5 sec"));

  Tick(4);
  EXPECT_FALSE(Listed(VAVO_ERROR::SE_NO_NETWORK));
  EXPECT_EQ(state_->GetActiveErrorCount(), 0u);
  EXPECT_EQ(signals_, 0);
  EXPECT_TRUE(listener_.activated.empty());

  Tick();
  EXPECT_TRUE(Listed(VAVO_ERROR::SE_NO_NETWORK));
  EXPECT_EQ(state_->GetActiveErrorCount(), 1u);
  EXPECT_EQ(state_->GetActiveWarningCount(), 0u);
  EXPECT_TRUE(log_.Contains("CoreState: activated error - code: 12, message: \"No network connection\""));
  EXPECT_EQ(signals_, 1);
  EXPECT_EQ(listener_.activated, std::vector<VAVO_ERROR>{VAVO_ERROR::SE_NO_NETWORK});

  Tick();
  EXPECT_EQ(signals_, 1);  // announced once
  EXPECT_EQ(listener_.activated.size(), 1u);
}

TEST_F(CoreStateTest, ErrorsAndWarningsAreCountedApart) {
  state_->AddError(kError, VAVO_ERROR::SE_NO_NETWORK, "", 0, 0);
  state_->AddError(kWarning, VAVO_ERROR::SE_NO_TRACKER_CONNECTION, "", 0, 7);
  state_->AddError(kWarning, VAVO_ERROR::SE_BIND_PORT_BUSY, "", 0, 0);
  Tick();
  EXPECT_EQ(state_->GetActiveErrorCount(), 1u);
  EXPECT_EQ(state_->GetActiveWarningCount(), 2u);
  std::vector<CoreErrorInfo> errors = state_->GetErrors(false);
  ASSERT_EQ(errors.size(), 3u);
  EXPECT_EQ(errors[0].code, VAVO_ERROR::SE_NO_TRACKER_CONNECTION);
  EXPECT_EQ(errors[0].type, kWarning);
  EXPECT_EQ(errors[0].priority, 7);
  EXPECT_EQ(errors[0].time, CachedWallClockSeconds.load() - 1);
  EXPECT_EQ(errors[0].details, nullptr);
  EXPECT_EQ(errors[1].code, VAVO_ERROR::SE_NO_NETWORK);
  EXPECT_EQ(errors[2].code, VAVO_ERROR::SE_BIND_PORT_BUSY);
}

TEST_F(CoreStateTest, RemovingAPendingEntryIsSilent) {
  state_->AddError(kError, VAVO_ERROR::SE_NO_NETWORK, "", 5, 0);
  state_->RemoveError(VAVO_ERROR::SE_NO_NETWORK, 0);
  state_->RemoveError(VAVO_ERROR::SE_NO_RELAY_CONNECTION, 0);  // absent
  EXPECT_FALSE(state_->HasError(VAVO_ERROR::SE_NO_NETWORK, false));
  Tick(6);
  EXPECT_FALSE(log_.Contains("CoreState: removed error"));
  EXPECT_EQ(signals_, 0);
  EXPECT_TRUE(listener_.activated.empty());
}

TEST_F(CoreStateTest, DelayedRemovalKeepsTheFirstExpiry) {
  state_->AddError(kError, VAVO_ERROR::SE_NO_NETWORK, "", 0, 0);
  Tick();
  state_->RemoveError(VAVO_ERROR::SE_NO_NETWORK, 10);
  Tick(3);
  state_->RemoveError(VAVO_ERROR::SE_NO_NETWORK, 60);
  Tick(6);
  EXPECT_TRUE(Listed(VAVO_ERROR::SE_NO_NETWORK));
  EXPECT_EQ(signals_, 1);
  Tick();
  EXPECT_FALSE(state_->HasError(VAVO_ERROR::SE_NO_NETWORK, false));
  EXPECT_EQ(state_->GetActiveErrorCount(), 0u);
  EXPECT_TRUE(log_.Contains("CoreState: removed error - code: 12, message: \"No network connection\""));
  EXPECT_EQ(signals_, 2);
}

TEST_F(CoreStateTest, ImmediateRemovalOfAnActiveEntryIsLoggedAndSignalled) {
  state_->AddError(kError, VAVO_ERROR::SE_NO_NETWORK, "", 0, 0);
  Tick();
  state_->RemoveError(VAVO_ERROR::SE_NO_NETWORK, 0);
  EXPECT_FALSE(state_->HasError(VAVO_ERROR::SE_NO_NETWORK, false));
  EXPECT_TRUE(log_.Contains("CoreState: removed error - code: 12, message: \"No network connection\""));
  EXPECT_EQ(signals_, 2);
  EXPECT_EQ(listener_.activated.size(), 1u);  // withdrawals are not announced to listeners
}

TEST_F(CoreStateTest, AddingAgainKeepsTheEntryAndOnlyTheKindFormCancelsARemoval) {
  state_->AddError(kError, VAVO_ERROR::SE_BIND_PORT_BUSY, "Bind port 1 is busy", 0, 0);
  state_->AddError(kWarning, VAVO_ERROR::SE_BIND_PORT_BUSY, "Bind port 2 is busy", 0, 3);
  std::shared_ptr<BaseCoreError> entry = state_->GetError(VAVO_ERROR::SE_BIND_PORT_BUSY);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->GetText(), "Bind port 1 is busy");
  EXPECT_EQ(entry->GetType(), kError);
  EXPECT_EQ(entry->GetPriority(), 0);
  Tick();

  state_->RemoveError(VAVO_ERROR::SE_BIND_PORT_BUSY, 5);
  state_->AddError(std::make_shared<CoreError>(VAVO_ERROR::SE_BIND_PORT_BUSY, "prepared", 0));
  EXPECT_EQ(state_->GetError(VAVO_ERROR::SE_BIND_PORT_BUSY), entry);
  EXPECT_TRUE(entry->HasExpiry());

  state_->AddError(kError, VAVO_ERROR::SE_BIND_PORT_BUSY, "", 0, 0);
  EXPECT_FALSE(entry->HasExpiry());
  Tick(10);
  EXPECT_TRUE(Listed(VAVO_ERROR::SE_BIND_PORT_BUSY));
}

TEST_F(CoreStateTest, PreparedActiveEntryIsAnnouncedAtOnceWithoutASignal) {
  auto entry = std::make_shared<CoreError>(VAVO_ERROR::SE_BIND_PORT_BUSY, "", 0);
  entry->SetActive(true);
  state_->AddError(entry);
  EXPECT_EQ(listener_.activated, std::vector<VAVO_ERROR>{VAVO_ERROR::SE_BIND_PORT_BUSY});
  EXPECT_EQ(signals_, 0);
  state_->AddError(nullptr);  // nothing to add
}

TEST_F(CoreStateTest, UnknownKindIsReportedAndNotAdded) {
  state_->AddError(static_cast<BaseError::ErrorType>(3), VAVO_ERROR::SE_NO_NETWORK, "", 0, 0);
  EXPECT_FALSE(state_->HasError(VAVO_ERROR::SE_NO_NETWORK, false));
  EXPECT_TRUE(log_.Contains("assert failed"));
}

TEST_F(CoreStateTest, SlotsAndListenersMayChangeTheRegistryDuringTheTick) {
  // The first activation withdraws the next entry and adds another; the walk
  // goes on over what is left.
  ScopedConnection changer = state_->ChangeSignal().Connect([this](CoreState::Event) {
    state_->RemoveError(VAVO_ERROR::SE_NO_TRACKER_LIST_ERROR, 0);
    state_->AddError(kError, VAVO_ERROR::SE_NOT_ENOUGH_MEMORY, "", 0, 0);
  });
  state_->AddError(kError, VAVO_ERROR::SE_NO_NETWORK, "", 0, 0);
  state_->AddError(kError, VAVO_ERROR::SE_NO_TRACKER_LIST_ERROR, "", 0, 0);
  sources_->tracker_lists = false;  // Refresh adds 13 only when it is absent
  Tick();
  changer.Disconnect();
  EXPECT_TRUE(Listed(VAVO_ERROR::SE_NO_NETWORK));
  EXPECT_FALSE(Listed(VAVO_ERROR::SE_NO_TRACKER_LIST_ERROR));
  EXPECT_EQ(state_->GetActiveErrorCount(), 1u);
  Tick();
  EXPECT_TRUE(Listed(VAVO_ERROR::SE_NOT_ENOUGH_MEMORY));
}

TEST_F(CoreStateTest, MemoryAboveNinetyPercentRaisesTheMemoryError) {
  struct Case {
    uint64_t total;
    uint64_t process;
    bool raised;
  };
  const Case cases[] = {
      {1000 * kMiB, 900 * kMiB, false},
      {1000 * kMiB, 900 * kMiB + 1, true},
      {1000 * kMiB, 0, false},  // unreadable: skipped
  };
  for (const Case& c : cases) {
    sources_->memory = {c.total, c.process};
    state_->CheckResources();
    EXPECT_EQ(state_->HasError(VAVO_ERROR::SE_NOT_ENOUGH_MEMORY, false), c.raised) << c.process;
    state_->RemoveError(VAVO_ERROR::SE_NOT_ENOUGH_MEMORY, 0);
  }
  EXPECT_TRUE(
      log_.Contains("CoreState: Total memory: 1048576000, used by Zuza: 943718400, percentage used: 90.00"));
  EXPECT_TRUE(log_.Contains("CoreState: Cpu load: 12"));
  EXPECT_TRUE(log_.Contains("CoreState: Process cpu load: 3"));

  sources_->memory = {kGiB, kGiB};
  Tick();  // the first tick checks
  Tick(4);
  EXPECT_FALSE(Listed(VAVO_ERROR::SE_NOT_ENOUGH_MEMORY));
  Tick();
  EXPECT_TRUE(Listed(VAVO_ERROR::SE_NOT_ENOUGH_MEMORY));
}

TEST_F(CoreStateTest, UnreadableMemorySkipsTheDriveCheckToo) {
  sources_->memory = {0, kGiB};
  sources_->drives[kFoldersPath] = {100 * kGiB, 0};
  state_->CheckResources();
  EXPECT_FALSE(state_->HasError(VAVO_ERROR::SE_RUNNING_OUT_OF_FREE_SPACE, false));
  EXPECT_FALSE(log_.Contains("CoreState: Total memory"));
}

TEST_F(CoreStateTest, LowDrivesSetTheFreeSpaceScopeUntilTheyRecover) {
  g_main_settings.free_space_warning_threshold.store(1024);
  sources_->drives[kFoldersPath] = {100 * kGiB, 1023 * kMiB};
  Tick();
  auto entry =
      ErrorCodeCast<CoreWarningFreeSpace>(state_->GetError(VAVO_ERROR::SE_RUNNING_OUT_OF_FREE_SPACE));
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->GetScope(), 1);
  const int64_t first_time = entry->GetLastUpdated();
  Tick(5);
  ASSERT_TRUE(Listed(VAVO_ERROR::SE_RUNNING_OUT_OF_FREE_SPACE));

  sources_->drives[kFilesPath] = {100 * kGiB, 10 * kMiB};
  Tick(60);
  EXPECT_EQ(state_->GetError(VAVO_ERROR::SE_RUNNING_OUT_OF_FREE_SPACE), entry);
  EXPECT_EQ(entry->GetScope(), 3);
  EXPECT_GT(entry->GetLastUpdated(), first_time);
  std::vector<CoreErrorInfo> errors = state_->GetErrors(false);
  ASSERT_EQ(errors.size(), 1u);
  ASSERT_TRUE(errors[0].details);
  EXPECT_EQ(errors[0].details->GetInt("scope"), 3);
  EXPECT_EQ(errors[0].time, entry->GetLastUpdated());

  // Exactly the threshold free is not low, nor a drive without figures.
  sources_->drives[kFoldersPath] = {100 * kGiB, 1024 * kMiB};
  sources_->drives[kFilesPath] = {0, 0};
  const int signals = signals_;
  Tick(60);
  EXPECT_FALSE(state_->HasError(VAVO_ERROR::SE_RUNNING_OUT_OF_FREE_SPACE, false));
  EXPECT_TRUE(log_.Contains("CoreState: removed error - code: 24"));
  EXPECT_EQ(signals_, signals + 1);
}

TEST_F(CoreStateTest, ResourcesAreCheckedOnTheFirstTickThenEverySixtieth) {
  Tick();
  EXPECT_EQ(sources_->memory_reads, 1);
  Tick(59);
  EXPECT_EQ(sources_->memory_reads, 1);
  Tick();
  EXPECT_EQ(sources_->memory_reads, 2);
}

TEST_F(CoreStateTest, TrackerTimeMoreThanHalfTheLimitAwayRaisesTheTimeError) {
  struct Case {
    int32_t max_difference;
    int64_t offset;  // tracker time minus now
    bool raised;
  };
  const Case cases[] = {
      {600, -300, false},  {600, -301, true}, {600, 301, true},
      {600, 300, false},   {599, -300, true},  // halved as an integer: 299
      {0, -100000, false},
  };
  for (const Case& c : cases) {
    g_main_settings.vavo_max_time_diff.store(c.max_difference);
    state_->SetTrackerTime(CachedWallClockSeconds.load() + c.offset);
    EXPECT_EQ(state_->HasError(VAVO_ERROR::SE_MC_EXCESSIVE_TIME_DIFF, false), c.raised)
        << c.max_difference << " " << c.offset;
  }
}

TEST_F(CoreStateTest, UnknownTrackerTimeKeepsTheStoredDifference) {
  g_main_settings.vavo_max_time_diff.store(600);
  state_->SetTrackerTime(CachedWallClockSeconds.load() - 400);
  state_->SetTrackerTime(-1);
  EXPECT_TRUE(state_->HasError(VAVO_ERROR::SE_MC_EXCESSIVE_TIME_DIFF, false));
  g_main_settings.vavo_max_time_diff.store(1000);
  state_->RecheckTimeDifference();
  EXPECT_FALSE(state_->HasError(VAVO_ERROR::SE_MC_EXCESSIVE_TIME_DIFF, false));
}

TEST_F(CoreStateTest, SettingsFileFailuresShareOneEntryUntilEveryFileWorks) {
  state_->ReportSettingsFileAccess("vavo.dat", true);  // nothing to withdraw
  state_->ReportSettingsFileAccess("history.dat", false);
  EXPECT_FALSE(state_->HasError(VAVO_ERROR::SE_SETTINGS_NO_ACCESS, false));

  state_->ReportSettingsFileAccess("vavo.dat", false);
  state_->ReportSettingsFileAccess("settings.dat", false);
  auto entry =
      std::dynamic_pointer_cast<SettingsFilesError>(state_->GetError(VAVO_ERROR::SE_SETTINGS_NO_ACCESS));
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->GetFiles(), (std::set<std::string, std::less<>>{"settings.dat", "vavo.dat"}));
  Tick(5);
  EXPECT_TRUE(
      log_.Contains("CoreState: activated error - code: 29, message: \"Can't load/save the settings file\""));

  state_->ReportSettingsFileAccess("vavo.dat", true);
  EXPECT_EQ(state_->GetError(VAVO_ERROR::SE_SETTINGS_NO_ACCESS), entry);
  EXPECT_EQ(entry->GetFiles().size(), 1u);
  state_->ReportSettingsFileAccess("settings.dat", true);
  EXPECT_FALSE(state_->HasError(VAVO_ERROR::SE_SETTINGS_NO_ACCESS, false));
  EXPECT_TRUE(log_.Contains("CoreState: removed error - code: 29"));
}

TEST_F(CoreStateTest, RefreshFollowsTheTrackerState) {
  struct Case {
    bool lists;
    std::optional<bool> missing;
    bool has_11;  // before
    bool expect_11;
    bool expect_13;
  };
  const Case cases[] = {
      {true, std::nullopt, true, true, false},  // no tracker controller: 11 stays as it is
      {true, std::nullopt, false, false, false}, {true, true, false, true, false},
      {true, false, true, false, false},         {false, true, true, false, true},
  };
  for (const Case& c : cases) {
    state_->RemoveError(VAVO_ERROR::SE_NO_TRACKER_CONNECTION, 0);
    state_->AddError(kError, VAVO_ERROR::SE_NO_TRACKER_LIST_ERROR, "", 0, 0);
    if (c.has_11) state_->AddError(kWarning, VAVO_ERROR::SE_NO_TRACKER_CONNECTION, "", 0, 0);
    sources_->tracker_lists = c.lists;
    sources_->tracker_missing = c.missing;
    EXPECT_EQ(state_->HasError(VAVO_ERROR::SE_NO_TRACKER_CONNECTION, true), c.expect_11) << &c - cases;
    EXPECT_EQ(state_->HasError(VAVO_ERROR::SE_NO_TRACKER_LIST_ERROR, false), c.expect_13) << &c - cases;
  }
  state_->RemoveError(VAVO_ERROR::SE_NO_TRACKER_LIST_ERROR, 0);
  state_->Refresh();
  std::shared_ptr<BaseCoreError> list_error = state_->GetError(VAVO_ERROR::SE_NO_TRACKER_LIST_ERROR);
  ASSERT_TRUE(list_error);
  EXPECT_EQ(list_error->GetActivationDelay(), 35);
  sources_->tracker_lists = true;
  sources_->tracker_missing = true;
  state_->RemoveError(VAVO_ERROR::SE_NO_TRACKER_CONNECTION, 0);
  state_->Refresh();
  EXPECT_EQ(state_->GetError(VAVO_ERROR::SE_NO_TRACKER_CONNECTION)->GetActivationDelay(), 30);
}

TEST_F(CoreStateTest, RefreshFollowsTheMyDevicesFolder) {
  // Without the folder only 102 is touched.
  state_->AddError(kError, VAVO_ERROR::SE_FS_NOT_ENOUGH_FREE_SPACE, "", 0, 0);
  const VAVO_ERROR stale[] = {VAVO_ERROR::SE_UNKNOWN_ERROR};
  state_->AddError(std::make_shared<CoreWarningMasterFolderError>(stale, 0));
  state_->Refresh();
  EXPECT_FALSE(state_->HasError(VAVO_ERROR::SE_FS_NOT_ENOUGH_FREE_SPACE, false));
  EXPECT_TRUE(state_->HasError(VAVO_ERROR::SE_MASTER_FOLDER_ERROR, false));
  state_->RemoveError(VAVO_ERROR::SE_MASTER_FOLDER_ERROR, 0);

  sources_->master = CoreStateSources::MasterFolderErrors{
      {VAVO_ERROR::SE_FS_NOT_ENOUGH_FREE_SPACE, VAVO_ERROR::SE_FS_NOT_ENOUGH_FREE_SPACE,
       VAVO_ERROR::SE_MISSING_REQUIRED_PARAMETER},
      true};
  Tick(6);
  EXPECT_TRUE(Listed(VAVO_ERROR::SE_FS_NOT_ENOUGH_FREE_SPACE));
  std::vector<CoreErrorInfo> errors = state_->GetErrors(false);
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0].code, VAVO_ERROR::SE_MASTER_FOLDER_ERROR);
  ASSERT_TRUE(errors[0].details);
  const BencodedList* codes = errors[0].details->GetListConst("errors");
  ASSERT_TRUE(codes);
  ASSERT_EQ(codes->Size(), 2u);
  EXPECT_EQ(codes->GetInt(0), 7);
  EXPECT_EQ(codes->GetInt(1), 102);

  sources_->master->codes = {VAVO_ERROR::SE_UNKNOWN_ERROR};
  sources_->master->not_enough_free_space = false;
  state_->Refresh();
  auto master =
      ErrorCodeCast<CoreWarningMasterFolderError>(state_->GetError(VAVO_ERROR::SE_MASTER_FOLDER_ERROR));
  ASSERT_TRUE(master);
  EXPECT_EQ(master->GetErrors(), std::set<VAVO_ERROR>{VAVO_ERROR::SE_UNKNOWN_ERROR});
  EXPECT_FALSE(state_->HasError(VAVO_ERROR::SE_FS_NOT_ENOUGH_FREE_SPACE, false));

  sources_->master->codes.clear();
  state_->Refresh();
  EXPECT_FALSE(state_->HasError(VAVO_ERROR::SE_MASTER_FOLDER_ERROR, false));
}

TEST_F(CoreStateTest, NetworkAvailabilityRaisesAndClearsNoNetwork) {
  state_->SetNetworkAvailable(false);
  EXPECT_TRUE(state_->HasError(VAVO_ERROR::SE_NO_NETWORK, false));
  state_->SetNetworkAvailable(true);
  EXPECT_FALSE(state_->HasError(VAVO_ERROR::SE_NO_NETWORK, false));

  sources_->network = false;
  state_->CheckNetworkAtStart();
  EXPECT_TRUE(state_->HasError(VAVO_ERROR::SE_NO_NETWORK, false));
  sources_->network = std::nullopt;  // not known: left alone
  state_->CheckNetworkAtStart();
  EXPECT_TRUE(state_->HasError(VAVO_ERROR::SE_NO_NETWORK, false));
  sources_->network = true;
  state_->CheckNetworkAtStart();
  EXPECT_FALSE(state_->HasError(VAVO_ERROR::SE_NO_NETWORK, false));
}

TEST_F(CoreStateTest, RegistryIsTheDaemonsUntilItGoes) {
  EXPECT_EQ(GetCoreState(), state_.get());
  state_.reset();
  EXPECT_EQ(GetCoreState(), nullptr);
  EXPECT_FALSE(connection_.IsConnected());
}

class CoreStateOnMessageThread : public MessageThreadTest {};

TEST_F(CoreStateOnMessageThread, ChangesFromOtherThreadsRunOnTheCoreThreadInOrder) {
  CoreState state(nullptr, SettingsView(g_main_settings));
  std::thread producer([&state] {
    state.AddError(kError, VAVO_ERROR::SE_BIND_PORT_BUSY, "first", 5, 0);
    state.RemoveError(VAVO_ERROR::SE_BIND_PORT_BUSY, 0);
    state.AddError(kError, VAVO_ERROR::SE_BIND_PORT_BUSY, "again", 5, 0);
  });
  producer.join();
  SyncWithMessageThread();
  CoreLock lock;
  std::shared_ptr<BaseCoreError> entry = state.GetError(VAVO_ERROR::SE_BIND_PORT_BUSY);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->GetText(), "again");
}

}  // namespace

}  // namespace zuza
