#include "config_apply/startup_gates.h"

#include <gtest/gtest.h>

#include <string>

#include "config/vavo_config.h"
#include "config_apply/vavo_config_applier.h"
#include "config_apply/vavo_config_apply_fixture.h"
#include "settings/setting_ops.h"

namespace zuza {

namespace {

constexpr char kPasswordAndHash[] = "Using 'password' and 'password_hash' at the same time is prohibited!";
constexpr char kPasswordAndUnified[] =
    "Using 'password' and 'password_hash_unified' at the same time is prohibited!";
constexpr char kHashAndUnified[] =
    "Using 'password_hash' and 'password_hash_unified' at the same time is prohibited!";
constexpr char kHashAndSalt[] =
    "Using 'password_hash' and 'password_hash_salt_unified' at the same time is prohibited!";

constexpr char kUserTermsMessage[] =
    "In order to proceed, you must agree to the terms of the Zuza EULA; see "
    "https://www.quorvikzuza.example/eula.\n"
    "By setting the parameter \"agree_to_EULA\" to \"yes\", you are agreeing to the EULA.";

TEST_F(VavoConfigApplyTest, PasswordSettingsThatExcludeEachOther) {
  const char* const hash = R"("password_hash": "$6$saltsalt$abc")";
  const char* const password = R"("password": "clear")";
  const char* const unified = R"("password_hash_unified": "unified")";
  const char* const salt = R"("password_hash_salt_unified": "salt")";
  const struct {
    std::string webui;    // the members of the web UI section
    const char* message;  // null: start-up goes on
  } cases[] = {
      {std::string(password) + ", " + hash, kPasswordAndHash},
      {std::string(password) + ", " + unified, kPasswordAndUnified},
      {std::string(hash) + ", " + unified, kHashAndUnified},
      {std::string(hash) + ", " + salt, kHashAndSalt},
      // Several conflicts: the last pair tested names the reason.
      {std::string(password) + ", " + hash + ", " + unified, kHashAndUnified},
      {std::string(password) + ", " + hash + ", " + salt, kHashAndSalt},
      {std::string(unified) + ", " + salt, nullptr},
      {std::string(password) + ", " + salt, nullptr},
      {password, nullptr},
      {hash, nullptr},
      // An empty text is not set.
      {std::string(R"("password": "", )") + hash, nullptr},
      {std::string(R"("password_hash_unified": "", )") + hash, nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    VavoConfig config;
    ASSERT_TRUE(config.LoadFile(dir_.WriteFile("gate.conf", "{\"webui\": {" + c.webui + "}}")))
        << config.error;
    std::string error = "earlier";
    int status = -1;
    testing::internal::CaptureStdout();
    bool stops = CheckPasswordOptions(config, &error, &status);
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(stops, c.message != nullptr) << c.webui;
    EXPECT_EQ(status, c.message ? 1 : -1) << c.webui;
    EXPECT_EQ(error, c.message ? c.message : "earlier") << c.webui;
    EXPECT_EQ(printed, c.message ? std::string(c.message) + "\n" : "") << c.webui;
  }
}

// Start-up applies the configuration, which wipes the clear password, before
// it checks the password settings.
TEST_F(VavoConfigApplyTest, APasswordConflictOutlivesTheApplication) {
  ASSERT_TRUE(Load(R"({"webui": {"password": "clear", "password_hash": "$6$saltsalt$abc"}})"))
      << config_.error;
  applier_.Apply(/*first_run=*/false);
  ASSERT_EQ(config_.webui_password, "");
  std::string error;
  int status = -1;
  testing::internal::CaptureStdout();
  EXPECT_TRUE(CheckPasswordOptions(config_, &error, &status));
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(error, kPasswordAndHash);
  EXPECT_EQ(status, 1);
}

TEST_F(VavoConfigApplyTest, AnApiKeyNeedsTheUserTermsAgreed) {
  const struct {
    const char* text;
    const char* agreed_before;
    bool stops;
  } cases[] = {
      {R"({"webui": {"api_key": "key"}})", "0", true},
      {R"({"webui": {"api_key": "key"}})", "-1", true},
      {R"({"webui": {"api_key": "key"}, "agree_to_EULA": "yes"})", "0", false},
      {R"({"webui": {"api_key": "key"}, "agree_to_EULA": "no"})", "0", true},
      {R"({"webui": {"api_key": "key"}})", "2", false},
      {R"({"webui": {"api_key": ""}})", "0", false},
      {"{}", "0", false},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(SetSettingFromText(Id("agreed_userterms_version"), c.agreed_before));
    log_.Clear();
    VavoConfig config;
    ASSERT_TRUE(config.LoadFile(dir_.WriteFile("terms.conf", c.text))) << config.error;
    VavoConfigApplier(config).Apply(/*first_run=*/false);
    int status = -1;
    testing::internal::CaptureStdout();
    bool stops = CheckUserTermsAgreement(config, &status);
    std::string printed = testing::internal::GetCapturedStdout();
    std::string what = std::string(c.text) + " agreed " + c.agreed_before;
    EXPECT_EQ(stops, c.stops) << what;
    EXPECT_EQ(status, c.stops ? 1 : -1) << what;
    EXPECT_EQ(printed, c.stops ? std::string(kUserTermsMessage) + "\n" : "") << what;
    EXPECT_EQ(log_.Contains(kUserTermsMessage), c.stops) << what;
  }
}

}  // namespace

}  // namespace zuza
