// The reports of the first run, an upgrade, a link's access decision and a
// folder's selective mode, and the one-time start-up timing report: their
// names, ids and typed fields as the collector receives them.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "codec/benc_dict.h"
#include "core/core_lock.h"
#include "core/usage_counters.h"
#include "platform/clock_cache.h"
#include "platform/vavo_error.h"
#include "settings/settings_view.h"
#include "statistics/stat.h"
#include "support/benc_values.h"

namespace zuza {

namespace {

struct Seen {
  std::string name;
  std::string action;
  std::string fields;  // as JSON
  int32_t id;
};

class StatReportsTest : public ::testing::Test {
 protected:
  StatReportsTest() {
    CachedWallClockSeconds.store(1700000000);
    // The counts land in the process-wide counters: each test starts them
    // at 0.
    GetUsageCounters().Reset();
    stat_ = std::make_unique<Stat>();
    stat_->SetEventObserver([this](const Stat::StatEvent& event) {
      seen_.push_back({event.name, event.action, event.fields.ToJson(), event.id});
    });
  }
  ~StatReportsTest() override {
    GetUsageCounters().Reset();
    CachedWallClockSeconds.store(saved_now_);
  }

  const int64_t saved_now_ = CachedWallClockSeconds.load();
  std::unique_ptr<Stat> stat_;
  std::vector<Seen> seen_;
};

TEST_F(StatReportsTest, InstallAndUpgradeAreBasicEvents) {
  stat_->ReportInstall();
  stat_->ReportInstall("trial");
  stat_->ReportUpgrade("3.1.1");
  stat_->ReportUpgrade("");
  ASSERT_EQ(seen_.size(), 4u);
  for (const Seen& s : seen_) {
    EXPECT_EQ(s.name, "vavoBasic");
    EXPECT_EQ(s.id, 2000);
  }
  EXPECT_EQ(seen_[0].action, "install");
  EXPECT_EQ(seen_[0].fields, R"({"type":"regular"})");
  EXPECT_EQ(seen_[1].fields, R"({"type":"trial"})");
  EXPECT_EQ(seen_[2].action, "upgrade");
  EXPECT_EQ(seen_[2].fields, R"({"pv":"3.1.1"})");
  EXPECT_EQ(seen_[3].fields, R"({"pv":""})");
}

TEST_F(StatReportsTest, LinkDecisionsAreReportedOnlyForLinksWithAStatisticsId) {
  // The expected ids are the first four bytes of each text's SHA-1 digest
  // (Python's hashlib), read big-endian.
  const struct {
    const char* text;
    uint32_t id;
  } cases[] = {
      {"invite-of-a-share-link-3", 876277946u},
      {"x5", 1077398359u},
      {"abc1", 2665494056u},
      {"abc6", 0},
      {"abc0", 0},
      {"abcz", 0},
      {"", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(GetLinkStatId(c.text), c.id);
    seen_.clear();
    stat_->ReportLinkApproved(c.text, true);
    stat_->ReportLinkApproved(c.text, false);
    if (c.id == 0) {
      EXPECT_TRUE(seen_.empty());
      continue;
    }
    ASSERT_EQ(seen_.size(), 2u);
    EXPECT_EQ(seen_[0].name, "vavoShareLink");
    EXPECT_EQ(seen_[0].action, "approved");
    EXPECT_EQ(seen_[0].id, 2002);
    const std::string lid = std::to_string(c.id);
    EXPECT_EQ(seen_[0].fields, R"({"approved":true,"lid":)" + lid + "}");
    EXPECT_EQ(seen_[1].fields, R"({"approved":false,"lid":)" + lid + "}");
    // The link never travels with the event.
    EXPECT_EQ(seen_[0].fields.find(c.text), std::string::npos);
  }
}

TEST_F(StatReportsTest, SelectiveModeCarriesTheModeAndTheManualFlag) {
  stat_->ReportSelectiveVavoMode(true, false);
  stat_->ReportSelectiveVavoMode(false, true);
  ASSERT_EQ(seen_.size(), 2u);
  EXPECT_EQ(seen_[0].name, "vavoSS");
  EXPECT_EQ(seen_[0].action, "changeMode");
  EXPECT_EQ(seen_[0].id, 2000);
  EXPECT_EQ(seen_[0].fields, R"({"m":false,"mode":true})");
  EXPECT_EQ(seen_[1].fields, R"({"m":true,"mode":false})");
}

TEST_F(StatReportsTest, FolderRefusalsCountNestingApartFromEveryOtherFailure) {
  const struct {
    VAVO_ERROR code;
    uint64_t nested;
    uint64_t other;
  } cases[] = {
      {VAVO_ERROR::SE_SM_VAVO_FOLDER_INSIDE_FOLDER, 1, 0},
      {VAVO_ERROR::SE_SM_FOLDER_INSIDE_VAVO_FOLDER, 1, 0},
      {VAVO_ERROR::SE_SM_PARENT_NESTED_FOLDER, 1, 0},
      {VAVO_ERROR::SE_SM_CHILD_NESTED_FOLDER, 1, 0},
      {VAVO_ERROR::SE_SM_DUPLICATE_FOLDER, 0, 1},
      {VAVO_ERROR::SE_SM_INVALID_SECRET, 0, 1},
      {VAVO_ERROR::SE_FS_RESTRICTED_AREA, 0, 1},
      {VAVO_ERROR::SE_FS_FOLDER_NOT_EMPTY, 0, 1},
      {VAVO_ERROR::SE_NO_ERROR, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.code));
    GetUsageCounters().Reset();
    stat_->CountFolderRefusal(c.code);
    EXPECT_EQ(GetUsageCounters().Get(UsageCounters::Counter::kNestedFolderRefusals), c.nested);
    EXPECT_EQ(GetUsageCounters().Get(UsageCounters::Counter::kOtherFolderFailures), c.other);
  }
}

TEST_F(StatReportsTest, FilesDownloadedIntoSelectiveFoldersReachTheSnapshot) {
  CoreLock lock;
  stat_->CountSelectiveFileDownloaded();
  stat_->CountSelectiveFileDownloaded();
  BencodedDict dict;
  stat_->BuildSnapshot(dict);
  EXPECT_EQ(dict.GetInt64("ssfd", -1), 2);
}

// The collector's snapshot takes its counts from the process-wide usage
// counters, as the state file loaded them.
TEST_F(StatReportsTest, TheCollectorsSnapshotReadsTheUsageCounters) {
  CoreLock lock;
  GetUsageCounters().Load(
      DecodeDict("d4:statd1:li4e2:lai5e4:ssfsi6e4:ssfdi7e4:ssfci8e22:lastDataTrasferredTimei1699999990e"
                 "16:totalUploadBytesi700e18:totalDownloadDytesi301eee"),
      SettingsView(g_main_settings));
  BencodedDict dict;
  stat_->BuildSnapshot(dict);
  EXPECT_EQ(dict.GetInt64("data", -1), 1001);
  EXPECT_EQ(dict.GetInt64("l", -1), 4);
  EXPECT_EQ(dict.GetInt64("la", -1), 5);
  EXPECT_EQ(dict.GetInt64("ssfs", -1), 6);
  EXPECT_EQ(dict.GetInt64("ssfd", -1), 7);
  EXPECT_EQ(dict.GetInt64("ssfc", -1), 8);
  EXPECT_TRUE(dict.GetBool("odeu", false)) << "data moved ten seconds ago";

  GetUsageCounters().Reset();
  BencodedDict reset;
  stat_->BuildSnapshot(reset);
  EXPECT_EQ(reset.GetInt64("data", -1), 0);
  EXPECT_EQ(reset.GetInt64("ssfd", -1), 0);
  EXPECT_FALSE(reset.GetBool("odeu", true));
}

using Time = Stat::PerformanceTime;

void StampAll(Stat& stat) {
  stat.SetPerformanceTime(Time::kStateLoadStart, 11);
  stat.SetPerformanceTime(Time::kWindowOpen, 12);
  stat.SetPerformanceTime(Time::kUiLoad, 13);
  stat.SetPerformanceTime(Time::kStateLoaded, 14);
  stat.SetPerformanceTime(Time::kUiFirstData, 15);
  stat.SetPerformanceUserAgent("Browser/1");
}

TEST_F(StatReportsTest, StartupTimingsAreReportedOnceWhenComplete) {
  StampAll(*stat_);
  stat_->ReportPerformanceStats();
  ASSERT_EQ(seen_.size(), 1u);
  EXPECT_EQ(seen_[0].name, "vavoPerformance");
  EXPECT_EQ(seen_[0].action, "startup");
  EXPECT_EQ(seen_[0].id, 2000);
  EXPECT_EQ(seen_[0].fields,
            R"({"clt":14,"slct":11,"st":1700000000,"ua":"Browser/1","uifdt":15,"uilt":13,"wot":12})");
  // A later milestone changes a time: nothing more is reported.
  stat_->SetPerformanceTime(Time::kUiFirstData, 99);
  stat_->ReportPerformanceStats();
  stat_->ReportPerformanceStats();
  EXPECT_EQ(seen_.size(), 1u);
}

TEST_F(StatReportsTest, StartupTimingsWaitForEveryTimeAndTheBrowser) {
  const Time times[] = {Time::kStateLoadStart, Time::kWindowOpen, Time::kUiLoad, Time::kStateLoaded,
                        Time::kUiFirstData};
  for (const Time missing : times) {
    SCOPED_TRACE(static_cast<int>(missing));
    Stat stat;
    int reports = 0;
    stat.SetEventObserver([&reports](const Stat::StatEvent&) { ++reports; });
    StampAll(stat);
    stat.SetPerformanceTime(missing, 0);
    stat.ReportPerformanceStats();
    EXPECT_EQ(reports, 0);
    // The missing milestone arrives: the report goes then.
    stat.SetPerformanceTime(missing, 20);
    stat.ReportPerformanceStats();
    EXPECT_EQ(reports, 1);
  }
  Stat stat;
  int reports = 0;
  stat.SetEventObserver([&reports](const Stat::StatEvent&) { ++reports; });
  StampAll(stat);
  stat.SetPerformanceUserAgent("");
  stat.ReportPerformanceStats();
  EXPECT_EQ(reports, 0);
  // A collector made before the clock was read has no start time.
  CachedWallClockSeconds.store(0);
  Stat unstarted;
  unstarted.SetEventObserver([&reports](const Stat::StatEvent&) { ++reports; });
  StampAll(unstarted);
  unstarted.ReportPerformanceStats();
  EXPECT_EQ(reports, 0);
}

TEST_F(StatReportsTest, AMinimizedStartNeverReportsItsTimings) {
  stat_->SetStartedMinimized(true);
  StampAll(*stat_);
  stat_->ReportPerformanceStats();
  stat_->SetPerformanceTime(Time::kUiLoad, 30);
  stat_->ReportPerformanceStats();
  EXPECT_TRUE(seen_.empty());
}

}  // namespace

}  // namespace zuza
