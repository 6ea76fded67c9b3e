#include "logging/debug_options.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/time.h>
#include <unistd.h>

#include "base/diagnostic_flags.h"
#include "files/file_ops.h"
#include "platform/clock_cache.h"
#include "settings/storage_path.h"
#include "support/capture_log.h"
#include "support/fake_clock.h"
#include "support/file_checks.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace zuza {

namespace {

// A storage folder of its own, no debug environment, and the masked calls
// reading the given options; everything is put back afterwards.
class DebugOptionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetStoragePath(dir_.path());
    HttpDiagnosticsFlag = 0;
  }
  void TearDown() override {
    HttpDiagnosticsFlag = 0;
    DebugOptions* global = GetDebugOptions();
    SetLogMaskSource(global ? &global->log_mask : nullptr);
    SetStoragePath("");
  }

  // Lines through LogMasked and LogMaskedStrict now depend on these options.
  void Publish(DebugOptions* options) { SetLogMaskSource(&options->log_mask); }

  // Unset for each test, whatever a test sets, and put back after it.
  ScopedEnv debug_log_{"QUORVIK_VAVO_DEBUG_LOG", nullptr};
  ScopedEnv debug_features_{"QUORVIK_VAVO_DEBUG_FEATURES", nullptr};

  std::string DebugFile() const { return dir_.Path("debug.txt"); }
  void SetMTime(const std::string& path, time_t seconds) {
    struct timeval times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(utimes(path.c_str(), times), 0);
  }

  TempDir dir_;
};

TEST_F(DebugOptionsTest, EmptyStorageFolderStartsWithFullLoggingAndWritesDebugTxt) {
  ScopedUmask mask(022);
  DebugOptions options;
  options.LoadAtStartup();
  EXPECT_EQ(ContentsOf(DebugFile()), "FFFFFFFF\n0\n");
  EXPECT_EQ(ModeOf(DebugFile()), 0600u);
  EXPECT_EQ(options.log_mask, 0xFFFFFFEFu);  // every bit but port mapping
  EXPECT_EQ(options.features_mask, 0u);
  EXPECT_TRUE(options.IsDebugLogging());
  EXPECT_EQ(HttpDiagnosticsFlag, 0xFFFFFFFFu);
}

TEST_F(DebugOptionsTest, EmptyDebugTxtCountsAsMissing) {
  dir_.WriteFile("debug.txt", "");
  DebugOptions options;
  options.features_mask = 0x41;
  options.LoadFile();
  EXPECT_EQ(ContentsOf(DebugFile()), "FFFFFFFF\n41\n");
  EXPECT_EQ(options.log_mask, 0xFFFFFFEFu);
}

TEST_F(DebugOptionsTest, EnvironmentOverridesTheFileWithoutTouchingIt) {
  dir_.WriteFile("debug.txt", "FFFFFFFF\n0\n");
  SetMTime(DebugFile(), 1600000000);
  setenv("QUORVIK_VAVO_DEBUG_LOG", "8030", 1);
  setenv("QUORVIK_VAVO_DEBUG_FEATURES", "41", 1);
  DebugOptions options;
  options.LoadAtStartup();
  EXPECT_EQ(options.log_mask, 0x8020u);  // 0x10 cleared
  EXPECT_EQ(options.features_mask, 0x41u);
  EXPECT_EQ(ContentsOf(DebugFile()), "FFFFFFFF\n0\n");
  EXPECT_EQ(GetFileMTime(DebugFile().c_str()), 1600000000);
  EXPECT_EQ(HttpDiagnosticsFlag, 0u);  // only debug.txt sets the HTTP switch
}

TEST_F(DebugOptionsTest, EnvironmentMayHoldJsonAndNeverCreatesTheFile) {
  setenv("QUORVIK_VAVO_DEBUG_LOG", R"({"log_mask": "400", "update_server": "https://u.example"})", 1);
  DebugOptions options;
  options.LoadAtStartup();
  EXPECT_EQ(options.log_mask, 0x400u);
  EXPECT_EQ(options.GetUpdateServer(), "https://u.example");
  EXPECT_EQ(ContentsOf(DebugFile()), "");
}

TEST_F(DebugOptionsTest, EditedDebugTxtIsReadAgainWithinFiveSeconds) {
  FakeClock clock;
  dir_.WriteFile("debug.txt", "80000000\n0\n");
  SetMTime(DebugFile(), 1600000000);
  DebugOptions options;
  options.LoadAtStartup();
  ASSERT_EQ(options.log_mask, 0x80000000u);

  // The manager's once-a-second tick; the clock cache moves with it.
  auto tick_seconds = [&](int seconds) {
    for (int i = 0; i < seconds; ++i) {
      clock.AdvanceSeconds(1);
      RefreshClockCache();
      options.ReloadIfChanged();
    }
  };
  tick_seconds(5);  // the first check reads the file once more
  EXPECT_EQ(options.debug_file_mtime, 1600000000);

  dir_.WriteFile("debug.txt", "8000\n3\n");
  SetMTime(DebugFile(), 1600000100);
  int64_t edited_at = CachedWallClockSeconds;
  while (options.log_mask != 0x8000u && CachedWallClockSeconds - edited_at < 10) tick_seconds(1);
  EXPECT_EQ(options.log_mask, 0x8000u);
  EXPECT_EQ(options.features_mask, 3u);
  EXPECT_LE(CachedWallClockSeconds - edited_at, 5);
  EXPECT_EQ(options.debug_file_mtime, 1600000100);
}

TEST_F(DebugOptionsTest, PeriodicCheckRunsOnMultiplesOfFiveAndNeverWithMaskZero) {
  FakeClock clock;
  dir_.WriteFile("debug.txt", "1\n0\n");
  SetMTime(DebugFile(), 1600000000);
  DebugOptions options;
  options.log_mask = 0x4;

  CachedWallClockSeconds = 1700000001;
  options.ReloadIfChanged();
  EXPECT_EQ(options.log_mask, 0x4u);
  CachedWallClockSeconds = 1700000005;
  options.ReloadIfChanged();
  EXPECT_EQ(options.log_mask, 0x1u);

  options.log_mask = 0;
  dir_.WriteFile("debug.txt", "FFFFFFFF\n0\n");
  SetMTime(DebugFile(), 1600000200);
  CachedWallClockSeconds = 1700000010;
  options.ReloadIfChanged();
  EXPECT_EQ(options.log_mask, 0u);

  // A file that cannot be read is no change.
  options.log_mask = 0x4;
  ASSERT_EQ(unlink(DebugFile().c_str()), 0);
  options.ReloadIfChanged();
  EXPECT_EQ(options.log_mask, 0x4u);
  EXPECT_EQ(ContentsOf(DebugFile()), "");
}

TEST_F(DebugOptionsTest, ParseTakesPlainAndJsonForms) {
  struct Case {
    const char* text;
    uint32_t log_mask;
    uint32_t features_mask;
  } cases[] = {
      {"80000000 0", 0x80000000, 0},
      {"FFFFFFFF\n1F\n", 0xFFFFFFEF, 0x1F},
      {"10", 0, 0},  // the port-mapping bit alone becomes 0
      {"8000", 0x8000, 0},
      {"zz 12", 0, 0},  // no readable number
      {"0x20 0x1", 0x20, 0x1},
      {R"({"log_mask": "8000"})", 0x8000, 0},
      {R"({"log_mask": ""})", 0x80000000, 0},
      {R"({"features_mask": "41"})", 0x80000000, 0x41},
      {R"({"log_mask": "zz"})", 0, 0},
      {R"({"log_mask": 8000})", 0x80000000, 0},  // wrong type counts as missing
  };
  for (const Case& c : cases) {
    DebugOptions options;
    options.features_mask = 0x7;
    options.Parse(c.text);
    EXPECT_EQ(options.log_mask, c.log_mask) << c.text;
    EXPECT_EQ(options.features_mask, c.features_mask) << c.text;
  }
}

TEST_F(DebugOptionsTest, JsonResetsWhatItDoesNotNameAndRefusesBrokenText) {
  DebugOptions options;
  options.Parse(R"({"notifications_time_adj": 1700000000, "management_server_time_adj": 30,
                    "update_server": "https://updates.example", "statistics_domain": "stats.example:8080"})");
  EXPECT_EQ(options.notifications_time, 1700000000);
  EXPECT_EQ(options.management_time_adjust, 30);
  EXPECT_EQ(options.GetUpdateServer(), "https://updates.example");
  EXPECT_EQ(options.GetStatisticsDomain(), "stats.example:8080");

  for (const char* broken : {"{", R"({"log_mask": "1"} trailing)", "{\"log_mask\": \"1\",}"}) {
    options.log_mask = 0x4;
    options.Parse(broken);
    EXPECT_EQ(options.log_mask, 0x4u) << broken;
    EXPECT_EQ(options.notifications_time, 1700000000) << broken;
  }
  options.Parse("");
  EXPECT_EQ(options.log_mask, 0x4u);

  options.Parse(R"({"log_mask": "8000", "notifications_time_adj": -5, "management_server_time_adj": "30"})");
  EXPECT_EQ(options.log_mask, 0x8000u);
  EXPECT_EQ(options.notifications_time, 0);
  EXPECT_EQ(options.management_time_adjust, 0);
  EXPECT_EQ(options.GetUpdateServer(), "");
  EXPECT_EQ(options.GetStatisticsDomain(), "") << "unnamed, so unset: nothing is sent";

  // The plain form touches only the masks.
  options.Parse(R"({"notifications_time_adj": 5})");
  options.Parse("1 2");
  EXPECT_EQ(options.notifications_time, 5);
}

TEST_F(DebugOptionsTest, MaskMessagesAreFilteredByTheNewMask) {
  CaptureLog log;
  DebugOptions options;
  Publish(&options);
  options.Parse("FFFFFFFF 2");
  EXPECT_TRUE(log.Contains("Debug log mask has been set to FFFFFFFF"));  // the value as given
  EXPECT_TRUE(log.Contains("Features mask has been set to 2"));
  log.Clear();
  options.Parse("1 3");
  EXPECT_TRUE(log.Lines().empty());
  options.SetLogMask(0x8010);
  EXPECT_EQ(options.log_mask, 0x8000u);
  EXPECT_TRUE(log.Contains("Debug log mask has been set to 8010"));
  options.SetFeaturesMask(0x1000);
  EXPECT_EQ(options.features_mask, 0x1000u);
  EXPECT_TRUE(log.Contains("Features mask has been set to 1000"));
}

TEST_F(DebugOptionsTest, OrdinaryLoggingPassesEveryMaskedLineButOnlyExactStrictOnes) {
  dir_.WriteFile("debug.txt", "80000000\n0\n");
  DebugOptions options;
  options.LoadFile();
  Publish(&options);
  CaptureLog log;
  LogMasked(0x1, "masked area");
  LogMasked(0x10000000 | 0x8000, "masked detail");
  LogMaskedStrict(0x1, "strict area");
  LogMaskedStrict(0x80000000, "strict failure");
  LogMaskedStrict(0, "strict zero");
  EXPECT_EQ(log.Lines(),
            (std::vector<std::string>{"masked area", "masked detail", "strict failure", "strict zero"}));
  EXPECT_FALSE(options.IsDebugLogging());
  EXPECT_EQ(HttpDiagnosticsFlag, 0u);
}

TEST_F(DebugOptionsTest, DebugLoggingSwitch) {
  DebugOptions options;
  options.SetDebugLogging(true);
  EXPECT_EQ(options.log_mask, 0xFFFFFFFFu);  // the only way to set 0x10
  EXPECT_TRUE(options.IsDebugLogging());
  options.SetDebugLogging(false);
  EXPECT_EQ(options.log_mask, 0x80000000u);
  EXPECT_FALSE(options.IsDebugLogging());
}

TEST_F(DebugOptionsTest, SaveFailureIsLoggedAndKeepsTheValues) {
  SetStoragePath(dir_.Path("missing"));
  DebugOptions options;
  options.log_mask = 0x8000;
  Publish(&options);
  CaptureLog log;
  options.Save();
  EXPECT_TRUE(log.Contains("Can't save debug options to file " + dir_.Path("missing/debug.txt")));
  EXPECT_EQ(options.log_mask, 0x8000u);
}

TEST_F(DebugOptionsTest, TheProcessRecordIsCreatedOnceAndFeedsTheGlobalQueries) {
  FakeClock clock;
  CachedWallClockSeconds = 1700000000;
  DebugOptions* options = CreateDebugOptions();
  ASSERT_NE(options, nullptr);
  EXPECT_EQ(CreateDebugOptions(), options);
  EXPECT_EQ(GetDebugOptions(), options);

  const uint32_t saved_log = options->log_mask;
  options->log_mask = 0x8400;
  options->features_mask = 0x9;
  EXPECT_TRUE(LogMaskHasAll(0x400));
  EXPECT_FALSE(LogMaskHasAll(0x401));
  EXPECT_TRUE(LogMaskNonZero());
  EXPECT_TRUE(HasFeature(0x1 | 0x100));
  EXPECT_FALSE(HasFeature(0x2));
  {
    CaptureLog log;
    LogMaskedStrict(0x400, "published");
    EXPECT_TRUE(log.Contains("published"));
  }

  EXPECT_EQ(GetNotificationsNow(), 1700000000);
  options->notifications_time = 1234;
  EXPECT_EQ(GetNotificationsNow(), 1234);
  // No update server is built in: without the option there is none.
  options->Parse("{}");
  EXPECT_EQ(GetUpdateServerUrl(), "");
  options->Parse(R"({"update_server": "https://elsewhere.example"})");
  EXPECT_EQ(GetUpdateServerUrl(), "https://elsewhere.example");

  options->Parse("{}");
  options->log_mask = 0;
  EXPECT_FALSE(LogMaskNonZero());
  options->log_mask = saved_log;
  options->features_mask = 0;
}

}  // namespace

}  // namespace zuza
