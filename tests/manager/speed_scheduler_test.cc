// The weekly speed schedule and the global limits, on the manager's own
// scheduler (a manager that was never started, so only the test ticks it):
// local time from a fixed zone three hours east of UTC, the wall clock from
// the clock cache.

#include "manager/speed_scheduler.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "base/bytevector.h"
#include "base/log.h"
#include "codec/benc_dict.h"
#include "codec/benc_entity.h"
#include "codec/benc_list.h"
#include "codec/bencoding.h"
#include "codec/vavo_serializer.h"
#include "config/vavo_config.h"
#include "core/core_lock.h"
#include "manager/manager_fixture.h"
#include "manager/pause_reasons.h"
#include "manager/vavo_manager.h"
#include "platform/clock_cache.h"
#include "settings/global_settings_test.h"
#include "settings/settings_values.h"
#include "support/capture_log.h"
#include "support/fake_clock.h"
#include "support/file_checks.h"
#include "support/scoped_log_mask.h"
#include "support/scoped_time_zone.h"

namespace zuza {

namespace {

constexpr int32_t kSchedulePause = static_cast<int32_t>(SuspendState::Source::kSpeedSchedule);

// {day, start, end, down_limit, up_limit}
using Row = std::array<int64_t, 5>;

BencodedList Rules(std::initializer_list<Row> rows) {
  BencodedList list;
  for (const Row& row : rows) {
    BencodedDict* rule = list.AddDict();
    rule->SetInt64("day", row[0]);
    rule->SetInt64("start", row[1]);
    rule->SetInt64("end", row[2]);
    rule->SetInt64("down_limit", row[3]);
    rule->SetInt64("up_limit", row[4]);
  }
  return list;
}

std::vector<Row> RowsOf(const BencodedList& list) {
  std::vector<Row> rows;
  for (size_t i = 0; i < list.Size(); ++i) {
    const BencodedDict* rule = list.GetDictConst(i);
    rows.push_back({rule->GetInt64("day"), rule->GetInt64("start"), rule->GetInt64("end"),
                    rule->GetInt64("down_limit"), rule->GetInt64("up_limit")});
  }
  return rows;
}

class SpeedSchedulerTest : public GlobalSettingsTest {
 protected:
  // The test body stands in for the core message thread: it holds the core
  // lock, as that thread does for each pass. First, so it is held until
  // everything below has gone.
  CoreLock core_lock_;
  void SetUp() override {
    GlobalSettingsTest::SetUp();
    CreateVavoManager();
    manager_ = GetVavoManager();
    scheduler_ = &manager_->GetSpeedScheduler();
  }
  void TearDown() override {
    DestroyVavoManager();
    g_main_settings.max_dl_rate = 0;
    g_main_settings.max_ul_rate = 0;
  }

  // Local time (UTC+3) of the week of Monday 2024-01-01; day 0 is Monday.
  void TickAt(int day, int hour, int minute = 0) {
    constexpr int64_t kMondayLocalMidnight = 1704067200 - 3 * 3600;
    CachedWallClockSeconds = kMondayLocalMidnight + day * 86400 + hour * 3600 + minute * 60;
    scheduler_->SecondsTick();
  }

  static std::array<int32_t, 2> Rates() {
    return {g_main_settings.max_dl_rate.load(), g_main_settings.max_ul_rate.load()};
  }
  bool PausedBySchedule() const { return manager_->GetPauseSources().Has(kSchedulePause); }
  std::array<bool, 2> Blocked() const {
    return {manager_->IsDownloadBlockedBySchedule(), manager_->IsUploadBlockedBySchedule()};
  }

  static ByteVector Saved(const SpeedScheduler& scheduler) {
    VavoSerializer out;
    scheduler.Save(out);
    ByteVector bytes;
    out.CopyTo(&bytes);
    return bytes;
  }

  FakeClock clock_;
  ScopedTimeZone zone_{"XST-3"};
  ScopedLogMask mask_{kLogCore};
  CaptureLog log_;
  VavoManager* manager_ = nullptr;
  SpeedScheduler* scheduler_ = nullptr;
};

using Rates2 = std::array<int32_t, 2>;
using Flags2 = std::array<bool, 2>;

TEST_F(SpeedSchedulerTest, AMondayRuleHoldsFromItsFirstHourToTheLastMinuteBeforeItsEnd) {
  scheduler_->SetGlobalDownloadLimit(300);
  scheduler_->SetGlobalUploadLimit(200);
  EXPECT_FALSE(scheduler_->SetRules(Rules({}))) << "no cell changed";
  ASSERT_TRUE(scheduler_->SetRules(Rules({{0, 9, 17, 100, 50}})));
  EXPECT_TRUE(scheduler_->IsEnabled());

  struct Step {
    int day, hour, minute;
    Rates2 rates;  // download, upload
  };
  // An hour without a rule is unlimited, whatever the global limits say.
  const Step steps[] = {
      {0, 8, 59, {0, 0}},   {0, 9, 0, {100, 50}}, {0, 12, 30, {100, 50}},
      {0, 16, 59, {100, 50}}, {0, 17, 0, {0, 0}},  {1, 9, 0, {0, 0}},
      {6, 23, 59, {0, 0}},  {7, 9, 0, {100, 50}},  // the next Monday
  };
  for (const Step& step : steps) {
    TickAt(step.day, step.hour, step.minute);
    EXPECT_EQ(Rates(), step.rates) << "day " << step.day << " " << step.hour << ":" << step.minute;
  }
  EXPECT_TRUE(log_.Contains("Scheduler: Apply rule, download limit: 100, upload limit: 50"));
  EXPECT_FALSE(PausedBySchedule());
}

TEST_F(SpeedSchedulerTest, AZeroStopsItsDirectionAndBothZeroPauseUntilTheNextHourWithAnyValue) {
  scheduler_->SetRules(Rules({{0, 9, 10, 0, 0}, {0, 10, 11, 0, 70}, {0, 11, 12, 40, 0}}));
  g_main_settings.max_dl_rate = 5;
  g_main_settings.max_ul_rate = 6;

  struct Step {
    int hour;
    bool paused;
    Flags2 blocked;  // download, upload
    Rates2 rates;
  };
  const Step steps[] = {
      // A 0 leaves that direction's rate as it was: the switch holds it.
      {9, true, {true, true}, {5, 6}},
      {10, false, {true, false}, {5, 70}},
      {11, false, {false, true}, {40, 70}},
      {12, false, {false, false}, {0, 0}},
      {9 + 24, false, {false, false}, {0, 0}},  // Tuesday has no rule
  };
  for (const Step& step : steps) {
    TickAt(step.hour / 24, step.hour % 24);
    EXPECT_EQ(PausedBySchedule(), step.paused) << step.hour;
    EXPECT_EQ(Blocked(), step.blocked) << step.hour;
    EXPECT_EQ(Rates(), step.rates) << step.hour;
  }
}

TEST_F(SpeedSchedulerTest, ARuleAppliesOncePerHourAndAgainAfterNewRules) {
  scheduler_->SetRules(Rules({{0, 9, 17, 100, 50}}));
  TickAt(0, 9);
  g_main_settings.max_dl_rate = 7;
  TickAt(0, 9, 59);
  EXPECT_EQ(Rates(), (Rates2{7, 50})) << "the same hour is not applied twice";
  TickAt(0, 10);
  EXPECT_EQ(Rates(), (Rates2{100, 50})) << "a new hour applies its cell even when it is the same";

  scheduler_->SetRules(Rules({{0, 9, 17, 30, 20}}));
  EXPECT_EQ(Rates(), (Rates2{100, 50})) << "new rules wait for the tick";
  TickAt(0, 10, 1);
  EXPECT_EQ(Rates(), (Rates2{30, 20}));
}

TEST_F(SpeedSchedulerTest, RulesAreReadElementByElement) {
  struct Case {
    const char* name;
    std::initializer_list<Row> rows;
    bool changed;
    std::vector<Row> listed;
  };
  const Case cases[] = {
      {"empty range", {{0, 10, 10, 5, 5}}, false, {}},
      {"reversed range", {{0, 12, 10, 5, 5}}, false, {}},
      {"day past Sunday", {{7, 1, 2, 5, 5}}, false, {}},
      {"negative day", {{-1, 1, 2, 5, 5}}, false, {}},
      {"start before midnight", {{0, -1, 2, 5, 5}}, false, {}},
      {"end past midnight", {{0, 20, 25, 5, 5}}, false, {}},
      {"only unlimited", {{2, 0, 24, -1, -1}}, false, {}},
      {"below -1 is unlimited", {{3, 1, 3, -5, 8}}, true, {{3, 1, 3, -1, 8}}},
      {"a whole day", {{6, 0, 24, 1, 2}}, true, {{6, 0, 24, 1, 2}}},
      {"the later element wins", {{1, 8, 12, 10, 10}, {1, 10, 14, 20, 20}}, true,
       {{1, 8, 10, 10, 10}, {1, 10, 14, 20, 20}}},
      {"equal neighbours merge", {{4, 1, 2, 3, 3}, {4, 2, 5, 3, 3}}, true, {{4, 1, 5, 3, 3}}},
      {"a skipped element leaves the rest", {{0, 5, 5, 1, 1}, {0, 5, 6, 1, 1}}, true, {{0, 5, 6, 1, 1}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(scheduler_->SetRules(Rules(c.rows)), c.changed) << c.name;
    BencodedList listed;
    scheduler_->GetRules(listed);
    EXPECT_EQ(RowsOf(listed), c.listed) << c.name;
  }

  // Absent keys (and values that are no integers) read as 0: an element with
  // only "end" stops Monday's first hour both ways. An element that is no
  // dictionary is skipped.
  BencodedList sparse;
  sparse.AppendInt(3);
  BencodedDict* element = sparse.AddDict();
  element->SetInt64("end", 1);
  element->SetTextCStr("day", "5");
  EXPECT_TRUE(scheduler_->SetRules(sparse));
  BencodedList listed;
  scheduler_->GetRules(listed);
  EXPECT_EQ(RowsOf(listed), (std::vector<Row>{{0, 0, 1, 0, 0}}));
}

TEST_F(SpeedSchedulerTest, TheStateFileHoldsOneRulePerHourAndLoadsBack) {
  scheduler_->SetGlobalUploadLimit(25);
  scheduler_->SetRules(Rules({{0, 9, 17, 100, 50}}));
  BencodedList merged;
  scheduler_->GetRules(merged);
  EXPECT_EQ(RowsOf(merged), (std::vector<Row>{{0, 9, 17, 100, 50}}));

  const ByteVector bytes = Saved(*scheduler_);
  const std::string text(bytes.begin(), bytes.end());
  EXPECT_EQ(text.rfind("d7:enabledi1e9:global_upi25e11:global_downi-1e5:rulesld3:dayi0e5:starti9e3:endi10e"
                       "10:down_limiti100e8:up_limiti50ee",
                       0),
            0u)
      << text;
  BencEntity saved;
  ASSERT_TRUE(ParseBencodedWhole(bytes.data(), bytes.size(), &saved));
  ASSERT_TRUE(saved.IsDict());
  const BencodedList* hours = saved.AsDict()->GetListConst("rules");
  ASSERT_NE(hours, nullptr);
  ASSERT_EQ(hours->Size(), 8u);
  EXPECT_EQ(RowsOf(*hours).back(), (Row{0, 16, 17, 100, 50}));

  SpeedScheduler loaded(*manager_);
  loaded.Load(saved.AsDict());
  EXPECT_TRUE(loaded.IsEnabled());
  EXPECT_EQ(loaded.GetGlobalUploadLimit(), 25);
  EXPECT_EQ(loaded.GetGlobalDownloadLimit(), -1);
  BencodedList listed;
  loaded.GetRules(listed);
  EXPECT_EQ(RowsOf(listed), RowsOf(merged));
  EXPECT_EQ(Saved(loaded), bytes);

  // Switched off, the rules stay but the tick applies the global limits.
  saved.AsDict()->Remove("enabled");
  saved.AsDict()->SetInt("enabled", 0);
  SpeedScheduler off(*manager_);
  off.Load(saved.AsDict());
  EXPECT_FALSE(off.IsEnabled());
  listed = BencodedList();
  off.GetRules(listed);
  EXPECT_EQ(listed.Size(), 1u);
  CachedWallClockSeconds = 1704067200 + 7 * 3600;  // Monday 10:00 local
  off.SecondsTick();
  EXPECT_EQ(Rates(), (Rates2{0, 25}));
}

TEST_F(SpeedSchedulerTest, WithoutASavedScheduleTheGlobalLimitsComeFromTheCurrentRates) {
  g_main_settings.max_dl_rate = 0;
  g_main_settings.max_ul_rate = 64;
  scheduler_->Load(nullptr);
  EXPECT_EQ(scheduler_->GetGlobalDownloadLimit(), -1);
  EXPECT_EQ(scheduler_->GetGlobalUploadLimit(), 64);
  EXPECT_FALSE(scheduler_->IsEnabled());

  // Saved limits below -1 are unlimited; one the file lacks (an empty
  // section of an older file) keeps the rate in force.
  BencodedDict saved;
  saved.SetInt64("global_down", -9);
  scheduler_->Load(&saved);
  EXPECT_EQ(scheduler_->GetGlobalDownloadLimit(), -1);
  EXPECT_EQ(scheduler_->GetGlobalUploadLimit(), 64);
  scheduler_->SecondsTick();
  EXPECT_EQ(Rates(), (Rates2{0, 64}));
}

TEST_F(SpeedSchedulerTest, LimitsTheConfigurationGivesWinOverSavedOnesAndOutlastTheHour) {
  auto config = std::make_shared<VavoConfig>();
  config->download_limit = 300;  // no upload limit given
  manager_->ApplyConfig(config);
  EXPECT_EQ(scheduler_->GetGlobalDownloadLimit(), 300);
  EXPECT_EQ(scheduler_->GetGlobalUploadLimit(), -1);

  BencodedDict saved;
  saved.SetInt64("global_down", 50);
  saved.SetInt64("global_up", 20);
  scheduler_->Load(&saved);
  EXPECT_EQ(scheduler_->GetGlobalDownloadLimit(), 300);
  EXPECT_EQ(scheduler_->GetGlobalUploadLimit(), 20);
  TickAt(0, 5);
  EXPECT_EQ(Rates(), (Rates2{300, 20}));

  // A reloaded file that makes downloads unlimited; its rates are set by
  // the configuration, the next hour keeps them.
  auto reloaded = std::make_shared<VavoConfig>();
  reloaded->download_limit = 0;
  g_main_settings.max_dl_rate = 0;
  manager_->ApplyConfig(reloaded);
  TickAt(0, 6);
  EXPECT_EQ(Rates(), (Rates2{0, 20}));
}

TEST_F(SpeedSchedulerTest, GlobalLimitsApplyAtOnceAndHourlyWhileTheScheduleIsOff) {
  scheduler_->SetGlobalUploadLimit(40);
  scheduler_->SetGlobalDownloadLimit(80);
  EXPECT_EQ(Rates(), (Rates2{80, 40}));
  scheduler_->SetGlobalUploadLimit(0);
  EXPECT_EQ(scheduler_->GetGlobalUploadLimit(), 40) << "0 is ignored";
  EXPECT_EQ(Rates(), (Rates2{80, 40}));
  scheduler_->SetGlobalUploadLimit(-1);
  EXPECT_EQ(Rates(), (Rates2{80, 0})) << "-1 is unlimited at once";
  EXPECT_TRUE(log_.Contains("Scheduler: Apply global rule, download limit: 80, upload limit: -1"));

  TickAt(2, 5);
  g_main_settings.max_dl_rate = 3;
  TickAt(2, 5, 30);
  EXPECT_EQ(Rates(), (Rates2{3, 0}));
  TickAt(2, 6);
  EXPECT_EQ(Rates(), (Rates2{80, 0})) << "re-applied with the hour, unchanged or not";
}

TEST_F(SpeedSchedulerTest, DisablingLiftsTheScheduleHoldsAndReturnsToTheGlobalLimits) {
  scheduler_->Disable();
  EXPECT_FALSE(log_.Contains("Scheduler: Apply rule")) << "already off: nothing happens";

  scheduler_->SetGlobalDownloadLimit(90);
  scheduler_->SetRules(Rules({{0, 0, 24, 0, 0}}));
  TickAt(0, 3);
  ASSERT_TRUE(PausedBySchedule());
  ASSERT_EQ(Blocked(), (Flags2{true, true}));

  scheduler_->Disable();
  EXPECT_FALSE(scheduler_->IsEnabled());
  EXPECT_FALSE(PausedBySchedule());
  EXPECT_EQ(Blocked(), (Flags2{false, false}));
  EXPECT_EQ(Rates(), (Rates2{90, 0}));
  BencodedList listed;
  scheduler_->GetRules(listed);
  EXPECT_EQ(listed.Size(), 1u) << "the table stays for a later SetRules or save";
}

// The schedule with the rest of vavo.dat: read at load, written back by the
// manager's save.
TEST_F(VavoManagerTest, TheScheduleIsKeptInTheStateFile) {
  BencodedDict state;
  state.SetTextCStr("version", VavoManager::kStateVersion);
  BencodedDict* schedule = state.AddDict("speed_schedule");
  schedule->SetInt("enabled", 1);
  schedule->SetInt("global_up", 30);
  schedule->SetCopy("rules", Rules({{0, 9, 17, 100, 50}}));
  const ByteVector bytes = state.Encode();
  dir_.WriteFile("vavo.dat", std::string(bytes.begin(), bytes.end()));

  VavoManager* manager = StartManager();
  ASSERT_NE(manager, nullptr);
  CoreLock lock;
  SpeedScheduler& scheduler = manager->GetSpeedScheduler();
  EXPECT_TRUE(scheduler.IsEnabled());
  EXPECT_EQ(scheduler.GetGlobalUploadLimit(), 30);
  BencodedList listed;
  scheduler.GetRules(listed);
  EXPECT_EQ(RowsOf(listed), (std::vector<Row>{{0, 9, 17, 100, 50}}));

  ASSERT_TRUE(manager->SaveState());
  const std::string text = ContentsOf(StatePath());
  const size_t section = text.find("14:speed_scheduled7:enabledi1e9:global_upi30e");
  ASSERT_NE(section, std::string::npos) << text;
  size_t hours = 0;
  for (size_t at = text.find("3:dayi0e5:start", section); at != std::string::npos;
       at = text.find("3:dayi0e5:start", at + 1))
    ++hours;
  EXPECT_EQ(hours, 8u);
}

}  // namespace

}  // namespace zuza
