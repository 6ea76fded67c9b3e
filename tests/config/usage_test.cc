#include "config/usage.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/linux_vavo_platform_api.h"
#include "support/fixtures.h"

namespace zuza {

namespace {

TEST(Usage, TextMatchesTheGoldenListing) {
  std::string expected = ReadFixture("usage/usage_zuza.txt");
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(UsageText("zuza"), expected);
}

TEST(Usage, OptionTextIsPaddedToSixtyFiveColumns) {
  std::string text = UsageText("zuza");
  std::string server =
      "\t--server <IP>:<port>" + std::string(65 - 20, ' ') + " Set Management Console address\n";
  EXPECT_NE(text.find(server), std::string::npos);
  // An option without an argument word ends in one blank before the padding.
  EXPECT_NE(text.find("\t--help " + std::string(65 - 7, ' ') + " Print this message\n"), std::string::npos);
  for (const char* hidden : {"--uipath", "--debug", "--directory", "--after-restart", "--speed_limit"}) {
    EXPECT_EQ(text.find(hidden), std::string::npos) << hidden;
  }
}

TEST(Usage, PrintUsageNamesTheProgramFile) {
  std::string path = VavoPlatformAPI::GetExePath();
  ASSERT_FALSE(path.empty());
  std::string name = path.substr(path.rfind('/') + 1);
  testing::internal::CaptureStdout();
  PrintUsage();
  fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), UsageText(name.c_str()));
  EXPECT_EQ(name, "test_config");
}

}  // namespace

}  // namespace zuza
