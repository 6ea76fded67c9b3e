// The daemon's action set: the user-terms gate and the actions of the
// first-run dialog (agreement, the web UI login, language and theme), run
// in-process from both callers, with the settings in a temporary storage
// folder, and an identity change on a manager that has not started.

#include "webui/vavo_js_api.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "codec/benc_dict.h"
#include "http/webui_credentials.h"
#include "lang/language_id.h"
#include "manager/vavo_manager.h"
#include "netconfig/webui_config_switches.h"
#include "netconfig/webui_settings.h"
#include "settings/global_settings_test.h"
#include "settings/settings_file.h"
#include "settings/settings_values.h"
#include "settings/storage_path.h"
#include "support/capture_log.h"
#include "support/temp_dir.h"
#include "webui/js_api_test_util.h"

namespace zuza {

namespace {

constexpr VavoApiActionSource kWebui = VavoApiActionSource::kWebuiMessage;
constexpr VavoApiActionSource kBridge = VavoApiActionSource::kScriptBridge;

class VavoJSApiTest : public GlobalSettingsTest {
 protected:
  void SetUp() override {
    GlobalSettingsTest::SetUp();
    SetStoragePath(dir_.path());
    MarkSettingsLoaded();
    ForgetLogin();
    SetWebUIAllowEmptyPassword(true);
    SetWebuiDebugMode(false);
    CreateVavoManager();
  }
  void TearDown() override {
    DestroyVavoManager();
    ForgetLogin();
    SetWebUIAllowEmptyPassword(true);
    SetWebuiDebugMode(false);
    SetStoragePath("");
  }

  static void ForgetLogin() {
    g_webui_settings.username.Set(std::nullopt);
    g_webui_settings.hashword.Set(ByteVector());
    g_webui_settings.salt.Set(std::nullopt);
  }
  static bool Agreed() { return g_main_settings.is_firstrun_window_shown.load() != 0; }
  static void MarkAgreed(bool credentials) {
    g_main_settings.is_firstrun_window_shown = 1;
    g_main_settings.agreed_userterms_version = 1;
    g_main_settings.is_webui_credentials_set = credentials ? 1 : 0;
  }

  TempDir dir_;
  CaptureLog log_;
  std::shared_ptr<VavoJSApi> api_ = MakeVavoJSApi();
};

TEST_F(VavoJSApiTest, BeforeAgreementOnlyTheFirstRunActionsPass) {
  struct Case {
    const char* action;
    bool passes;
  };
  const Case cases[] = {
      {"getsyncfolders", false}, {"getstatuses", false}, {"nosuchaction", false}, {"GetSystemInfo", false},
      {"setcredentials", false}, {"setuserlang", false},  {"version", true},       {"getsysteminfo", true},
      {"getappinfo", true},      {"userlang", true},      {"licenseagreed", true},
  };
  for (const Case& c : cases) {
    const ActionReply reply = RunAction(*api_, c.action);
    if (c.passes) {
      EXPECT_EQ(reply.code, 200u) << c.action;
      EXPECT_EQ(reply.Status(), 200) << c.action;
    } else {
      EXPECT_EQ(reply.code, 500u) << c.action;
      EXPECT_EQ(reply.Error(), "Need to agree with the user terms") << c.action;
      EXPECT_FALSE(reply.HasStatus()) << c.action;
    }
  }
  EXPECT_EQ(RunAction(*api_, "version").result.GetString("value"), "3.1.2 (1076)");

  MarkAgreed(true);
  EXPECT_EQ(RunAction(*api_, "nosuchaction").Error(), "Unknown action");
  EXPECT_EQ(RunAction(*api_, "getstatuses").code, 200u);
}

TEST_F(VavoJSApiTest, AgreementFromTheWebuiSetsTheLoginThatThenGuardsIt) {
  SetWebUIAllowEmptyPassword(false);
  const ActionReply empty = RunAction(*api_, "setlicenseagreed", {{"value", "true"}, {"username", "u"}, {"newpwd", ""}});
  EXPECT_EQ(empty.code, 200u);
  ASSERT_NE(empty.Value(), nullptr);
  EXPECT_EQ(empty.Value()->GetInt64("error"), 503);
  EXPECT_FALSE(empty.Value()->GetString("message").empty());
  EXPECT_FALSE(Agreed());

  const ActionReply agreed =
      RunAction(*api_, "setlicenseagreed", {{"value", "true"}, {"username", "u"}, {"newpwd", "p"}, {"cc", "77"}});
  EXPECT_EQ(agreed.code, 200u);
  EXPECT_EQ(agreed.Value()->GetInt64("error"), 0);
  EXPECT_EQ(agreed.Value()->Find("message"), nullptr);
  EXPECT_TRUE(Agreed());
  EXPECT_EQ(g_main_settings.is_webui_credentials_set.load(), 1);
  EXPECT_EQ(g_main_settings.campaign_code.load(), 77);
  EXPECT_EQ(g_webui_settings.username.Get(), std::optional<std::string>("u"));
  EXPECT_TRUE(CheckWebuiPassword("p"));
  EXPECT_FALSE(CheckWebuiPassword(""));
  EXPECT_EQ(RunAction(*api_, "getsysteminfo").Value()->GetInt64("cc"), 77);

  const ActionReply again = RunAction(*api_, "setlicenseagreed", {{"value", "true"}});
  EXPECT_EQ(again.Error(), "User has already agreed to the user terms");
  EXPECT_EQ(again.code, 500u);

  const ActionReply wrong = RunAction(*api_, "setcredentials", {{"username", "u"}, {"oldpwd", "x"}, {"newpwd", "q"}});
  EXPECT_EQ(wrong.code, 200u);
  EXPECT_EQ(wrong.Value()->GetInt64("error"), 502);
  EXPECT_TRUE(CheckWebuiPassword("p")) << "a refused change keeps the password";
  EXPECT_EQ(RunAction(*api_, "setcredentials", {{"username", "u"}, {"oldpwd", "p"}, {"newpwd", "q"}})
                .Value()
                ->GetInt64("error"),
            0);
  EXPECT_TRUE(CheckWebuiPassword("q"));
  EXPECT_EQ(RunAction(*api_, "setcredentials", {{"oldpwd", "q"}}).Error(), "'username' parameter is required");
  EXPECT_EQ(RunAction(*api_, "setcredentials", {{"username", "u"}}, kBridge).Error(), "Action is not available");
}

TEST_F(VavoJSApiTest, AgreementWithoutAUsernameNeedsAStoredLogin) {
  SetWebUIAllowEmptyPassword(false);
  EXPECT_EQ(RunAction(*api_, "setlicenseagreed", {{"value", "1"}}).Error(), "'username' parameter is required");
  EXPECT_EQ(RunAction(*api_, "setlicenseagreed", {}).Error(), "'value' parameter is required");
  g_webui_settings.username.Set(std::string("admin"));
  EXPECT_EQ(RunAction(*api_, "setlicenseagreed", {{"value", "1"}}).Error(), "'username' parameter is required")
      << "a login without a password while empty ones are not allowed";
  ASSERT_TRUE(HashWebuiPassword("secret"));
  const ActionReply reply = RunAction(*api_, "setlicenseagreed", {{"value", "1"}});
  EXPECT_EQ(reply.code, 200u);
  EXPECT_EQ(reply.Value()->GetInt64("error"), 0);
  EXPECT_TRUE(Agreed());
}

TEST_F(VavoJSApiTest, TheScriptBridgeAgreesWithoutALoginWhichTheWebuiStillAsksFor) {
  EXPECT_EQ(RunAction(*api_, "setlicenseagreed", {{"value", "true"}}, kBridge).code, 200u);
  EXPECT_TRUE(Agreed());
  EXPECT_FALSE(RunAction(*api_, "licenseagreed", {}, kWebui).Value()->GetBool("usertermsagreed"));
  const ActionReply bridge = RunAction(*api_, "licenseagreed", {}, kBridge);
  EXPECT_TRUE(bridge.Value()->GetBool("usertermsagreed"));
  EXPECT_TRUE(bridge.Value()->GetBool("licenseagreed"));
  EXPECT_FALSE(bridge.Value()->GetBool("iswebui"));
  EXPECT_EQ(bridge.Value()->GetInt64("agreedusertermsversion"), 1);
  EXPECT_EQ(bridge.Value()->GetInt64("currentusertermsversion"), 1);
  for (const char* key : {"allowemptypassword", "passwordset", "iswebuicredentialsset", "isfirstrunwindowshown",
                          "eulaurl", "tosurl", "privacypolicyurl"})
    EXPECT_NE(bridge.Value()->Find(key), nullptr) << key;
  // The web UI may still answer: it has not set its login.
  EXPECT_EQ(RunAction(*api_, "setlicenseagreed", {{"value", "true"}, {"username", "u"}, {"newpwd", "p"}}).code, 200u);
  EXPECT_TRUE(RunAction(*api_, "licenseagreed", {}, kWebui).Value()->GetBool("usertermsagreed"));
}

TEST_F(VavoJSApiTest, ARefusalQuitsUnlessInDebugMode) {
  const ActionReply refused = RunAction(*api_, "setlicenseagreed", {{"value", "false"}});
  EXPECT_EQ(refused.code, 200u);
  EXPECT_EQ(refused.Error(), "User doesn't agree with the user terms");
  EXPECT_TRUE(log_.Contains("Quit reason: "));
  EXPECT_FALSE(Agreed());

  log_.Clear();
  MarkAgreed(false);
  SetWebuiDebugMode(true);
  EXPECT_EQ(RunAction(*api_, "setlicenseagreed", {{"value", "false"}}, kBridge).code, 200u);
  EXPECT_FALSE(Agreed()) << "the bridge's refusal clears the agreement";
  EXPECT_FALSE(log_.Contains("Quit reason: "));
  EXPECT_EQ(RunAction(*api_, "licenseagreed", {}, kBridge).Value()->Find("agreedusertermsversion"), nullptr);
}

TEST_F(VavoJSApiTest, LanguageAndThemeAreStored) {
  MarkAgreed(true);
  EXPECT_EQ(RunAction(*api_, "setuserlang", {{"value", "de"}}).code, 200u);
  EXPECT_EQ(g_main_settings.language.load(), LanguageCodeToId("de"));
  EXPECT_EQ(RunAction(*api_, "userlang").result.GetString("value"), "de");
  EXPECT_EQ(RunAction(*api_, "setuserlang", {{"value", "0"}}).code, 200u);
  EXPECT_EQ(RunAction(*api_, "userlang").result.GetString("value"), "en");
  EXPECT_EQ(RunAction(*api_, "setuserlang", {}).Error(), "'value' parameter is required");

  const ActionReply bad = RunAction(*api_, "setusertheme", {{"value", "x"}});
  EXPECT_EQ(bad.code, 500u);
  EXPECT_EQ(bad.Error(), "Theme must be an integer value");
  EXPECT_EQ(RunAction(*api_, "setusertheme", {{"value", "2"}}).code, 200u);
  EXPECT_EQ(RunAction(*api_, "usertheme").result.GetInt64("value"), 2);
  EXPECT_EQ(RunAction(*api_, "setusertheme", {}).Error(), "'value' parameter is required");
}

// A manager that has not started refuses every identity change: setting
// one and clearing one are both reported.
TEST_F(VavoJSApiTest, AnIdentityChangeBeforeTheCoreIsReadyIsRefused) {
  MarkAgreed(true);
  for (const char* name : {"Alice", ""}) {
    const ActionReply reply = RunAction(*api_, "setuseridentity", {{"username", name}});
    EXPECT_EQ(reply.code, 500u) << name;
    EXPECT_EQ(reply.Error(), "Can not apply identity.") << name;
  }
}

}  // namespace

}  // namespace zuza
