#include "daemon/usage_counters_save.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/clock_cache.h"
#include "settings/global_settings_test.h"
#include "settings/settings_file.h"
#include "settings/settings_values.h"
#include "settings/storage_path.h"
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

}  // namespace
}  // namespace zuza
