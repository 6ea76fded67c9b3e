#include "daemon/usage_counters_save.h"

#include <gtest/gtest.h>

#include <string>

#include "base/version.h"
#include "core/core_lock.h"
#include "core/usage_counters.h"
#include "core/usage_totals.h"
#include "platform/clock_cache.h"
#include "settings/global_settings_test.h"
#include "settings/settings_file.h"
#include "settings/settings_values.h"
#include "settings/storage_path.h"
#include "statistics/stat.h"
#include "support/file_checks.h"
#include "support/temp_dir.h"

namespace zuza {
namespace {

class UsageCountersSaveTest : public GlobalSettingsTest {
 protected:
  void SetUp() override {
    GlobalSettingsTest::SetUp();
    start_time_ = GetStartTime();
    SetStoragePath(dir_.path());
    MarkSettingsLoaded();
  }
  void TearDown() override {
    SetStoragePath("");
    SetStartTime(start_time_);
  }

  TempDir dir_;
  int64_t start_time_ = 0;
};

TEST_F(UsageCountersSaveTest, StampsVersionAndRunningTimesAndWritesTheSettingsFile) {
  RefreshClockCache();
  SetStartTime(CachedNowSeconds.load() - 7);
  g_main_settings.rt.store(10);
  g_main_settings.runtime_since_born.store(5);
  g_main_settings.peer_id.Set(ByteVector(20, 0xAB));
  SaveUsageCounters();

  EXPECT_EQ(g_main_settings.v.load(), 0x3010002);
  EXPECT_EQ(static_cast<uint32_t>(g_main_settings.v.load()), GetPackedProgramVersion());
  // The clock may have ticked once since the start time was set.
  const int64_t runtime = g_main_settings.rt.load();
  EXPECT_GE(runtime, 17);
  EXPECT_LE(runtime, 18);
  EXPECT_EQ(g_main_settings.runtime_since_born.load(), 5 + runtime);
  // A first start's PeerID lives only in the settings until this save.
  const std::string saved = ContentsOf(dir_.Path("settings.dat"));
  EXPECT_NE(saved.find("7:peer_id20:" + std::string(20, '\xAB')), std::string::npos);
  g_main_settings.peer_id.Set(ByteVector());
}

// The totals live in the usage counters; the settings keep the copy the
// last save made, which the statistics' reset at exit does not zero.
TEST_F(UsageCountersSaveTest, TheTrafficTotalsAreCopiedToTheSettingsAndSurviveTheResetAtExit) {
  CoreLock lock;
  SetUsageTotals(4000, 300);
  GetUsageCounters().AddDownloadBytes(5);
  g_main_settings.td.store(1);
  g_main_settings.tu.store(2);
  SaveUsageCounters();
  EXPECT_EQ(g_main_settings.td.load(), 4005);
  EXPECT_EQ(g_main_settings.tu.load(), 300);
  EXPECT_NE(ContentsOf(dir_.Path("settings.dat")).find("2:tdi4005e"), std::string::npos);

  GetUsageCounters().AddUploadBytes(50);
  ResetUsageStatistics();
  EXPECT_EQ(g_main_settings.td.load(), 4005);
  EXPECT_EQ(g_main_settings.tu.load(), 350);
  EXPECT_FALSE(GetUsageCounters().IsLoaded());
  EXPECT_EQ(GetUsageCounters().GetTotalDownloadBytes(), 0);
  EXPECT_TRUE(GetStat().IsQueueing());
  SaveUsageCounters();
  EXPECT_EQ(g_main_settings.tu.load(), 350) << "the unloaded counters copy nothing";
}

}  // namespace
}  // namespace zuza
