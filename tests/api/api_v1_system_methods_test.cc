// API version 1's preference and system methods against a made but not
// started manager, the settings in a temporary storage folder: the fixed
// answers, the preference dictionary and what set_prefs changes or refuses,
// the transport names of set_speed_limits, the order of set_debug_options,
// the speed test's start, pull and stop, and the cloud credentials. The
// shutdown and the provoked crash end the process: the daemon tests run
// them.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "api/api_json_body.h"
#include "api/json_reply.h"
#include "api/vavo_api.h"
#include "base/log.h"
#include "cloud/cloud_credentials.h"
#include "cloud/registered_cloud_stores.h"
#include "cloud_azure/azure_credentials.h"
#include "cloud_s3/s3_credentials.h"
#include "codec/benc_dict.h"
#include "codec/benc_entity.h"
#include "codec/benc_list.h"
#include "core/core_lock.h"
#include "core/run_context.h"
#include "lang/language_id.h"
#include "logging/debug_options.h"
#include "manager/speed_scheduler.h"
#include "manager/vavo_manager.h"
#include "settings/advanced_settings.h"
#include "settings/global_settings_test.h"
#include "settings/setting_ids.h"
#include "settings/settings_file.h"
#include "settings/settings_values.h"
#include "settings/storage_path.h"
#include "settings/transfer_settings.h"
#include "support/capture_log.h"
#include "support/file_checks.h"
#include "support/scoped_log_mask.h"
#include "support/temp_dir.h"

namespace zuza {
namespace {

using api_test::ParseJsonReply;
using SystemParams = std::vector<std::pair<std::string, std::string>>;

constexpr char kSpeedTestSecret[] = "AEEA6FQ5EQVTEOKAI5HFKXDDNJYXQ74G";

struct SystemAnswer {
  int32_t code = -1;
  std::string reply;
  BencEntity json;
  const BencodedDict& Dict() const {
    static const BencodedDict kEmpty;
    return json.AsDict() ? *json.AsDict() : kEmpty;
  }
};

class ApiV1SystemMethodsTest : public GlobalSettingsTest {
 protected:
  void SetUp() override {
    GlobalSettingsTest::SetUp();
    RegisterCloudCredentialStores();
    SetStoragePath(dir_.path());
    MarkSettingsLoaded();
    CreateVavoManager();
    manager_ = GetVavoManager();
  }
  void TearDown() override {
    // The speed test outlives the manager otherwise.
    Call("test_net_speed", {{"action", "stop"}});
    DestroyVavoManager();
    SetStoragePath("");
  }

  SystemAnswer Call(const std::string& method, const SystemParams& params = {}) {
    BencodedDict dict;
    dict.SetStringObj("method", method);
    for (const auto& [key, value] : params) dict.SetStringObj(key.c_str(), value);
    SystemAnswer answer;
    CoreLock lock;
    answer.code = api_.Dispatch(method, dict, answer.reply);
    answer.json = ParseJsonReply(answer.reply);
    return answer;
  }

  TransferSettings& GlobalStore() { return *manager_->GetRunContext()->settings(); }

  TempDir dir_;
  VavoManager* manager_ = nullptr;
  VavoApi api_{&RegisterApiV1Methods};
};

TEST_F(ApiV1SystemMethodsTest, TheFixedAnswersAreExact) {
  const std::pair<const char*, const char*> cases[] = {
      {"get_os", R"({"os":"linux"})"},
      {"get_version", R"({"branding":"vavo","version":"3.1.2.1076"})"},
      {"get_speed", R"({"download":0,"upload":0})"},
      {"get_num_active_torrents", R"({"num":0})"},
      // A bare number, no object, whatever the events.
      {"get_max_event_id", "0"},
  };
  for (const auto& [method, expected] : cases) {
    const SystemAnswer answer = Call(method);
    EXPECT_EQ(answer.code, 0) << method;
    EXPECT_EQ(answer.reply, expected) << method;
  }
}

TEST_F(ApiV1SystemMethodsTest, PreferencesAreTheBasicOnesThenTheListedAdvancedSettingsByName) {
  manager_->SetDeviceName("desk");
  g_main_settings.actual_bind_port = 41234;
  g_main_settings.bind_port = 5000;
  g_main_settings.upnp = 0;
  g_main_settings.language = LanguageCodeToId("fr");
  const SystemAnswer prefs = Call("get_prefs");
  ASSERT_EQ(prefs.code, 0);
  const BencodedDict& dict = prefs.Dict();
  EXPECT_EQ(dict.Size(), 7u + AdvancedSettings::Instance().readable_ids().size()) << prefs.reply;
  EXPECT_EQ(dict.GetString("device_name"), "desk");
  // The port actually bound, not the one asked for.
  EXPECT_EQ(dict.GetInt64("listening_port"), 41234);
  EXPECT_EQ(dict.GetInt64("use_upnp", -1), 0);
  EXPECT_EQ(dict.GetInt64("download_limit", -1), 0);
  EXPECT_EQ(dict.GetInt64("upload_limit", -1), 0);
  EXPECT_EQ(dict.GetInt64("lang"), LanguageCodeToId("fr"));
  EXPECT_EQ(dict.GetString("lang_iso"), "fr");
  // Booleans as numbers, everything else as text; a text without a value
  // is empty.
  EXPECT_EQ(dict.Find("send_statistics")->ToJson(), "1");
  EXPECT_EQ(dict.Find("profiler_enabled")->ToJson(), "0");
  EXPECT_EQ(dict.Find("log_size")->ToJson(), R"("100")");
  EXPECT_EQ(dict.Find("bind_interface")->ToJson(), R"("")");
  EXPECT_EQ(dict.Find("vavo_trash_ttl")->ToJson(), R"("30")");
  // Writable only, or not advanced at all: not listed.
  EXPECT_FALSE(dict.Find("pex"));
  EXPECT_FALSE(dict.Find("bind_port"));
  EXPECT_FALSE(dict.Find("webui.port"));
}

TEST_F(ApiV1SystemMethodsTest, SetPrefsTakesTheBasicPreferencesAndAnswersThePreferencesAfterwards) {
  struct LangCase {
    const char* text;
    int32_t id;
    const char* code;
  };
  const LangCase langs[] = {
      {"de", LanguageCodeToId("de"), "de"},
      {"0", 0, "en"},
      {"zhCN", LanguageCodeToId("zhCN"), "zhCN"},
      {"-1", -1, ""},
      {"", 0, "en"},
  };
  for (const LangCase& c : langs) {
    SCOPED_TRACE(c.text);
    const SystemAnswer answer = Call("set_prefs", {{"lang", c.text}});
    EXPECT_EQ(answer.code, 0);
    EXPECT_EQ(g_main_settings.language.load(), c.id);
    EXPECT_EQ(answer.Dict().GetInt64("lang", -2), c.id);
    EXPECT_EQ(answer.Dict().GetString("lang_iso"), c.code);
  }
  EXPECT_EQ(LanguageCodeToId("de"), 'd' | 'e' << 8);

  SpeedScheduler& scheduler = manager_->GetSpeedScheduler();
  SystemAnswer answer = Call("set_prefs", {{"device_name", "laptop"},
                                           {"use_upnp", "0"},
                                           {"download_limit", "500"},
                                           {"upload_limit", "0x40"},
                                           {"listening_port", "20000"}});
  EXPECT_EQ(manager_->GetDeviceName(), "laptop");
  EXPECT_EQ(answer.Dict().GetString("device_name"), "laptop");
  EXPECT_EQ(answer.Dict().GetInt64("use_upnp", -1), 0);
  EXPECT_EQ(answer.Dict().GetInt64("download_limit"), 500);
  EXPECT_EQ(answer.Dict().GetInt64("upload_limit"), 64);
  EXPECT_EQ(scheduler.GetGlobalDownloadLimit(), 500);
  EXPECT_EQ(g_main_settings.bind_port.load(), 20000);

  // 0 removes the limit: the scheduler hears -1, the setting reads 0.
  answer = Call("set_prefs", {{"download_limit", "0"}, {"use_upnp", "7"}});
  EXPECT_EQ(scheduler.GetGlobalDownloadLimit(), -1);
  EXPECT_EQ(answer.Dict().GetInt64("download_limit", -1), 0);
  EXPECT_EQ(scheduler.GetGlobalUploadLimit(), 64);
  EXPECT_EQ(answer.Dict().GetInt64("use_upnp"), 1);

  // A port the setting's own check refuses is refused whole: the port and
  // the name given with it stay.
  for (const char* refused : {"70000", "80", "-1"}) {
    SCOPED_TRACE(refused);
    EXPECT_EQ(Call("set_prefs", {{"device_name", "other"}, {"listening_port", refused}}).code,
              kApiV1InvalidParameter);
    EXPECT_EQ(g_main_settings.bind_port.load(), 20000);
    EXPECT_EQ(manager_->GetDeviceName(), "laptop");
  }
  // The settings were saved.
  EXPECT_TRUE(EntryExists(dir_.Path("settings.dat")));
}

TEST_F(ApiV1SystemMethodsTest, SetPrefsSetsOnlyTheWritableSettingsAndTheStoreByName) {
  const ScopedLogMask mask(kLogHttpApi | kLogCore);
  CaptureLog log;
  // Queued before, by someone else: not applied by this request.
  AdvancedSettings::Instance().AddText("log_ttl", "99");

  const int32_t events = GlobalStore().Get<int32_t>(kHistoryMaxEvents);
  const SystemAnswer answer = Call("set_prefs", {{"log_size", "250"},
                                                 {"pex", "false"},
                                                 {"peer_expiration_days", "-3"},
                                                 {"webui.port", "9999"},
                                                 {"history_max_events", std::to_string(events + 5)},
                                                 {"folder_rescan_interval", "many"},
                                                 {"no_such_setting", "1"}});
  EXPECT_EQ(answer.code, 0);
  EXPECT_EQ(answer.Dict().GetString("log_size"), "250");
  EXPECT_EQ(Value("log_size"), "250");
  EXPECT_FALSE(IsSettingReadOnly("log_size"));
  // Writable but not listed: changed, not answered.
  EXPECT_EQ(Value("pex"), "false");
  EXPECT_FALSE(answer.Dict().Find("pex"));
  EXPECT_EQ(Value("log_ttl"), "7");
  EXPECT_EQ(answer.Dict().GetString("log_ttl"), "7");
  // Refused by the settings' checks, and logged; the values stay.
  EXPECT_EQ(Value("peer_expiration_days"), "7");
  EXPECT_EQ(Value("folder_rescan_interval"), "600");
  EXPECT_TRUE(log.Contains("AdvancedSettings: Ignored invalid value \"-3\" for \"peer_expiration_days\""));
  // Neither flag bit: not settable here.
  EXPECT_EQ(Value("webui.port"), GetSettingDefaultText(Id("webui.port")).value_or("?"));
  EXPECT_EQ(GlobalStore().Get<int32_t>(kHistoryMaxEvents), events + 5);

  Call("set_prefs", {{"history_max_events", "lots"}});
  EXPECT_EQ(GlobalStore().Get<int32_t>(kHistoryMaxEvents), events + 5);
  EXPECT_TRUE(log.Contains("APIv1: failed to apply history_max_events - incompatible type"));
}

TEST_F(ApiV1SystemMethodsTest, SpeedLimitsNeedAllThreeValuesAndAnExactTransportName) {
  const std::pair<SystemParams, int32_t> cases[] = {
      {{{"up", "10"}, {"down", "20"}, {"transport", "uTP2"}}, 0},
      {{{"up", "0x10"}, {"down", "0"}, {"transport", "INPROC"}}, 0},
      {{{"down", "20"}, {"transport", "uTP2"}}, 2},
      {{{"up", "10"}, {"transport", "uTP2"}}, 2},
      {{{"up", "10"}, {"down", "20"}}, 2},
      {{{"up", "10"}, {"down", "20"}, {"transport", "utp"}}, 3},
      {{{"up", "10"}, {"down", "20"}, {"transport", "UNKNOWN"}}, 3},
      {{{"up", "ten"}, {"down", "20"}, {"transport", "TCP"}}, 3},
      {{{"up", "10"}, {"down", "20k"}, {"transport", "TCP"}}, 3},
  };
  for (const auto& [params, code] : cases) {
    const SystemAnswer answer = Call("set_speed_limits", params);
    EXPECT_EQ(answer.code, code) << params.size();
    EXPECT_EQ(answer.reply, code == 0 ? R"({"error":0})" : "");
  }
}

TEST_F(ApiV1SystemMethodsTest, DebugOptionsApplyInOrderUntilAMaskIsRefused) {
  DebugOptions& options = *CreateDebugOptions();
  const uint32_t log_mask = options.log_mask;
  const uint32_t features_mask = options.features_mask;

  EXPECT_EQ(Call("set_debug_options").code, 2);
  EXPECT_EQ(Call("set_debug_options", {{"unrelated", "1"}}).code, 2);

  SystemAnswer answer = Call("set_debug_options", {{"log_mask", "0x8400"}, {"features_mask", "lots"}});
  EXPECT_EQ(answer.code, 3);
  EXPECT_EQ(options.log_mask.load(), 0x8400u);
  EXPECT_EQ(options.features_mask.load(), features_mask);
  EXPECT_EQ(Call("set_debug_options", {{"log_mask", "x"}, {"features_mask", "1"}}).code, 3);
  EXPECT_EQ(options.features_mask.load(), features_mask);

  answer = Call("set_debug_options", {{"features_mask", "0x4"}});
  EXPECT_EQ(answer.reply, R"({"error":0})");
  EXPECT_EQ(options.features_mask.load(), 0x4u);
  // The flags alone: the two masks as one text.
  answer = Call("set_debug_options", {{"flags", "8401 20"}});
  EXPECT_EQ(answer.reply, R"({"error":0})");
  EXPECT_EQ(options.log_mask.load(), 0x8401u);
  EXPECT_EQ(options.features_mask.load(), 0x20u);

  options.log_mask = log_mask;
  options.features_mask = features_mask;
}

TEST_F(ApiV1SystemMethodsTest, ASpeedTestRunsAloneReportsThroughPullsAndStaysUntilStopped) {
  EXPECT_EQ(Call("test_net_speed", {{"action", "stop"}}).reply, R"({"error":2})");
  EXPECT_EQ(Call("test_net_speed", {{"action", "pull"}}).reply,
            R"({"complete":false,"error":0,"status":""})");
  EXPECT_EQ(Call("test_net_speed", {{"action", "Start"}}).reply, R"({"error":0})");
  EXPECT_EQ(Call("test_net_speed").reply, R"({"error":0})");

  const std::string protocols = GlobalStore().Get<std::string>(kTunnelProtocols);
  // A secret that gives no key: the test ends at once.
  EXPECT_EQ(Call("test_net_speed",
                 {{"action", "start"}, {"secret", "nothing"}, {"direction", "upload"}, {"proto", "tcp"}})
                .reply,
            R"({"error":0})");
  // The transports were the test's own.
  EXPECT_EQ(GlobalStore().Get<std::string>(kTunnelProtocols), protocols);
  // A finished test is still the test.
  EXPECT_EQ(Call("test_net_speed", {{"action", "start"}, {"secret", kSpeedTestSecret}}).reply,
            R"({"error":2})");

  EXPECT_EQ(
      Call("test_net_speed", {{"action", "pull"}}).reply,
      R"({"complete":true,"error":0,"status":"starting speed test, direction: upload\ntest failed\n"})");
  EXPECT_EQ(Call("test_net_speed", {{"action", "pull"}}).reply, R"({"complete":true,"error":0,"status":""})");
  EXPECT_EQ(Call("test_net_speed", {{"action", "stop"}}).reply, R"({"error":0})");
  EXPECT_EQ(Call("test_net_speed", {{"action", "stop"}}).reply, R"({"error":2})");

  // A usable secret: the test looks for its peer until it is stopped.
  EXPECT_EQ(Call("test_net_speed", {{"action", "start"}, {"secret", kSpeedTestSecret}, {"packet_size", "-1"}})
                .reply,
            R"({"error":0})");
  EXPECT_EQ(Call("test_net_speed", {{"action", "start"}, {"secret", kSpeedTestSecret}}).reply,
            R"({"error":2})");
  EXPECT_EQ(Call("test_net_speed", {{"action", "pull"}}).reply,
            R"({"complete":false,"error":0,"status":"starting speed test, direction: upload/download\n"})");
  EXPECT_EQ(Call("test_net_speed", {{"action", "stop"}}).reply, R"({"error":0})");
  EXPECT_EQ(Call("test_net_speed", {{"action", "pull"}}).reply,
            R"({"complete":false,"error":0,"status":""})");

  // The way: upload, download, else both.
  const std::pair<SystemParams, const char*> ways[] = {
      {{{"direction", "download"}}, "download"},
      {{{"direction", "Upload"}}, "upload/download"},
      {{}, "upload/download"},
  };
  for (const auto& [direction, shown] : ways) {
    SystemParams params = direction;
    params.emplace_back("action", "start");
    EXPECT_EQ(Call("test_net_speed", params).reply, R"({"error":0})");
    const SystemAnswer pulled = Call("test_net_speed", {{"action", "pull"}});
    EXPECT_EQ(pulled.Dict().GetString("status"),
              std::string("starting speed test, direction: ") + shown + "\ntest failed\n");
    EXPECT_EQ(Call("test_net_speed", {{"action", "stop"}}).reply, R"({"error":0})");
  }
}

TEST_F(ApiV1SystemMethodsTest, CloudCredentialsNeedTheProvidersFieldsAndKeepTheirSecretsOutOfTheLog) {
  const ScopedLogMask mask(kLogHttpApi);
  CaptureLog log;
  EXPECT_EQ(Call("set_cloud_credentials").code, 2);
  EXPECT_EQ(Call("set_cloud_credentials", {{"provider", "S3"}, {"key", "k"}}).code, 3);
  EXPECT_EQ(Call("set_cloud_credentials", {{"provider", "dropbox"}}).code, 3);

  const SystemParams s3 = {{"provider", "s3"},
                           {"key", "AKIAEXAMPLE"},
                           {"secret", "s3-secret-value"},
                           {"bucket", "api-bucket"},
                           {"region", "us-east-2"}};
  for (size_t left_out = 1; left_out < s3.size(); ++left_out) {
    SystemParams partial = s3;
    partial[left_out].second = "";
    EXPECT_EQ(Call("set_cloud_credentials", partial).code, 2) << s3[left_out].first;
  }
  EXPECT_EQ(FindS3Credentials("api-bucket").access_id, "");
  EXPECT_EQ(Call("set_cloud_credentials", s3).reply, R"({"error":0})");
  S3Credentials stored = FindS3Credentials("api-bucket");
  EXPECT_EQ(stored.access_id, "AKIAEXAMPLE");
  EXPECT_EQ(stored.access_secret, "s3-secret-value");
  EXPECT_EQ(stored.region, "us-east-2");
  EXPECT_EQ(stored.endpoint, GetDefaultCloudEndpoints().s3);
  EXPECT_EQ(stored.proto, "https");
  // Present, even empty, they replace the defaults.
  SystemParams s3_local = s3;
  s3_local.emplace_back("endpoint", "");
  s3_local.emplace_back("proto", "http");
  EXPECT_EQ(Call("set_cloud_credentials", s3_local).reply, R"({"error":0})");
  stored = FindS3Credentials("api-bucket");
  EXPECT_EQ(stored.endpoint, "");
  EXPECT_EQ(stored.proto, "http");

  const SystemParams azure = {{"account", "apiacct"}, {"key", "YXp1cmUta2V5"}, {"container", "box"}};
  for (const char* provider : {"azure", "af"}) {
    SystemParams params = azure;
    params.emplace_back("provider", provider);
    EXPECT_EQ(Call("set_cloud_credentials", params).reply, R"({"error":0})") << provider;
    params[2].second = "";
    EXPECT_EQ(Call("set_cloud_credentials", params).code, 2) << provider;
  }
  EXPECT_EQ(FindAzureBlobCredentials("apiacct", "box").key, "YXp1cmUta2V5");
  EXPECT_EQ(FindAzureBlobCredentials("apiacct", "box").endpoint, GetDefaultCloudEndpoints().azure_blob);
  EXPECT_EQ(FindAzureFilesCredentials("apiacct", "box").endpoint, GetDefaultCloudEndpoints().azure_files);

  EXPECT_EQ(
      Call("set_cloud_credentials",
           {{"provider", "gs"}, {"key", "GOOG1"}, {"secret", "gs-secret-value"}, {"bucket", "api-bucket"}})
          .code,
      2);
  EXPECT_EQ(Call("set_cloud_credentials", {{"provider", "gs"},
                                           {"key", "GOOG1"},
                                           {"secret", "gs-secret-value"},
                                           {"bucket", "api-bucket"},
                                           {"project", "p1"}})
                .reply,
            R"({"error":0})");
  const GSCredentials gs = FindGSCredentials("api-bucket");
  EXPECT_EQ(gs.access_secret, "gs-secret-value");
  EXPECT_EQ(gs.project, "p1");
  EXPECT_EQ(gs.endpoint, GetDefaultCloudEndpoints().gs);

  // The requests were logged, their secrets masked.
  EXPECT_TRUE(log.Contains("APIv1: [set_cloud_credentials] <- "));
  for (const char* secret : {"s3-secret-value", "YXp1cmUta2V5", "gs-secret-value"})
    EXPECT_FALSE(log.Contains(secret)) << secret;
}

}  // namespace
}  // namespace zuza
