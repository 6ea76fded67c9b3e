// The anonymous parameters the requests to the product's servers share:
// their exact text, the computer id only while statistics are sent, and the
// collector's random number.

#include "statistics/stat_common_query.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "base/localized_text_table.h"
#include "lang/localization.h"
#include "settings/global_settings_test.h"
#include "settings/settings_values.h"
#include "statistics/stat.h"
#include "support/capture_log.h"

namespace zuza {
namespace {

class StatCommonQueryTest : public GlobalSettingsTest {
 protected:
  void SetUp() override {
    GlobalSettingsTest::SetUp();
    language_ = GetLanguageCode();
    LocalizedTextTable::Set(kLanguageCodeRow, "fr");
  }
  void TearDown() override { LocalizedTextTable::Set(kLanguageCodeRow, language_); }

  std::string language_;
};

TEST_F(StatCommonQueryTest, TheQueryIsTheParametersInKeyOrder) {
  struct Case {
    const char* name;
    bool send_statistics;
    int32_t campaign_code;
    uint32_t random_number;
    const char* query;
  };
  for (const Case& c : std::vector<Case>{
           {"statistics on", true, 7, 42, "b=vavo&cc=7&cid=Q0lEMQ&lang=fr&pl=linux&rn=42&sysver=linux&v=50397186"},
           {"statistics off: no computer id", false, 7, 0, "b=vavo&cc=7&lang=fr&pl=linux&rn=0&sysver=linux&v=50397186"},
           {"a negative campaign code is unsigned", true, -1, 99,
            "b=vavo&cc=4294967295&cid=Q0lEMQ&lang=fr&pl=linux&rn=99&sysver=linux&v=50397186"},
       }) {
    g_main_settings.computer_id.Set(std::string("Q0lEMQ"));
    g_main_settings.send_statistics.store(c.send_statistics ? 1 : 0);
    g_main_settings.campaign_code.store(c.campaign_code);
    EXPECT_EQ(BuildCommonQuery(c.random_number), c.query) << c.name;
    EXPECT_EQ(BuildCommonParameters(c.random_number).count("cid"), c.send_statistics ? 1u : 0u) << c.name;
  }
}

TEST_F(StatCommonQueryTest, TheVersionIsOneNumber) {
  EXPECT_EQ(GetStatVersionNumber(), (3u << 24) + (1u << 16) + 2u);
}

TEST_F(StatCommonQueryTest, AnEmptyComputerIdIsReported) {
  g_main_settings.computer_id.Set(std::nullopt);
  CaptureLog log;
  EXPECT_EQ(GetStatComputerId(), "");
  EXPECT_TRUE(log.Contains("assert failed"));
}

TEST(StatRandomNumberTest, EachCollectorDrawsBelowAHundred) {
  std::set<uint32_t> seen;
  for (int i = 0; i < 50; ++i) {
    const Stat stat;
    EXPECT_LT(stat.GetRandomNumber(), 100u);
    EXPECT_EQ(stat.GetRandomNumber(), stat.GetRandomNumber()) << "drawn once";
    seen.insert(stat.GetRandomNumber());
  }
  EXPECT_GT(seen.size(), 1u) << "fifty draws of one value";
}

}  // namespace
}  // namespace zuza
