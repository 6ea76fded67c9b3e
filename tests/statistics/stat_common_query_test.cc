// The anonymous parameters the requests to the product's servers share:
// their exact text, the computer id only while statistics are sent (copied
// once), and the random number given.

#include "statistics/stat_common_query.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/localized_text_table.h"
#include "base/version.h"
#include "core/core_lock.h"
#include "lang/localization.h"
#include "settings/global_settings_test.h"
#include "settings/settings_values.h"
#include "settings/settings_view.h"
#include "statistics/stat.h"
#include "support/capture_log.h"

namespace zuza {
namespace {

class StatCommonQueryTest : public GlobalSettingsTest {
 protected:
  void SetUp() override {
    GlobalSettingsTest::SetUp();
    ForgetStatComputerId();
    language_ = GetLanguageCode();
    LocalizedTextTable::Set(kLanguageCodeRow, "fr");
    own_.send_statistics.store(1);
  }
  void TearDown() override {
    LocalizedTextTable::Set(kLanguageCodeRow, language_);
    ForgetStatComputerId();
  }

  std::string language_;
  // The record the parameters are read from; the process's is never read.
  MainSettings own_;
  const SettingsView view_{own_};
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
    own_.computer_id.Set(std::string("Q0lEMQ"));
    own_.send_statistics.store(c.send_statistics ? 1 : 0);
    own_.campaign_code.store(c.campaign_code);
    EXPECT_EQ(BuildCommonQuery(view_, c.random_number), c.query) << c.name;
    EXPECT_EQ(BuildCommonParameters(view_, c.random_number).count("cid"), c.send_statistics ? 1u : 0u)
        << c.name;
  }
}

TEST_F(StatCommonQueryTest, TheVersionIsOneNumber) {
  EXPECT_EQ(GetPackedProgramVersion(), (3u << 24) + (1u << 16) + 2u);
}

TEST_F(StatCommonQueryTest, AnEmptyComputerIdIsReported) {
  own_.computer_id.Set(std::nullopt);
  CaptureLog log;
  EXPECT_EQ(GetStatComputerId(view_), "");
  EXPECT_TRUE(log.Contains("assert failed"));
}

TEST_F(StatCommonQueryTest, TheComputerIdIsCopiedOnceUntilTheCollectorIsReset) {
  own_.computer_id.Set(std::string("Rmlyc3Q"));
  EXPECT_EQ(GetStatComputerId(view_), "Rmlyc3Q");
  own_.computer_id.Set(std::string("U2Vjb25k"));
  EXPECT_EQ(GetStatComputerId(view_), "Rmlyc3Q") << "the copy stands";
  EXPECT_EQ(BuildCommonParameters(view_, 0).at("cid"), "Rmlyc3Q");
  {
    CoreLock lock;
    GetStat().Reset();
  }
  EXPECT_EQ(GetStatComputerId(view_), "U2Vjb25k") << "a reset collector reads the setting again";
}

}  // namespace
}  // namespace zuza
