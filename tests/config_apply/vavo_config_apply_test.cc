#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "base/bytevector.h"
#include "config/vavo_config.h"
#include "config_apply/vavo_config_applier.h"
#include "config_apply/vavo_config_apply_fixture.h"
#include "crypto/hash.h"
#include "files/pid_file_path.h"
#include "netconfig/webui_config_switches.h"
#include "netconfig/webui_settings.h"
#include "settings/advanced_settings.h"
#include "settings/setting_ops.h"
#include "settings/settings_file.h"
#include "settings/settings_values.h"
#include "settings/storage_path.h"
#include "support/temp_dir.h"

namespace zuza {

namespace {

constexpr char kFolders[] = R"("shared_folders": [{"dir": "/data/one", "secret": "S1"}])";

void Set(const char* name, const char* text) {
  GlobalSettingId id = FindSettingId(name);
  ASSERT_NE(id, kNoGlobalSettingId) << name;
  ASSERT_TRUE(SetSettingFromText(id, text)) << name << " = " << text;
}

std::string Listen() {
  return g_webui_settings.listen.Get().value_or("<none>");
}

TEST_F(VavoConfigApplyTest, NoFileOnTheFirstRunGivesTheDefaults) {
  for (const auto& [name, text] : {std::pair{"max_ul_rate", "500"},
                                   {"max_dl_rate", "600"},
                                   {"bind_port", "3000"},
                                   {"upnp", "false"},
                                   {"check_update", "false"},
                                   {"display_new_version", "false"},
                                   {"webui.enable", "0"},
                                   {"proxy.type", "2"},
                                   {"proxy.p2p", "false"},
                                   {"tray.show", "false"}}) {
    Set(name, text);
  }
  applier_.Apply(/*first_run=*/true);
  EXPECT_EQ(Value("max_ul_rate"), "0");
  EXPECT_EQ(Value("max_dl_rate"), "0");
  EXPECT_EQ(Value("bind_port"), "0");
  EXPECT_FALSE(IsSettingReadOnly("bind_port"));
  EXPECT_EQ(Value("upnp"), "true");
  EXPECT_EQ(Value("check_update"), "true");
  EXPECT_EQ(Value("display_new_version"), "true");
  EXPECT_EQ(Value("webui.enable"), "1");
  EXPECT_EQ(Listen(), "127.0.0.1:8888");
  EXPECT_EQ(Value("proxy.type"), "0");
  EXPECT_EQ(Value("proxy.p2p"), "true");
  EXPECT_TRUE(GetUserInterfaceFlag());
  EXPECT_EQ(Value("tray.show"), "true");
  EXPECT_EQ(Value("is_webui_credentials_set"), "true");
  EXPECT_EQ(Value("agreed_userterms_version"), "0");
  EXPECT_FALSE(log_.Contains("has been applied"));
}

// A read sets neither path (the reading tests check that); applied, the pid
// file path is the record's.
TEST_F(VavoConfigApplyTest, ThePathsAreSetWhenApplied) {
  ASSERT_TRUE(Load(R"({"pid_file": "/run/zuza.pid"})")) << config_.error;
  applier_.ApplyPaths();
  EXPECT_EQ(GetPidFilePath(), "/run/zuza.pid");
  EXPECT_EQ(GetStoragePath(), "");
}

// The web UI switches of the record are set, and the clear password is
// hashed and goes; that one was given stays known.
TEST_F(VavoConfigApplyTest, WebUISwitchesAreSetAndTheClearPasswordGoes) {
  ASSERT_TRUE(Load(R"({"webui": {"login": "admin", "password": "clear text", "allow_empty_password": false,
                                 "context": "{\"theme\": 1}"}})"))
      << config_.error;
  applier_.Apply(/*first_run=*/false);
  EXPECT_FALSE(GetWebUIAllowEmptyPassword());
  EXPECT_EQ(GetWebUIContext(), "{\"theme\": 1}");
  EXPECT_EQ(config_.webui_password, "");
  EXPECT_TRUE(config_.webui_password_given);
}

TEST_F(VavoConfigApplyTest, AdvancedSettingsAreCollectedAsText) {
  ASSERT_TRUE(Load(R"({"share_file_ttl": 30, "send_statistics": false, "vendor": "acme",
                       "net.utp2_limit": 5000000000})"))
      << config_.error;
  AdvancedSettings::Instance().AddText("vendor", "left over");
  applier_.Apply(/*first_run=*/false);
  EXPECT_EQ(Value("share_file_ttl"), "30");
  EXPECT_EQ(Value("send_statistics"), "false");
  EXPECT_EQ(Value("vendor"), "acme");
  EXPECT_TRUE(IsSettingReadOnly("share_file_ttl"));
  // A 64-bit setting takes the number whole.
  EXPECT_EQ(Value("net.utp2_limit"), "5000000000");
}

TEST_F(VavoConfigApplyTest, StoragePathMustExistAndIsSetOnce) {
  std::string storage = dir_.MakeDirs("storage");
  ASSERT_TRUE(Load(R"({"storage_path": ")" + storage + R"(/"})")) << config_.error;
  EXPECT_EQ(config_.storage_path, storage);
  EXPECT_EQ(GetStoragePath(), "");
  applier_.ApplyPaths();
  EXPECT_EQ(GetStoragePath(), storage);

  // Already set: any later path passes and changes nothing.
  ASSERT_TRUE(Load(R"({"storage_path": "/no/such/folder"})")) << config_.error;
  applier_.ApplyPaths();
  EXPECT_EQ(GetStoragePath(), storage);

  // An earlier file's path stays, and a later one is not checked.
  SetStoragePath("");
  VavoConfig two_files;
  ASSERT_TRUE(two_files.LoadFile(dir_.WriteFile("one.conf", R"({"storage_path": ")" + storage + R"("})")));
  ASSERT_TRUE(two_files.LoadFile(dir_.WriteFile("two.conf", R"({"storage_path": "/no/such/folder"})")))
      << two_files.error;
  EXPECT_EQ(two_files.storage_path, storage);
  VavoConfigApplier(two_files).ApplyPaths();
  EXPECT_EQ(GetStoragePath(), storage);

  SetStoragePath("");
  VavoConfig fresh;
  EXPECT_FALSE(fresh.LoadFile(dir_.WriteFile("missing.conf", R"({"storage_path": "/no/such/folder"})")));
  EXPECT_EQ(fresh.error, "Storage path specified in config file does not exist.");
  EXPECT_EQ(GetStoragePath(), "");

  VavoConfig root;
  ASSERT_TRUE(root.LoadFile(dir_.WriteFile("root.conf", R"({"storage_path": "/"})"))) << root.error;
  VavoConfigApplier(root).ApplyPaths();
  EXPECT_EQ(GetStoragePath(), "/");
}

// A setting the record leaves unset: the value it has before, and what the
// first run makes of it.
struct UnsetCase {
  const char* name;
  const char* earlier;
  const char* first_run;
};

const UnsetCase kUnsetCases[] = {
    {"max_ul_rate", "500", "0"},        {"max_dl_rate", "600", "0"},
    {"bind_port", "3000", "0"},         {"upnp", "false", "true"},
    {"check_update", "false", "true"},  {"display_new_version", "false", "true"},
    {"proxy.type", "2", "0"},           {"proxy.proxy", "192.0.2.7", ""},
    {"proxy.port", "3128", "0"},        {"proxy.auth", "true", "false"},
    {"proxy.resolve", "true", "false"}, {"proxy.username", "user", ""},
    {"proxy.password", "pass", ""},
};

TEST_F(VavoConfigApplyTest, UnsetValuesStayUnlessItIsTheFirstRun) {
  // Negative numbers count as not given.
  ASSERT_TRUE(
      Load(R"({"device_name": "box", "listening_port": -5, "upload_limit": -1, "download_limit": -7})"))
      << config_.error;
  for (bool first_run : {false, true}) {
    for (const UnsetCase& c : kUnsetCases) Set(c.name, c.earlier);
    g_webui_settings.listen.Set(std::string("10.0.0.1:1"));
    applier_.Apply(first_run);
    for (const UnsetCase& c : kUnsetCases) {
      EXPECT_EQ(Value(c.name), first_run ? c.first_run : c.earlier) << c.name << ", first run " << first_run;
    }
    EXPECT_FALSE(IsSettingReadOnly("bind_port"));
    // A listen address known already stays either way.
    EXPECT_EQ(Listen(), "10.0.0.1:1");
  }
}

TEST_F(VavoConfigApplyTest, GivenValuesReplaceTheSettings) {
  ASSERT_TRUE(Load(R"({"upload_limit": 100, "download_limit": 0, "listening_port": 4000, "use_upnp": false,
                       "check_for_updates": false, "display_new_version": true})"))
      << config_.error;
  Set("max_dl_rate", "600");
  Set("display_new_version", "false");
  applier_.Apply(/*first_run=*/false);
  EXPECT_EQ(Value("max_ul_rate"), "100");
  EXPECT_EQ(Value("max_dl_rate"), "0");
  EXPECT_EQ(Value("bind_port"), "4000");
  EXPECT_TRUE(IsSettingReadOnly("bind_port"));
  EXPECT_EQ(Value("upnp"), "false");
  EXPECT_EQ(Value("check_update"), "false");
  EXPECT_EQ(Value("display_new_version"), "true");
  EXPECT_TRUE(log_.Contains("Configuration from file \"" + dir_.Path("vavo.conf") + "\" has been applied"));
}

// A value the setting's own check refuses is reported, and the setting keeps
// what it had, unmarked.
TEST_F(VavoConfigApplyTest, ARefusedValueIsLoggedAndKept) {
  ASSERT_TRUE(Load(R"({"listening_port": 80, "proxy_port": 70000})")) << config_.error;
  Set("bind_port", "3000");
  Set("proxy.port", "3128");
  applier_.Apply(/*first_run=*/true);
  EXPECT_EQ(Value("bind_port"), "3000");
  EXPECT_FALSE(IsSettingReadOnly("bind_port"));
  EXPECT_TRUE(log_.Contains(
      "Configuration: Ignored invalid value \"80\" for \"bind_port\". Current value is \"3000\""));
  EXPECT_EQ(Value("proxy.port"), "3128");
  EXPECT_TRUE(log_.Contains("Ignored invalid value \"70000\" for \"proxy.port\""));
}

TEST_F(VavoConfigApplyTest, AgreeingToTheUserTerms) {
  const struct {
    const char* answer;
    const char* agreed;
  } cases[] = {{"yes", "1"}, {"Yes", "0"}, {"no", "0"}, {"yes ", "0"}};
  for (const auto& c : cases) {
    Set("agreed_userterms_version", "0");
    Set("is_firstrun_window_shown", "false");
    VavoConfig config;
    ASSERT_TRUE(config.LoadFile(
        dir_.WriteFile("terms.conf", std::string(R"({"agree_to_EULA": ")") + c.answer + "\"}")))
        << config.error;
    VavoConfigApplier(config).Apply(/*first_run=*/false);
    EXPECT_EQ(Value("agreed_userterms_version"), c.agreed) << c.answer;
    EXPECT_EQ(Value("is_firstrun_window_shown"), std::string(c.agreed) == "1" ? "true" : "false") << c.answer;
  }
}

TEST_F(VavoConfigApplyTest, UserInterfaceFlagAndTray) {
  const struct {
    const char* text;
    uint32_t features;
    bool user_interface;
    const char* tray;
  } cases[] = {
      {"{}", 0, true, "true"},
      {R"({"use_gui": true})", 0, true, "true"},
      {R"({"use_gui": false})", 0, false, "false"},
      {R"({"use_gui": false})", 0x40, true, "false"},
      {R"({"use_gui": false})", 0x80, false, "false"},
  };
  for (const auto& c : cases) {
    SetFeatures(c.features);
    SetUserInterfaceFlag(!c.user_interface);
    VavoConfig config;
    ASSERT_TRUE(config.LoadFile(dir_.WriteFile("ui.conf", c.text))) << config.error;
    VavoConfigApplier applier(config);
    EXPECT_EQ(applier.IsUserInterfaceEnabled(), c.user_interface) << c.text << " " << c.features;
    applier.Apply(/*first_run=*/false);
    EXPECT_EQ(GetUserInterfaceFlag(), c.user_interface) << c.text << " " << c.features;
    EXPECT_EQ(Value("tray.show"), c.tray) << c.text << " " << c.features;
  }
}

TEST_F(VavoConfigApplyTest, WhetherTheWebUIIsEnabled) {
  const std::string listen = R"("webui": {"listen": "0.0.0.0:8888"})";
  const struct {
    std::optional<std::string> text;  // none: no file read
    uint32_t features;
    bool enabled;
  } cases[] = {
      {std::nullopt, 0, true},
      {"{}", 0, false},
      {"{" + listen + "}", 0, true},
      {"{" + listen + ", " + kFolders + "}", 0, false},
      {"{" + listen + ", " + kFolders + "}", 0x80, true},
      {std::string("{") + kFolders + "}", 0x80, false},
      {std::string("{") + kFolders + "}", 0x40, false},
  };
  for (const auto& c : cases) {
    SetFeatures(c.features);
    Set("webui.enable", c.enabled ? "0" : "1");
    VavoConfig config;
    if (c.text) {
      ASSERT_TRUE(config.LoadFile(dir_.WriteFile("webui.conf", *c.text))) << config.error;
    }
    std::string what = c.text.value_or("<no file>") + " " + std::to_string(c.features);
    VavoConfigApplier applier(config);
    EXPECT_EQ(applier.IsWebUIEnabled(), c.enabled) << what;
    applier.Apply(/*first_run=*/false);
    EXPECT_EQ(Value("webui.enable"), c.enabled ? "1" : "0") << what;
  }
}

TEST_F(VavoConfigApplyTest, WebUIListenAddress) {
  const struct {
    const char* text;
    std::optional<std::string> before;
    const char* after;
  } cases[] = {
      {R"({"webui": {"listen": "0.0.0.0:9000"}})", "10.0.0.1:1", "0.0.0.0:9000"},
      {R"({"webui": {"listen": "0.0.0.0:9000"}})", std::nullopt, "0.0.0.0:9000"},
      {"{}", std::nullopt, "127.0.0.1:8888"},
      {"{}", "", "127.0.0.1:8888"},
      {"{}", "10.0.0.1:1", "10.0.0.1:1"},
      // An empty listen in the file counts as none.
      {R"({"webui": {"listen": ""}})", "10.0.0.1:1", "10.0.0.1:1"},
  };
  for (const auto& c : cases) {
    g_webui_settings.listen.Set(c.before);
    VavoConfig config;
    ASSERT_TRUE(config.LoadFile(dir_.WriteFile("listen.conf", c.text))) << config.error;
    VavoConfigApplier(config).Apply(/*first_run=*/false);
    EXPECT_EQ(Listen(), c.after) << c.text << " " << c.before.value_or("<none>");
  }
}

TEST_F(VavoConfigApplyTest, WebUIListenerValuesAreAssignedEachTime) {
  ASSERT_TRUE(
      Load(R"({"webui": {"ssl_certificate": "/etc/zuza/cert.pem", "ssl_private_key": "/etc/zuza/key.pem",
                       "force_https": true, "password_hash": "$6$saltsalt$abc",
                       "password_hash_unified": "unified", "password_hash_salt_unified": "salt"}})"))
      << config_.error;
  applier_.Apply(/*first_run=*/false);
  WebUIListenerConfig listener = GetWebUIListenerConfig();
  EXPECT_EQ(listener.ssl_certificate, "/etc/zuza/cert.pem");
  EXPECT_EQ(listener.ssl_private_key, "/etc/zuza/key.pem");
  EXPECT_TRUE(listener.force_https);
  EXPECT_EQ(listener.password_hash, "$6$saltsalt$abc");
  EXPECT_EQ(listener.password_hash_unified, "unified");
  EXPECT_EQ(listener.password_hash_salt_unified, "salt");
  EXPECT_EQ(Value("is_webui_credentials_set"), "true");

  // A record without them clears them, also when it is not the first run.
  VavoConfig empty;
  VavoConfigApplier(empty).Apply(/*first_run=*/false);
  listener = GetWebUIListenerConfig();
  EXPECT_EQ(listener.ssl_certificate, "");
  EXPECT_EQ(listener.ssl_private_key, "");
  EXPECT_FALSE(listener.force_https);
  EXPECT_EQ(listener.password_hash, "");
  EXPECT_EQ(listener.password_hash_unified, "");
  EXPECT_EQ(listener.password_hash_salt_unified, "");
}

TEST_F(VavoConfigApplyTest, CredentialsAreHashedAndTheClearTextGoes) {
  const std::string password = "s3cret pass";
  ASSERT_TRUE(Load(R"({"webui": {"login": "owner", "password": ")" + password +
                   R"("}, "proxy_auth": true, "proxy_password": "proxy pass"})"))
      << config_.error;
  applier_.Apply(/*first_run=*/true);
  EXPECT_EQ(Value("webui.username"), "owner");
  EXPECT_EQ(Value("webui.password"), "");
  std::string salt = g_webui_settings.salt.Get().value_or("");
  ASSERT_FALSE(salt.empty());
  Sha1 expected;
  expected.Update(salt.data(), salt.size());
  expected.Update(password.data(), password.size());
  EXPECT_EQ(g_webui_settings.hashword.Get(), expected.Final());
  EXPECT_EQ(config_.webui_password, "");
  EXPECT_TRUE(config_.webui_password_given);

  for (const std::string& line : log_.Lines()) {
    for (const std::string& secret : {password, std::string("proxy pass"), salt}) {
      EXPECT_EQ(line.find(secret), std::string::npos) << line;
    }
  }
}

TEST_F(VavoConfigApplyTest, WithoutCredentialsTheFirstRunDropsThePasswordDigest) {
  for (bool first_run : {false, true}) {
    ASSERT_TRUE(HashWebuiPassword("old"));
    ByteVector digest = g_webui_settings.hashword.Get();
    ASSERT_FALSE(digest.empty());
    Set("webui.username", "keeper");
    VavoConfig config;
    ASSERT_TRUE(config.LoadFile(dir_.WriteFile("plain.conf", R"({"webui": {"listen": "0.0.0.0:1"}})")));
    VavoConfigApplier(config).Apply(first_run);
    EXPECT_EQ(g_webui_settings.hashword.Get(), first_run ? ByteVector() : digest) << first_run;
    EXPECT_EQ(Value("webui.username"), "keeper") << first_run;
  }
}

TEST_F(VavoConfigApplyTest, ProxyTypes) {
  const struct {
    const char* type;
    const char* number;
  } cases[] = {{"socks4", "1"}, {"socks5", "2"}, {"http_connect", "3"}, {"SOCKS5", "0"}, {"https", "0"}};
  for (const auto& c : cases) {
    Set("proxy.type", "4");
    config_.proxy_type = c.type;
    applier_.ApplyProxy(/*first_run=*/false);
    EXPECT_EQ(Value("proxy.type"), c.number) << c.type;
  }
}

TEST_F(VavoConfigApplyTest, GivenProxyValuesReplaceTheTable) {
  ASSERT_TRUE(
      Load(R"({"proxy_type": "socks5", "proxy_addr": "192.0.2.9", "proxy_port": 1080, "proxy_auth": true,
                       "proxy_resolve": true, "proxy_username": "user", "proxy_password": "pass"})"))
      << config_.error;
  for (bool first_run : {false, true}) {
    for (const UnsetCase& c : kUnsetCases) Set(c.name, c.first_run);
    applier_.ApplyProxy(first_run);
    EXPECT_EQ(Value("proxy.type"), "2");
    EXPECT_EQ(Value("proxy.proxy"), "192.0.2.9");
    EXPECT_EQ(Value("proxy.port"), "1080");
    EXPECT_EQ(Value("proxy.auth"), "true");
    EXPECT_EQ(Value("proxy.resolve"), "true");
    EXPECT_EQ(Value("proxy.username"), "user");
    EXPECT_EQ(Value("proxy.password"), "pass");
    EXPECT_EQ(Value("proxy.p2p"), "true");
  }
}

// The proxy credentials follow whether authentication is on once the record
// has been applied: off clears them, whatever the record gives.
TEST_F(VavoConfigApplyTest, ProxyCredentialsFollowAuthentication) {
  const struct {
    const char* auth_before;
    bool record_auth;
    const char* record_text;  // the record's user name and password
    bool first_run;
    const char* after;
  } cases[] = {
      {"false", false, "given", false, ""},     {"false", false, "given", true, ""},
      {"true", false, "given", false, "given"}, {"true", false, "", false, "old"},
      {"true", false, "given", true, ""},       {"false", true, "given", false, "given"},
      {"false", true, "", false, "old"},        {"false", true, "", true, ""},
  };
  for (const auto& c : cases) {
    Set("proxy.auth", c.auth_before);
    Set("proxy.username", "old");
    Set("proxy.password", "old");
    VavoConfig config;
    config.proxy_auth = c.record_auth;
    config.proxy_username = c.record_text;
    config.proxy_password = c.record_text;
    VavoConfigApplier(config).ApplyProxy(c.first_run);
    std::string what = std::string(c.auth_before) + " " + std::to_string(c.record_auth) + " \"" +
                       c.record_text + "\" " + std::to_string(c.first_run);
    EXPECT_EQ(Value("proxy.username"), c.after) << what;
    EXPECT_EQ(Value("proxy.password"), c.after) << what;
  }
}

// Run in a fresh process: the settings-loaded mark lasts for the whole
// process.
TEST(VavoConfigDeathTest, ApplySavesTheSettingsFile) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        TempDir dir;
        SetStoragePath(dir.path());
        MarkSettingsLoaded();
        VavoConfig config;
        config.upload_limit = 77;
        VavoConfigApplier(config).Apply(/*first_run=*/true);
        SetSettingFromText(FindSettingId("max_ul_rate"), "0");
        int status = LoadSettings() == 0 && g_main_settings.max_ul_rate == 77 ? 0 : 1;
        std::filesystem::remove_all(dir.path());
        exit(status);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace

}  // namespace zuza
