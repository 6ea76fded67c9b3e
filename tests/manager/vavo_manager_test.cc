#include "manager/vavo_manager.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <clocale>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/log.h"
#include "base/named_values.h"
#include "cloud/cloud_credentials.h"
#include "cloud/registered_cloud_stores.h"
#include "cloud_azure/azure_credentials.h"
#include "cloud_s3/s3_credentials.h"
#include "codec/benc_dict.h"
#include "codec/benc_entity.h"
#include "codec/benc_list.h"
#include "codec/bencoding.h"
#include "core/core_listeners.h"
#include "core/core_lock.h"
#include "core/core_state.h"
#include "core/message_thread.h"
#include "core/run_context.h"
#include "core/tag_map.h"
#include "core/usage_totals.h"
#include "files/bencoded_file.h"
#include "files/file_guard.h"
#include "files/file_ops.h"
#include "files/safe_save.h"
#include "folder_config/folder_config.h"
#include "hashing/hashing_budget.h"
#include "history/vavo_log_controller.h"
#include "identity/peer_id.h"
#include "logging/debug_options.h"
#include "manager/manager_core_state_sources.h"
#include "manager/manager_fixture.h"
#include "net/connection_pool.h"
#include "net/data_pipe.h"
#include "netconfig/network_state.h"
#include "platform/clock_cache.h"
#include "platform/linux_vavo_platform_api.h"
#include "settings/global_settings_test.h"
#include "settings/setting_ids.h"
#include "settings/settings_events.h"
#include "settings/settings_file.h"
#include "settings/settings_values.h"
#include "settings/settings_view.h"
#include "settings/storage_path.h"
#include "settings/transfer_settings.h"
#include "statistics/session_stat_controller.h"
#include "support/capture_log.h"
#include "support/fake_clock.h"
#include "support/file_checks.h"
#include "support/scoped_log_mask.h"
#include "support/temp_dir.h"
#include "transfer/transfer_host.h"

namespace zuza {

namespace {

TEST_F(VavoManagerTest, FirstStartLogsSelfTestsMakesPeerIdAndWritesStateInKeyOrder) {
  ScopedLogMask mask(kLogCore);
  VavoManager* manager = StartManager();

  EXPECT_TRUE(IsManagerStateLoaded());
  const std::vector<std::string> lines = log_.Lines();
  // A line "<prefix><digits hexadecimal digits>".
  auto has_hex_line = [&](const std::string& prefix, size_t digits) {
    for (const std::string& line : lines) {
      if (line.size() < prefix.size() + digits) continue;
      const std::string tail = line.substr(line.size() - digits);
      if (line.find(prefix) != std::string::npos && line.compare(line.size() - digits - prefix.size(), prefix.size(), prefix) == 0 &&
          tail.find_first_not_of("0123456789ABCDEFabcdef") == std::string::npos)
        return true;
    }
    return false;
  };
  EXPECT_TRUE(has_hex_line("test sha1: ", 40));
  EXPECT_TRUE(has_hex_line("test sha2: ", 64));
  EXPECT_TRUE(has_hex_line("test aes: ", 64));
  EXPECT_TRUE(log_.Contains("Unsupported or empty vavo.dat file"));

  const PeerID id = GetLocalPeerId();
  ASSERT_TRUE(id.IsSet());
  EXPECT_TRUE(log_.Contains("My new PeerID: " + id.Format()));
  EXPECT_EQ(GetNamedValue("My new PeerID"), id.Format());
  EXPECT_EQ(g_main_settings.peer_id.Get(), id.ToByteVector());
  EXPECT_EQ(manager->GetEventCounter(), 0u);
  EXPECT_FALSE(manager->GetDeviceName().empty());

  // Written at once, guarded, readable by its owner only, keys unsorted.
  const std::string text = ContentsOf(StatePath());
  EXPECT_EQ(text.rfind("d10:.fileguard40:", 0), 0u);
  struct stat st {};
  ASSERT_EQ(stat(StatePath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  size_t position = 0;
  for (const char* key : {"7:version5:3.1.2", "9:volume_id", "6:device", "13:next_event_idi0e", "6:pausedi0e",
                          "7:foldersle", "13:transfer_jobsle", "13:total_entriesi0e", "5:cloudd",
                          "14:folder_configsle", "15:access_requestsle",
                          "13:notificationsd5:locald6:eventsld15:last_fired_timei0e4:typei2eee10:last_eventi-1e"
                          "16:last_event_showni1e15:last_fired_timei0ee9:marketingd19:_download_attemptedi0e11:_downloadedi0e"
                          "16:_last_message_id0:ee",
                          "14:speed_scheduled",
                          "4:settd", "4:tagsle", "4:statd6:directi0e5:relayi0e3:tpri0e",
                          "22:lastDataTrasferredTimei0e19:firstEngagementTimei0e", "4:refsd5:peerslee"}) {
    const size_t found = text.find(key, position);
    ASSERT_NE(found, std::string::npos) << key << " after " << position << " in " << text;
    position = found;
  }
  EXPECT_NE(text.find("9:volume_id" + std::to_string(VavoPlatformAPI::GetVolumeId().size()) + ":" +
                      VavoPlatformAPI::GetVolumeId()),
            std::string::npos);

  // The save at shutdown comes after the core message thread and disk I/O
  // have stopped: it is the last line.
  log_.Clear();
  DestroyVavoManager();
  EXPECT_EQ(GetVavoManager(), nullptr);
  ASSERT_FALSE(log_.Lines().empty());
  EXPECT_EQ(log_.Lines().back(), "Shutdown. Saving config vavo.dat");
  EXPECT_FALSE(IsMessageThreadRunning());
}

TEST_F(VavoManagerTest, TransfersReadTheManagersSourcesWhileItLives) {
  ASSERT_EQ(GetTransferHost(), nullptr);
  VavoManager* manager = StartManager();
  TransferHost* host = GetTransferHost();
  ASSERT_NE(host, nullptr);
  EXPECT_EQ(host->GetNetworkType(), 3) << "a wired network until a change says otherwise";
  EXPECT_FALSE(host->HasStopSource());
  TagMap tags;
  tags.Set(Tag{"location", "office", 1});
  {
    CoreLock core_lock;
    manager->ReplaceAgentTags(tags, false);
  }
  ASSERT_NE(host->GetAgentTags(), nullptr);
  EXPECT_EQ(host->GetAgentTags()->Find("location").value, "office") << "the folders' tag conditions read them";
  DestroyVavoManager();
  EXPECT_EQ(GetTransferHost(), nullptr);
}

// The folders ask the manager's system-resources monitor whether a download
// fits: a drive the monitor has not polled does not while a limit is set,
// and everything does while the check is off.
TEST_F(VavoManagerTest, TheFoldersAskTheResourceMonitorWhetherADownloadFits) {
  VavoManager* manager = StartManager();
  const RunContext::DiskSpaceCheck check = manager->GetRunContext()->check_disk_space();
  ASSERT_TRUE(check);
  CoreLock lock;
  const std::shared_ptr<TransferSettings>& settings = manager->GetRunContext()->settings();
  const int32_t saved_gb = settings->Get<int32_t>(kDiskMinFreeSpaceGb);
  const bool saved_check = settings->Get<bool>(kDiskCheckFreeSpace);
  ASSERT_TRUE(settings->SetByIndex<int32_t>(kDiskMinFreeSpaceGb, 1));
  ASSERT_TRUE(settings->SetByIndex<bool>(kDiskCheckFreeSpace, true));
  EXPECT_FALSE(check(987654, 1));
  ASSERT_TRUE(settings->SetByIndex<bool>(kDiskCheckFreeSpace, false));
  EXPECT_TRUE(check(987654, 1));
  settings->SetByIndex<int32_t>(kDiskMinFreeSpaceGb, saved_gb);
  settings->SetByIndex<bool>(kDiskCheckFreeSpace, saved_check);
}

TEST_F(VavoManagerTest, HashingBudgetTakesTheMemoryLimitAtStart) {
  g_main_settings.hashing_memory_limit.store(4);
  VavoManager* manager = StartManager();
  const std::shared_ptr<HashingBudget>& budget = manager->GetHashingBudget();
  ASSERT_NE(budget, nullptr);
  EXPECT_EQ(budget->GetLimitBytes(), 4u << 20);
  EXPECT_EQ(budget->GetOwner(), manager->GetRunContext());
}

TEST_F(VavoManagerTest, HistoryIsReadAtStartAndSavedWhenTheManagerGoes) {
  dir_.WriteFile("history.dat", "d6:eventsld2:idi4e3:msg3:oldeee");
  VavoManager* manager = StartManager();
  EXPECT_NE(manager->GetSystemResources(), nullptr);
  EXPECT_EQ(manager->GetHistory().GetEventCount(), 1u);
  manager->GetHistory().Record("new", HIST_STATUS_INFO, nullptr, nullptr);
  DestroyVavoManager();
  const std::optional<ByteVector> saved = ReadGuardedFile(dir_.Path("history.dat").c_str(), 1 << 20);
  ASSERT_TRUE(saved);
  const std::string text(reinterpret_cast<const char*>(saved->data()), saved->size());
  EXPECT_NE(text.find("2:idi4e3:msg3:old"), std::string::npos) << text;
  EXPECT_NE(text.find("2:idi5e3:msg3:new"), std::string::npos) << text;
}

TEST_F(VavoManagerTest, StoredVersionDecidesWhetherTheStateLoads) {
  struct Case {
    const char* version;  // null: no "version" key
    bool loads;
  };
  const Case cases[] = {
      {nullptr, false}, {"1.0.89", false}, {"", false},     {"garbage", false},
      {"1.0.90", true}, {"2.0.0", true},   {"3.1.2", true}, {"3.1.2.7", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version ? c.version : "<none>");
    ScopedLogMask mask(kLogCore);
    dir_.WriteFile("vavo.dat", StateFile(c.version));
    const PeerID old_id = PeerID::Generate();
    g_main_settings.peer_id.Set(old_id.ToByteVector());
    log_.Clear();
    // A time of its own for each case, to see whether loading took it. A
    // clock, not a stored cache value: the network thread refreshes the cache.
    const int64_t wall_now = 1700000000 + (&c - cases);
    FakeClock clock(1000000000000ull, wall_now);
    RefreshClockCache();
    RecordingListener listener;
    CreateVavoManager();
    RegisterCoreListener(CoreListenerEntry(&listener, "RecordingListener"));
    GetVavoManager()->Start(nullptr);
    listener.loaded.get_future().wait();

    EXPECT_EQ(log_.Contains("Unsupported or empty vavo.dat file"), !c.loads);
    if (c.loads) {
      EXPECT_EQ(GetLocalPeerId(), old_id);
      EXPECT_TRUE(log_.Contains("My PeerID: " + old_id.Format()));
      EXPECT_EQ(GetVavoManager()->GetDeviceName(), "kept device");
      EXPECT_EQ(GetVavoManager()->GetEventCounter(), 42u);
    } else {
      EXPECT_NE(GetLocalPeerId(), old_id);
      EXPECT_NE(GetVavoManager()->GetDeviceName(), "kept device");
    }
    // Any stored version other than this one is a version change.
    const bool changed = !c.version || std::string(c.version) != "3.1.2";
    EXPECT_EQ(GetVersionChangeTime() == wall_now, changed);
    DestroyVavoManager();
  }
}

// The cloud credential and pending-upload tables come from vavo.dat's
// "cloud" and go back into it: what the daemon holds when it stops, the
// records set and the uploads forgotten while it ran included, is what the
// next start finds. The file, holding secrets now, stays its owner's alone.
TEST_F(VavoManagerTest, CloudCredentialsAndPendingUploadsLastFromOneRunToTheNext) {
  RegisterCloudCredentialStores();
  const std::string finished_a = "cloud://s3/acct/manager-state-bucket/a.bin";
  const std::string finished_b = "cloud://s3/acct/manager-state-bucket/b.bin";
  const std::string resumed = "cloud://azure/stateacct/blobbox/big.bin";
  BencEntity state;
  const std::string old_state = StateFile("3.1.2");
  ASSERT_TRUE(ParseBencodedWhole(reinterpret_cast<const uint8_t*>(old_state.data()), old_state.size(), &state));
  BencodedDict* cloud = state.AsDict()->AddDict("cloud");
  BencodedDict* bucket = cloud->AddDict("s3_creds")->AddDict("manager-state-bucket");
  bucket->SetStringObj("access_id", "AKIDSTATE");
  bucket->SetStringObj("access_secret", "state secret");
  bucket->SetStringObj("region", "eu-north-1");
  bucket->SetStringObj("endpoint", "s3.example.net");
  bucket->SetStringObj("proto", "http");
  // An entry whose key is not its own account and container.
  BencodedDict* blob = cloud->AddDict("az_creds")->AddDict("stale/key");
  blob->SetStringObj("account", "stateacct");
  blob->SetStringObj("container", "blobbox");
  blob->SetStringObj("key", "YmxvYnN0YXRl");
  BencodedDict* uploads = cloud->AddDict("uploads");
  uploads->SetStringObj(finished_a.c_str(), "upload-7");
  uploads->SetStringObj(finished_b.c_str(), "upload-7");
  const ByteVector bytes = state.Encode();
  dir_.WriteFile("vavo.dat", std::string(bytes.begin(), bytes.end()));

  ASSERT_NE(StartManager(), nullptr);
  const S3Credentials loaded = FindS3Credentials("manager-state-bucket");
  EXPECT_EQ(loaded.access_id, "AKIDSTATE");
  EXPECT_EQ(loaded.access_secret, "state secret");
  EXPECT_EQ(loaded.bucket, "manager-state-bucket");
  EXPECT_EQ(loaded.region, "eu-north-1");
  EXPECT_EQ(loaded.endpoint, "s3.example.net");
  EXPECT_EQ(loaded.proto, "http");
  EXPECT_EQ(FindAzureBlobCredentials("stateacct", "blobbox").key, "YmxvYnN0YXRl");
  EXPECT_EQ(GetPendingUploadId(finished_b), "upload-7");

  AfCredentials share;
  share.account = "stateacct";
  share.key = "c3RhdGU=";
  share.container = "stateshare";
  SetAzureFilesCredentials(share);
  GSCredentials gs;
  gs.access_id = "GOOGSTATE";
  gs.access_secret = "gs state secret";
  gs.bucket = "manager-state-gs";
  gs.project = "state-project";
  SetGSCredentials(gs);
  RemovePendingUpload("upload-7");
  SetPendingUploadId(resumed, "upload-8");
  DestroyVavoManager();

  struct stat st {};
  ASSERT_EQ(stat(StatePath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  BencEntity saved;
  ASSERT_EQ(LoadBencodedFile(StatePath().c_str(), &saved), kLoadOk);
  ASSERT_NE(saved.AsDict(), nullptr);
  const BencEntity* secret = saved.AsDict()->FindPath("cloud.s3_creds.manager-state-bucket.access_secret");
  ASSERT_NE(secret, nullptr);
  EXPECT_EQ(secret->GetString(), "state secret");
  const BencEntity* key = saved.AsDict()->FindPath("cloud.af_creds.stateacct/stateshare.key");
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(key->GetString(), "c3RhdGU=");
  EXPECT_NE(saved.AsDict()->FindPath("cloud.az_creds.stateacct/blobbox"), nullptr);
  EXPECT_EQ(saved.AsDict()->FindPath("cloud.az_creds.stale/key"), nullptr);
  const BencEntity* saved_uploads = saved.AsDict()->FindPath("cloud.uploads");
  ASSERT_NE(saved_uploads, nullptr);
  ASSERT_TRUE(saved_uploads->IsDict());
  EXPECT_EQ(saved_uploads->AsDict()->ToJson(), "{\"" + resumed + "\":\"upload-8\"}");

  // The next run: the tables hold nothing of these until the file is read.
  S3Credentials blank_s3;
  blank_s3.bucket = "manager-state-bucket";
  SetS3Credentials(blank_s3);
  GSCredentials blank_gs;
  blank_gs.bucket = "manager-state-gs";
  SetGSCredentials(blank_gs);
  AzCredentials blank_blob;
  blank_blob.account = "stateacct";
  blank_blob.container = "blobbox";
  SetAzureBlobCredentials(blank_blob);
  AfCredentials blank_share;
  blank_share.account = "stateacct";
  blank_share.container = "stateshare";
  SetAzureFilesCredentials(blank_share);
  RemovePendingUpload("upload-8");
  CreateVavoManager();
  RecordingListener next_run;
  RegisterCoreListener(CoreListenerEntry(&next_run, "RecordingListener"));
  GetVavoManager()->Start(nullptr);
  next_run.loaded.get_future().wait();
  EXPECT_EQ(FindS3Credentials("manager-state-bucket").access_secret, "state secret");
  EXPECT_EQ(FindS3Credentials("manager-state-bucket").endpoint, "s3.example.net");
  const GSCredentials gs_back = FindGSCredentials("manager-state-gs");
  EXPECT_EQ(gs_back.access_secret, "gs state secret");
  EXPECT_EQ(gs_back.project, "state-project");
  EXPECT_EQ(FindAzureBlobCredentials("stateacct", "blobbox").key, "YmxvYnN0YXRl");
  EXPECT_EQ(FindAzureFilesCredentials("stateacct", "stateshare").key, "c3RhdGU=");
  EXPECT_EQ(GetPendingUploadId(resumed), "upload-8");
  EXPECT_EQ(GetPendingUploadId(finished_a), "");
  DestroyVavoManager();
}

TEST_F(VavoManagerTest, ChangedVolumeGivesANewPeerId) {
  ScopedLogMask mask(kLogCore);
  dir_.WriteFile("vavo.dat", StateFile("3.1.2", "feedbeef1"));
  const PeerID old_id = PeerID::Generate();
  g_main_settings.peer_id.Set(old_id.ToByteVector());
  StartManager();

  EXPECT_TRUE(log_.Contains("Volume change detected: old value: \"feedbeef1\" new value: \"" +
                            VavoPlatformAPI::GetVolumeId() + "\". Generate new PeerID"));
  EXPECT_NE(GetLocalPeerId(), old_id);
  EXPECT_TRUE(log_.Contains("My new PeerID: " + GetLocalPeerId().Format()));
  // The rest of the state stays.
  EXPECT_EQ(GetVavoManager()->GetDeviceName(), "kept device");
  // The new identity is on disk at once, with the rest of the state and the
  // volume it belongs to: a run that ends unsaved does not come back as a
  // third device.
  const ByteVector id = GetLocalPeerId().ToByteVector();
  EXPECT_NE(ContentsOf(dir_.Path("settings.dat")).find("7:peer_id20:" + std::string(id.begin(), id.end())),
            std::string::npos);
  const std::string volume = VavoPlatformAPI::GetVolumeId();
  const std::string saved = ContentsOf(StatePath());
  EXPECT_NE(saved.find("9:volume_id" + std::to_string(volume.size()) + ":" + volume), std::string::npos);
  EXPECT_NE(saved.find("6:device11:kept device"), std::string::npos);
}

TEST_F(VavoManagerTest, UserPauseIsRestoredOnlyWhenTheUiMayPause) {
  for (bool allowed : {true, false}) {
    SCOPED_TRACE(allowed);
    dir_.WriteFile("vavo.dat", StateFile("3.1.2", nullptr, 1));
    CreateVavoManager();
    ASSERT_TRUE(GetVavoManager()->GetRunContext()->settings()->SetByIndex(kAllowPauseFromUi, allowed));
    RecordingListener listener;
    RegisterCoreListener(CoreListenerEntry(&listener, "RecordingListener"));
    GetVavoManager()->Start(nullptr);
    listener.loaded.get_future().wait();
    EXPECT_EQ(GetVavoManager()->GetPauseSources().Has(PauseReasons::kUserSource), allowed);
    DestroyVavoManager();
  }
}

TEST_F(VavoManagerTest, ManagerDestroyedBeforeLoadingLeavesTheFileAlone) {
  const std::string before = StateFile("3.1.2");
  dir_.WriteFile("vavo.dat", before);
  CreateVavoManager();
  DestroyVavoManager();
  EXPECT_EQ(ContentsOf(StatePath()), before);
}

TEST_F(VavoManagerTest, PeriodicSaveWritesOnlyChangedStateAfterTheInterval) {
  dir_.WriteFile("vavo.dat", StateFile("3.1.2"));
  // Not started: the test is the core thread and moves the clock itself.
  CreateVavoManager();
  VavoManager* manager = GetVavoManager();
  manager->LoadState();
  const int64_t saved_now = CachedNowSeconds.load();
  const std::string before = ContentsOf(StatePath());
  auto save = [&](int64_t now) {
    CachedNowSeconds.store(now);
    CoreLock lock;
    return manager->SaveStateIfChanged();
  };

  // The first call takes a snapshot; idle ticks write nothing.
  EXPECT_TRUE(save(10000));
  EXPECT_TRUE(save(10600));
  EXPECT_TRUE(save(11200));
  EXPECT_EQ(ContentsOf(StatePath()), before);

  // A change waits for the interval, then is written once.
  ASSERT_TRUE(manager->GetRunContext()->settings()->SetByIndex(kAllowPauseFromUi, false));
  EXPECT_TRUE(save(11300));
  EXPECT_EQ(ContentsOf(StatePath()), before);
  EXPECT_TRUE(save(11800));
  const std::string after = ContentsOf(StatePath());
  EXPECT_NE(after, before);
  EXPECT_NE(after.find("19:allow_pause_from_uii0e"), std::string::npos);
  EXPECT_EQ(ContentsOf(StatePath() + ".old"), before);
  EXPECT_TRUE(save(12400));
  EXPECT_EQ(ContentsOf(StatePath()), after);

  CachedNowSeconds.store(saved_now);
}

TEST_F(VavoManagerTest, SessionStatisticsCountFromTheStateLoadAndSampleAtTheTicksEnd) {
  const int64_t saved_td = GetUsageCounters().GetTotalDownloadBytes();
  const int64_t saved_tu = GetUsageCounters().GetTotalUploadBytes();
  const int64_t saved_wall = CachedWallClockSeconds.load();
  // A stored state, and none: both start the session's counts.
  for (const char* version : {"3.1.2", "0.9"}) {
    SCOPED_TRACE(version);
    dir_.WriteFile("vavo.dat", StateFile(version));
    // A state without any total takes the lifetime totals the settings kept.
    g_main_settings.td.store(100);
    g_main_settings.tu.store(saved_tu);
    // Not started: the test is the core thread.
    CreateVavoManager();
    VavoManager* manager = GetVavoManager();
    SessionStatController& stats = manager->GetSessionStats();
    stats.SetStatisticsWindow(60);
    manager->LoadState();
    SetUsageTotals(150, saved_tu);
    CachedWallClockSeconds.store(5000);
    {
      CoreLock lock;
      manager->SecondsTick();
    }
    BencodedDict session;
    stats.GetSessionStats(&session);
    EXPECT_EQ(session.GetDictConst("transferred")->GetInt64("down", -1), 50);
    BencodedList download;
    stats.GetChartData(SessionStatController::kDownloadChart, &download, 0, 0);
    EXPECT_EQ(download.ToJson(), R"([{"time":5000,"value":0}])");
    DestroyVavoManager();
  }
  SetUsageTotals(saved_td, saved_tu);
  g_main_settings.td.store(0);
  g_main_settings.tu.store(0);
  CachedWallClockSeconds.store(saved_wall);
}

TEST_F(VavoManagerTest, DebugLoggingSwitchSavesTheMasksAndTellsListenersOnce) {
  DebugOptions* options = CreateDebugOptions();
  const uint32_t saved_mask = options->log_mask.load();
  options->SetDebugLogging(false);
  CreateVavoManager();
  RegisterCoreListener(CoreListenerEntry(&listener_, "RecordingListener"));
  VavoManager* manager = GetVavoManager();

  manager->SetDebugLogging(true);
  manager->SetDebugLogging(true);
  EXPECT_TRUE(manager->IsDebugLoggingEnabled());
  EXPECT_EQ(ContentsOf(dir_.Path("debug.txt")).substr(0, 9), "FFFFFFFF\n");
  manager->SetDebugLogging(false);
  EXPECT_FALSE(manager->IsDebugLoggingEnabled());
  EXPECT_EQ(listener_.debug_changes, (std::vector<bool>{true, false}));

  options->log_mask = saved_mask;
  SetLogMaskSource(nullptr);
}

TEST_F(VavoManagerTest, SettingChangesReachListenersOnTheCoreThread) {
  StartManager();
  NotifySettingChanged("profiler_enabled");
  NotifySettingChanged("no_such_setting");
  std::future<uint32_t> changed = listener_.changed.get_future();
  EXPECT_EQ(changed.get(), static_cast<uint32_t>(Id("profiler_enabled")));
}

TEST_F(VavoManagerTest, LastCallbackTextNamesTheListenerCalledLast) {
  EXPECT_STREQ(GetLastCallbackText(), "");
  CreateVavoManager();
  RegisterCoreListener(CoreListenerEntry(&listener_, "RecordingListener"));
  {
    CoreLock lock;
    GetCoreListenerList().Notify(&VavoCoreListener::OnDebugLoggingChanged, true);
  }
  char expected[128];
  snprintf(expected, sizeof(expected), "Last used callback is 'RecordingListener' 0x%x",
           static_cast<unsigned>(reinterpret_cast<uintptr_t>(static_cast<VavoCoreListener*>(&listener_))));
  EXPECT_STREQ(GetLastCallbackText(), expected);
  DestroyVavoManager();
  EXPECT_STREQ(GetLastCallbackText(), "");
}

using VavoManagerDeathTest = VavoManagerTest;

TEST_F(VavoManagerDeathTest, SecondManagerIsFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        CreateVavoManager();
        CreateVavoManager();
      },
      "assert failed");
}

// Returns once the core message thread has run everything posted before.
void WaitForMessageThread() {
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> ran = done->get_future();
  ASSERT_EQ(PostCallbackToMessageThread([done] { done->set_value(); }), 1);
  ran.wait();
}

std::set<std::string, std::less<>> SettingsFileErrorNames() {
  CoreLock lock;
  auto entry = std::dynamic_pointer_cast<SettingsFilesError>(
      GetVavoManager()->GetCoreState().GetError(VAVO_ERROR::SE_SETTINGS_NO_ACCESS));
  return entry ? entry->GetFiles() : std::set<std::string, std::less<>>();
}

TEST_F(VavoManagerTest, StateAndSettingsFileFailuresShareOneRegistryEntry) {
  using Names = std::set<std::string, std::less<>>;
  // vavo.dat cannot be written while a folder sits where its new version goes.
  dir_.MakeDirs("vavo.dat.new/blocked");
  StartManager();
  EXPECT_EQ(SettingsFileErrorNames(), Names{"vavo.dat"});

  ReportSettingsFileState(false);
  WaitForMessageThread();
  EXPECT_EQ(SettingsFileErrorNames(), (Names{"settings.dat", "vavo.dat"}));
  EXPECT_TRUE(log_.Contains("Can't load/save the settings file settings.dat"));

  std::filesystem::remove_all(dir_.Path("vavo.dat.new"));
  {
    CoreLock lock;
    ASSERT_TRUE(GetVavoManager()->SaveState());
  }
  EXPECT_EQ(SettingsFileErrorNames(), Names{"settings.dat"});

  ReportSettingsFileState(true);
  WaitForMessageThread();
  CoreLock lock;
  EXPECT_FALSE(GetVavoManager()->GetCoreState().HasError(VAVO_ERROR::SE_SETTINGS_NO_ACCESS, false));
}

TEST_F(VavoManagerTest, ErrorRegistrySourcesLeaveTheLayersNotBuiltAlone) {
  CreateVavoManager();
  ManagerCoreStateSources sources(GetVavoManager());
  EXPECT_FALSE(sources.IsTrackerConnectionMissing().has_value());
  EXPECT_FALSE(sources.GetMasterFolderErrors().has_value()) << "no my-devices folder is made here";
  // No drive figures before the system-resources monitor exists.
  EXPECT_EQ(sources.GetDriveSpace(dir_.path()).capacity, 0u);
  const CoreStateSources::Memory memory = sources.GetMemory();
  EXPECT_GT(memory.total, 0u);
  EXPECT_GT(memory.process, 0u);

  const std::optional<std::string> saved = g_main_settings.folders_storage_path.Get();
  g_main_settings.folders_storage_path.Set("");
  EXPECT_EQ(sources.GetFoldersStoragePath(), VavoPlatformAPI::GetDefaultFoldersPath());
  g_main_settings.folders_storage_path.Set("/srv/folders");
  EXPECT_EQ(sources.GetFoldersStoragePath(), "/srv/folders");
  g_main_settings.folders_storage_path.Set(saved);
}

// The tracker lists are those of the folder-configuration cache: there while
// no configuration lacks trackers, or a default is installed; the network is
// the current network state's.
TEST_F(VavoManagerTest, ErrorRegistrySourcesReadTheConfigurationCacheAndTheNetwork) {
  CreateVavoManager();
  ManagerCoreStateSources sources(GetVavoManager());
  FolderConfig::ClearRegistry();
  EXPECT_TRUE(sources.AreTrackerListsAvailable()) << "an empty cache has them";
  const std::shared_ptr<FolderConfig> bare =
      FolderConfig::GetOrCreate("config.example.invalid", SettingsView(g_main_settings));
  ASSERT_NE(bare, nullptr);
  EXPECT_FALSE(sources.AreTrackerListsAvailable()) << "a configuration without trackers";
  FolderConfig::ClearRegistry();

  NetworkState& network = NetworkState::GetCurrent();
  const NetworkState::ConnectionType saved = network.type;
  network.type = NetworkState::ConnectionType::NO_NETWORK;
  EXPECT_EQ(sources.IsNetworkAvailable(), false);
  network.type = NetworkState::ConnectionType::WIRED_NETWORK;
  EXPECT_EQ(sources.IsNetworkAvailable(), true);
  network.type = saved;
}

TEST_F(VavoManagerTest, StartPointsSQLiteTemporaryFilesAtTheStorageFolder) {
  StartManager();
  ASSERT_NE(sqlite3_temp_directory, nullptr);
  EXPECT_EQ(std::string(sqlite3_temp_directory), dir_.path());
}

// The global file storage opens storage.db as the start ends, and leaves the
// core listeners before anything else of the shutdown happens.
TEST_F(VavoManagerTest, TheGlobalFileStorageListensFromStartToShutdown) {
  ScopedLogMask mask(2);
  StartManager();
  {
    CoreLock lock;
    const std::vector<std::string> names = RecordingListener::ListenerNames();
    EXPECT_NE(std::find(names.begin(), names.end(), "GlobalFileStorage"), names.end());
  }
  EXPECT_TRUE(IsRegularFile(dir_.Path("storage.db").c_str()));
  DestroyVavoManager();
  EXPECT_FALSE(listener_.listeners_at_shutdown.empty());
  EXPECT_EQ(std::find(listener_.listeners_at_shutdown.begin(), listener_.listeners_at_shutdown.end(),
                      "GlobalFileStorage"),
            listener_.listeners_at_shutdown.end());
  EXPECT_TRUE(log_.Contains("GS: shutdown"));
}

// A connection whose teardown the test holds: its stop step ends only once
// let go.
class HeldTeardownPipe final : public DataPipe {
 public:
  HeldTeardownPipe(DataPipe& prototype, std::shared_ptr<std::atomic<bool>> let_go)
      : DataPipe(prototype), let_go_(std::move(let_go)) {}
  void StopStackWorkers(StopList& stop_list, Stack& stack) override {
    stack.Append([let_go = let_go_, &stack] {
      if (let_go->load()) stack.RemoveTop();
    });
    DataPipe::StopStackWorkers(stop_list, stack);
  }
  void Close() { MoveStateDown(State::kClosed, DataPipeError()); }

 private:
  const std::shared_ptr<std::atomic<bool>> let_go_;
};

// The core message thread runs until every released connection is down: the
// last steps of a stack's teardown may need its completions.
TEST_F(VavoManagerTest, TheShutdownWaitsForTheConnectionPoolToDrain) {
  ScopedLogMask mask(kLogCore);
  StartManager();
  auto let_go = std::make_shared<std::atomic<bool>>(false);
  {
    const std::shared_ptr<HeldTeardownPipe> connection =
        ConnectionPool::Instance().MakeConnection<HeldTeardownPipe>(let_go);
    ASSERT_TRUE(connection);
    connection->Close();
  }
  EXPECT_FALSE(ConnectionPool::Instance().CheckAllReleased());
  // What the shutdown had done when it began to wait, while the teardown
  // was still held.
  bool waiting = false;
  bool drained_early = true;
  bool thread_running = false;
  std::thread releaser([&] {
    waiting = log_.WaitFor("shutdown: waiting for connection pool");
    drained_early = log_.Contains("shutdown: connection pool empty");
    thread_running = IsMessageThreadRunning();
    let_go->store(true);
  });
  DestroyVavoManager();
  releaser.join();
  EXPECT_TRUE(waiting);
  EXPECT_FALSE(drained_early);
  EXPECT_TRUE(thread_running);
  EXPECT_TRUE(log_.ContainsInOrder({"shutdown: waiting for connection pool", "shutdown: connection pool empty",
                                    "Shutdown. Saving config vavo.dat"}));
  EXPECT_FALSE(IsMessageThreadRunning());
  // The next manager's connections are taken again.
  listener_.loaded = std::promise<void>();
  StartManager();
  EXPECT_TRUE(ConnectionPool::Instance().enabled());
}

// A connection whose owner still holds it when the queue is empty does not
// stop the shutdown: it is logged, and the state file is still written.
TEST_F(VavoManagerTest, AConnectionHeldThroughTheShutdownIsLoggedAndTheStateStillSaved) {
  ScopedLogMask mask(kLogCore | kLogNetwork | kLogVerbose);
  StartManager();
  auto let_go = std::make_shared<std::atomic<bool>>(true);
  const std::shared_ptr<HeldTeardownPipe> held =
      ConnectionPool::Instance().MakeConnection<HeldTeardownPipe>(let_go);
  ASSERT_TRUE(held);
  DestroyVavoManager();
  EXPECT_TRUE(log_.ContainsInOrder({"shutdown: waiting for connection pool", "Unreleased pipe",
                                    "shutdown: connection pool empty", "Shutdown. Saving config vavo.dat"}));
  held->Close();
}

}  // namespace

}  // namespace zuza
