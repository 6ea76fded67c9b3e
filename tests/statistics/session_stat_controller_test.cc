// The session statistics controller on a host the test drives: the tick's
// sampling, the statistics window, the session's traffic, the relay-only
// check, the drive records and their listing, and the readers.

#include "settings/settings_view.h"
#include "statistics/session_stat_controller.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "codec/benc_dict.h"
#include "codec/benc_list.h"
#include "core/run_context.h"
#include "core/usage_totals.h"
#include "diskio/disk_io.h"
#include "files/drive_info.h"
#include "files/path_lookup.h"
#include "platform/clock_cache.h"
#include "resources/fake_resource_folders.h"
#include "resources/system_resources.h"
#include "settings/setting_ids.h"
#include "settings/settings_registry.h"
#include "settings/settings_values.h"
#include "statistics/fake_session_stat_host.h"
#include "settings/transfer_settings.h"
#include "statistics/stat_test_host.h"
#include "support/capture_log.h"
#include "support/temp_dir.h"

namespace zuza {

namespace {

class SessionStatControllerTest : public ::testing::Test {
 protected:
  SessionStatControllerTest() {
    RegisterSettings(settings_.get());
    host_.run_context->set_settings(settings_);
    SetNow(1000);
  }
  ~SessionStatControllerTest() override {
    CachedWallClockSeconds.store(saved_now_);
    SetUsageTotals(saved_td_, saved_tu_);
  }

  void SetNow(int64_t now) { CachedWallClockSeconds.store(now); }
  void TickAt(int64_t now) {
    SetNow(now);
    controller_.OnSecondsTick();
  }
  std::string ChartJson(int32_t kind) {
    BencodedList list;
    controller_.GetChartData(kind, &list, 0, 0);
    return list.ToJson();
  }
  std::string DiskChartJson(int32_t kind, int64_t drive) {
    BencodedList list;
    controller_.GetDiskChartData(kind, drive, &list, 0, 0);
    return list.ToJson();
  }
  std::string DisksInfoJson() {
    BencodedList list;
    controller_.GetDisksInfo(&list);
    return list.ToJson();
  }
  BencodedDict SessionStats() {
    BencodedDict dict;
    controller_.GetSessionStats(&dict);
    return dict;
  }

  const int64_t saved_now_ = CachedWallClockSeconds.load();
  const int64_t saved_td_ = GetUsageCounters().GetTotalDownloadBytes();
  const int64_t saved_tu_ = GetUsageCounters().GetTotalUploadBytes();
  std::shared_ptr<TransferSettings> settings_ = std::make_shared<TransferSettings>(nullptr);
  FakeSessionStatHost host_;
  SessionStatController controller_{&host_};
};

TEST_F(SessionStatControllerTest, WithTheWindowUnsetEveryHistoryStaysEmpty) {
  host_.disk_io = std::make_shared<DiskIO>(settings_, SettingsView(g_main_settings));
  host_.download_speed = 100;
  host_.upload_speed = 20;
  EXPECT_FALSE(controller_.IsCollecting());
  TickAt(1000);
  controller_.OnConfigLoaded();
  EXPECT_FALSE(controller_.IsListingInProgress()) << "no listing while unset";
  for (int32_t kind = 0; kind <= 3; ++kind) {
    SCOPED_TRACE(kind);
    EXPECT_EQ(ChartJson(kind), "[]");
    EXPECT_EQ(controller_.GetAverage(kind, 60), 0u);
  }
  EXPECT_TRUE(controller_.GetDrives().empty());
  EXPECT_TRUE(controller_.GetDiskAverages(60).empty());
  EXPECT_EQ(DisksInfoJson(), "[]");
  EXPECT_EQ(SessionStats().GetDictConst("max_speed")->GetInt64("down", -1), 0);

  controller_.SetStatisticsWindow(60);
  EXPECT_TRUE(controller_.IsCollecting());
  TickAt(1001);
  EXPECT_EQ(ChartJson(SessionStatController::kDownloadChart), R"([{"time":1001,"value":100}])");
  EXPECT_EQ(ChartJson(SessionStatController::kUploadChart), R"([{"time":1001,"value":20}])");
  EXPECT_EQ(ChartJson(SessionStatController::kMemoryChart), "[]") << "nothing feeds the memory series";
  EXPECT_EQ(controller_.GetDrives().count(DiskIO::kServiceDriveId), 1u);

  // Unset again: the next tick empties the histories and the drive records.
  controller_.SetStatisticsWindow(std::nullopt);
  TickAt(1002);
  for (int32_t kind = 0; kind <= 3; ++kind) EXPECT_EQ(ChartJson(kind), "[]");
  EXPECT_TRUE(controller_.GetDrives().empty());
}

TEST_F(SessionStatControllerTest, TheTickSamplesTrafficOnlyOnceTheStateIsLoadedAndNotWhileShuttingDown) {
  controller_.SetStatisticsWindow(60);
  host_.download_speed = 7;
  host_.state_loaded = false;
  TickAt(1000);
  EXPECT_EQ(ChartJson(SessionStatController::kDownloadChart), "[]");
  EXPECT_EQ(ChartJson(SessionStatController::kCpuChart), R"([{"time":1000,"value":0}])")
      << "CPU is sampled before the state is loaded";

  host_.state_loaded = true;
  TickAt(1001);
  EXPECT_EQ(ChartJson(SessionStatController::kDownloadChart), R"([{"time":1001,"value":7}])");

  host_.shutting_down = true;
  host_.download_speed = 9;
  TickAt(1002);
  EXPECT_EQ(ChartJson(SessionStatController::kDownloadChart), R"([{"time":1001,"value":7}])");
}

TEST_F(SessionStatControllerTest, SessionTrafficCountsFromTheLastResetAndHighestSpeedsFromTheTicks) {
  SetUsageTotals(1000, 500);
  controller_.ResetSessionStats();
  SetUsageTotals(1500, 800);
  controller_.SetStatisticsWindow(60);
  host_.download_speed = 300;
  host_.upload_speed = 40;
  TickAt(1000);
  host_.download_speed = 100;
  host_.upload_speed = 90;
  TickAt(1001);

  BencodedDict stats = SessionStats();
  EXPECT_EQ(stats.ToJson(),
            R"({"max_speed":{"down":300,"up":90},"total_transferred":{"down":1500,"up":800},)"
            R"("transferred":{"down":500,"up":300}})");

  controller_.ResetSessionStats();
  stats = SessionStats();
  EXPECT_EQ(stats.ToJson(),
            R"({"max_speed":{"down":0,"up":0},"total_transferred":{"down":1500,"up":800},)"
            R"("transferred":{"down":0,"up":0}})");
  TickAt(1002);
  EXPECT_EQ(SessionStats().GetDictConst("max_speed")->GetInt64("down", -1), 100) << "the next sampled second";
}

// One peer of a transfer: whether it has an address, is relayed, and
// moves bytes down and up.
using PeerFacts = StatFolder::Peer;

constexpr PeerFacts kRelayDown{true, true, true, false};
constexpr PeerFacts kDirectDown{true, false, true, false};
constexpr PeerFacts kRelayUp{true, true, false, true};
constexpr PeerFacts kRelayBoth{true, true, true, true};

class RelayOnlyTest : public SessionStatControllerTest {
 protected:
  void AddTransfer(uint64_t id, const std::vector<PeerFacts>& peers, bool pending_delete = false) {
    StatFolder folder;
    folder.id = id;
    folder.pending_delete = pending_delete;
    folder.peers = peers;
    host_.folders.push_back(std::move(folder));
  }
};

TEST_F(RelayOnlyTest, ATransferIsFlaggedWhenEveryPeerWithTrafficThatWayIsRelayed) {
  using Flags = std::pair<bool, bool>;
  struct Case {
    const char* name;
    std::vector<PeerFacts> peers;
    bool pending_delete;
    std::optional<Flags> expected;
  };
  const PeerFacts silent_relay{true, true, false, false};
  const PeerFacts direct_without_address{false, false, true, true};
  const Case cases[] = {
      {"the only downloading peer is relayed", {kRelayDown}, false, Flags{true, false}},
      {"a relayed then a direct downloading peer", {kRelayDown, kDirectDown}, false, std::nullopt},
      {"a direct then a relayed downloading peer", {kDirectDown, kRelayDown}, false, std::nullopt},
      {"the only uploading peer is relayed", {kRelayUp}, false, Flags{false, true}},
      {"relayed both ways", {kRelayBoth}, false, Flags{true, true}},
      {"relayed down, direct up", {kRelayDown, {true, false, false, true}}, false, Flags{true, false}},
      {"a peer moving nothing carries no traffic", {silent_relay}, false, std::nullopt},
      {"a peer without a current address is skipped",
       {direct_without_address, kRelayDown},
       false,
       Flags{true, false}},
      {"a transfer pending deletion", {kRelayDown}, true, std::nullopt},
      {"a transfer without peers", {}, false, std::nullopt},
  };
  std::map<uint64_t, Flags> expected;
  for (size_t i = 0; i < std::size(cases); ++i) {
    AddTransfer(i + 1, cases[i].peers, cases[i].pending_delete);
    if (cases[i].expected) expected[i + 1] = *cases[i].expected;
  }
  controller_.SetStatisticsWindow(60);
  TickAt(1000);
  const std::map<uint64_t, Flags> flagged = controller_.GetRelayOnlyTransfers();
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    const auto found = flagged.find(i + 1);
    EXPECT_EQ(found == flagged.end() ? std::nullopt : std::optional<Flags>(found->second), cases[i].expected);
  }
  EXPECT_EQ(flagged, expected);
}

TEST_F(RelayOnlyTest, PerformanceWarningsListTheFlaggedTransfersInIdOrder) {
  controller_.SetStatisticsWindow(60);
  BencodedList none;
  controller_.GetPerformanceWarnings(&none);
  EXPECT_EQ(none.Size(), 0u);

  AddTransfer(12345678901234ull, {kRelayUp});
  AddTransfer(7, {kRelayDown});
  AddTransfer(8, {kDirectDown});
  TickAt(1000);
  BencodedList warnings;
  controller_.GetPerformanceWarnings(&warnings);
  EXPECT_EQ(warnings.ToJson(),
            R"([{"code":27,"transfers":[{"down":true,"id":"7","up":false},)"
            R"({"down":false,"id":"12345678901234","up":true}]}])");

  // A tick with nothing flagged drops the set.
  host_.folders.clear();
  TickAt(1001);
  BencodedList cleared;
  controller_.GetPerformanceWarnings(&cleared);
  EXPECT_EQ(cleared.Size(), 0u);
}

TEST_F(SessionStatControllerTest, DrivesOfTheDiskServiceAreSampledAndListedWithoutTheGeneralPool) {
  TempDir dir;
  host_.disk_io = std::make_shared<DiskIO>(settings_, SettingsView(g_main_settings));
  const int64_t drive = host_.disk_io->GetDriveIdForPath(dir.path(), 1);
  ASSERT_GE(drive, 0);
  controller_.SetStatisticsWindow(60);
  TickAt(1000);

  const std::map<int64_t, SessionStatController::DiskStats> drives = controller_.GetDrives();
  ASSERT_EQ(drives.size(), 2u);
  EXPECT_EQ(drives.begin()->first, DiskIO::kServiceDriveId);
  EXPECT_EQ(DisksInfoJson(), "[{\"active\":true,\"id\":" + std::to_string(drive) + ",\"load\":0,\"type\":" +
                                 std::to_string(static_cast<int>(host_.disk_io->GetDriveType(drive))) + "}]");
  EXPECT_EQ(DiskChartJson(SessionStatController::kQueueChart, drive), R"([{"time":1000,"value":0}])");
  EXPECT_EQ(DiskChartJson(SessionStatController::kLoadChart, DiskIO::kServiceDriveId), "[]");
  EXPECT_EQ(DiskChartJson(SessionStatController::kLoadChart, 424242), "[]") << "an unknown drive";
  EXPECT_EQ(controller_.GetMaxDiskLoad(), 0);

  const std::vector<SessionStatController::DiskAverage> averages = controller_.GetDiskAverages(10);
  ASSERT_EQ(averages.size(), 2u) << "the agent's list has the general pool";
  EXPECT_EQ(averages[0].id, DiskIO::kServiceDriveId);
  EXPECT_EQ(averages[1].id, drive);
}

TEST_F(SessionStatControllerTest, KindsAndWindowsOutOfRangeAreLoggedAndGiveNothing) {
  CaptureLog log;
  controller_.SetStatisticsWindow(60);
  TickAt(1000);
  EXPECT_EQ(ChartJson(4), "[]");
  EXPECT_EQ(ChartJson(-1), "[]");
  EXPECT_NE(ChartJson(SessionStatController::kCpuChart), "[]");
  EXPECT_EQ(controller_.GetAverage(4, 10), 0u);
  EXPECT_EQ(controller_.GetAverage(SessionStatController::kCpuChart, 0), 0u);
  EXPECT_TRUE(controller_.GetDiskAverages(-5).empty());
  EXPECT_EQ(log.Lines().size(), 5u);
}

TEST_F(SessionStatControllerTest, TheProcessCpuUseOfTheMonitorIsSampledEachTick) {
  FakeResourceFolders folders;
  SystemResources resources(settings_, nullptr, folders, SettingsView(g_main_settings));
  resources.SetCpuTimes(1000, 0, 0);
  resources.SetCpuTimes(2000, 500, 300);
  host_.resources = &resources;
  controller_.SetStatisticsWindow(60);
  TickAt(1000);
  EXPECT_EQ(ChartJson(SessionStatController::kCpuChart), R"([{"time":1000,"value":30}])");
  EXPECT_EQ(controller_.GetAverage(SessionStatController::kCpuChart, 1), 30u);
}

// The drive listing: the transfers' paths, the drives the system-resources
// monitor knows, the rest probed by a job.
class DriveListingTest : public SessionStatControllerTest {
 protected:
  DriveListingTest() : resources_(settings_, nullptr, folders_, SettingsView(g_main_settings)) {
    host_.resources = &resources_;
  }

  static DiskInfo Drive(const std::string& path, int64_t id, DriveType type) {
    DiskInfo drive;
    drive.type = type;
    drive.id = id;
    drive.device = id;
    drive.capacity = 1000;
    drive.freeSpace = 500;
    drive.path = CanonicalizePath(path);
    return drive;
  }
  void AddTransfer(StatFolder::Kind kind, const std::string& path,
                   std::optional<int32_t> job_state = std::nullopt) {
    StatFolder folder;
    folder.kind = kind;
    folder.path = path;
    folder.job_state = job_state;
    host_.folders.push_back(std::move(folder));
  }
  std::map<int64_t, DriveType> Kinds() {
    std::map<int64_t, DriveType> kinds;
    for (const auto& [id, drive] : controller_.GetDrives()) kinds[id] = drive.kind;
    return kinds;
  }

  TempDir dir_;
  FakeResourceFolders folders_;
  SystemResources resources_;
};

TEST_F(DriveListingTest, TheJobTakesKnownDrivesAtOnceAndProbesTheOtherPaths) {
  const std::string known = dir_.MakeDirs("known");
  const std::string unknown = dir_.MakeDirs("unknown");
  resources_.SetDiskStats({Drive(known, 777, DriveType::kRotational)});
  SessionStatController::ListDisksJob job(&controller_, &resources_, {known, known + "/sub", unknown});
  EXPECT_EQ(job.GetPaths(), std::vector<std::string>{unknown});
  EXPECT_EQ(job.GetListing(), (std::map<int64_t, DriveType>{{777, DriveType::kRotational}}));

  ASSERT_TRUE(job.Run());
  const DriveInfo probed = ProbeDriveInfo(unknown);
  std::map<int64_t, DriveType> expected{{777, DriveType::kRotational}};
  expected.try_emplace(probed.id, probed.type);
  EXPECT_EQ(job.GetListing(), expected);
}

TEST_F(DriveListingTest, AListingRunsOnTheDiskServiceAndCompletesOnTheCoreQueue) {
  host_.disk_io = std::make_shared<DiskIO>(settings_, SettingsView(g_main_settings));
  std::mutex mutex;
  std::condition_variable woken;
  bool arrived = false;
  const uint32_t queue = host_.disk_io->RegisterCompletionQueue([&] {
    std::lock_guard<std::mutex> lock(mutex);
    arrived = true;
    woken.notify_all();
  });
  host_.disk_io->SetCoreQueueId(queue);

  const std::string folder = dir_.MakeDirs("folder");
  resources_.SetDiskStats({Drive(dir_.MakeDirs("job"), 777, DriveType::kNonRotational),
                           Drive(dir_.MakeDirs("expired"), 888, DriveType::kRotational),
                           Drive(dir_.MakeDirs("agent"), 999, DriveType::kRotational)});
  AddTransfer(StatFolder::Kind::kFolder, folder);
  AddTransfer(StatFolder::Kind::kTransferJob, dir_.Path("job") + "//", 3);
  AddTransfer(StatFolder::Kind::kTransferJob, dir_.Path("expired"), 11);
  AddTransfer(StatFolder::Kind::kTransferJob, "", 3);
  AddTransfer(StatFolder::Kind::kAgentJob, dir_.Path("agent"));

  controller_.SetStatisticsWindow(60);
  controller_.OnConfigLoaded();
  EXPECT_TRUE(controller_.IsListingInProgress());
  controller_.StartListDisks();  // one listing at a time
  {
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(woken.wait_for(lock, std::chrono::seconds(30), [&] { return arrived; }));
  }
  host_.disk_io->ProcessCompletions(queue);

  EXPECT_FALSE(controller_.IsListingInProgress());
  const DriveInfo probed = ProbeDriveInfo(folder);
  std::map<int64_t, DriveType> expected{{777, DriveType::kNonRotational}};
  expected.try_emplace(probed.id, probed.type);
  EXPECT_EQ(Kinds(), expected) << "expired jobs, empty paths and agent jobs are not listed";
  host_.disk_io->UnregisterCompletionQueue(queue);
}

TEST_F(DriveListingTest, ListingsRepeatAfterTheIntervalAndDropDrivesGoneForAnHour) {
  const std::string folder = dir_.MakeDirs("folder");
  resources_.SetDiskStats({Drive(folder, 777, DriveType::kRotational)});
  AddTransfer(StatFolder::Kind::kFolder, folder);
  controller_.SetStatisticsWindow(60);
  host_.state_loaded = false;
  controller_.OnTransferAdded(nullptr);
  EXPECT_TRUE(Kinds().empty()) << "transfers added before the state is loaded start no listing";
  host_.state_loaded = true;
  // Without a disk service the monitor's drives make the listing at once.
  controller_.OnConfigLoaded();
  EXPECT_EQ(Kinds(), (std::map<int64_t, DriveType>{{777, DriveType::kRotational}}));
  EXPECT_EQ(DisksInfoJson(), "[]") << "nothing is listed without a disk service";

  resources_.SetDiskStats({Drive(folder, 777, DriveType::kNonRotational)});
  for (int64_t t = 1001; t < 1060; ++t) TickAt(t);
  EXPECT_EQ(Kinds().at(777), DriveType::kRotational);
  TickAt(1060);
  EXPECT_EQ(Kinds().at(777), DriveType::kNonRotational) << "disk_list_interval is 60 by default";
  EXPECT_EQ(DiskChartJson(SessionStatController::kReadChart, 777), R"([{"time":1060,"value":0},{"time":1001,"value":0}])")
      << "a drive the disk service does not report samples 0";

  // The drive leaves the listing; its record stays while its samples are at
  // most an hour old.
  resources_.SetDiskStats({});
  host_.folders.clear();
  SetNow(1060 + 3600);
  controller_.StartListDisks();
  EXPECT_EQ(Kinds().count(777), 1u);
  SetNow(1060 + 3601);
  controller_.StartListDisks();
  EXPECT_TRUE(Kinds().empty());
}

}  // namespace

}  // namespace zuza
