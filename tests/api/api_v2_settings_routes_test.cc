// The version 2 settings routes called directly on a started manager: the
// client settings with their checks and the order they are read in, the
// folders storage path that changes nothing when refused, the proxy with its
// hidden password, and the advanced settings: both kinds listed, the name
// filter, typed changes that stay while a refused transaction changes no
// descriptor setting, and the reply to a request that names none.

#include "api/api_v2_settings_routes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>

#include "api/api_v2_handler_fixture.h"
#include "base/diagnostic_flags.h"
#include "codec/benc_dict.h"
#include "codec/benc_entity.h"
#include "codec/benc_list.h"
#include "core/run_context.h"
#include "manager/speed_scheduler.h"
#include "manager/vavo_manager.h"
#include "mydevices/master_folder_controller.h"
#include "netconfig/network_lock.h"
#include "settings/setting_ids.h"
#include "settings/setting_ops.h"
#include "settings/settings_values.h"
#include "settings/transfer_settings.h"

namespace zuza {
namespace {

using api_test::ApiV2HandlerTest;
using api_test::JsonBool;
using api_test::JsonInt;
using api_test::JsonText;
using api_test::Params;
using api_test::V2Answer;

constexpr char kSettingsPath[] = "/api/v2/client/settings";
constexpr char kProxyPath[] = "/api/v2/client/settings/proxy";
constexpr char kAdvancedPath[] = "/api/v2/client/settings/advanced";
// The advanced settings of each kind.
constexpr size_t kAdvancedDescriptorSettings = 26;
constexpr size_t kAdvancedTypedSettings = 38;

class ApiV2SettingsRoutesTest : public ApiV2HandlerTest {
 protected:
  void SetUp() override {
    ApiV2HandlerTest::SetUp();
    if (IsSkipped()) return;
    // Checked and made when given: inside the test's folder.
    g_main_settings.folders_storage_path.Set(dir_.MakeDirs("folders"));
  }
  void TearDown() override {
    DebugModeFlag.store(false);
    {
      NetworkLockGuard lock;
      g_proxy_settings.password.Set(std::string());
      g_proxy_settings.username.Set(std::string());
      g_proxy_settings.proxy.Set(std::string());
    }
    ApiV2HandlerTest::TearDown();
  }

  // Every parameter a PUT of the client settings needs, each valid.
  static BencodedDict AllClientSettings() {
    return Params({{"devicename", JsonText("desk")},
                   {"listeningport", JsonInt(0)},
                   {"dlrate", JsonInt(0)},
                   {"ulrate", JsonInt(0)},
                   {"portmapping", JsonBool(false)},
                   {"check_update", JsonBool(false)},
                   {"display_new_version", JsonBool(true)},
                   {"show_notifications", JsonBool(true)},
                   {"show_copy_key", JsonBool(false)},
                   {"debug_logging", JsonBool(false)},
                   {"foldersstoragepath",
                    JsonText(GetVavoManager()->GetMasterFolderController().GetFoldersStoragePath())},
                   {"debugmode", JsonBool(false)}});
  }

  static BencodedDict AllProxySettings() {
    return Params({{"type", JsonInt(2)},
                   {"addr", JsonText("proxy.example")},
                   {"port", JsonInt(1080)},
                   {"need_auth", JsonBool(true)},
                   {"username", JsonText("someone")},
                   {"password", JsonText("hunter2")},
                   {"proxy_resolve_hostnames", JsonBool(true)}});
  }

  static std::string ProxyPassword() {
    NetworkLockGuard lock;
    return g_proxy_settings.password.Get().value_or("");
  }

  TransferSettings& Store() const { return *manager_->GetRunContext()->settings(); }
};

TEST_F(ApiV2SettingsRoutesTest, TheClientSettingsAreReadFromTheirSettings) {
  g_main_settings.actual_bind_port.store(4321);
  g_main_settings.max_ul_rate.store(50);
  const V2Answer answer = Call(&getClientSettings, "GET", kSettingsPath);
  EXPECT_EQ(answer.status, 200);
  const BencodedDict& data = answer.Data();
  EXPECT_EQ(data.Size(), 14u) << answer.body;
  EXPECT_EQ(data.GetInt64("listeningport"), 4321);
  EXPECT_EQ(data.GetInt64("ulrate"), 50);
  EXPECT_FALSE(data.GetBool("autostart", true));
  EXPECT_EQ(data.GetString("defaultfolderpath"), "/");
  EXPECT_EQ(data.GetString("foldersstoragepath"),
            manager_->GetMasterFolderController().GetFoldersStoragePath());
  EXPECT_EQ(data.GetString("devicename"), manager_->GetDeviceName());
}

TEST_F(ApiV2SettingsRoutesTest, TheListeningPortIsZeroOrAboveTheReservedRange) {
  struct Case {
    BencEntity port;
    int32_t stored;  // -1: refused
  };
  const Case cases[] = {{JsonInt(1024), -1},       {JsonInt(0), 0},      {JsonInt(1025), 1025},
                        {JsonText("0x401"), 1025}, {JsonInt(65536), -1}, {JsonText("1025x"), -1}};
  for (const Case& c : cases) {
    g_main_settings.bind_port.store(7777);
    BencodedDict params = AllClientSettings();
    params.Remove("listeningport");
    params.Insert("listeningport", BencEntity(c.port));
    const V2Answer answer = Call(&updateClientSettings, "PUT", kSettingsPath, std::move(params));
    if (c.stored < 0) {
      EXPECT_EQ(answer.status, 400) << c.port.ToJson();
      EXPECT_EQ(answer.Message(), "invalid value submitted for 'listeningport' parameter");
      EXPECT_EQ(g_main_settings.bind_port.load(), 7777);
    } else {
      EXPECT_EQ(answer.status, 200) << c.port.ToJson() << answer.body;
      EXPECT_EQ(g_main_settings.bind_port.load(), c.stored);
    }
  }
}

TEST_F(ApiV2SettingsRoutesTest, ARateOfZeroIsUnlimitedAndANegativeOneIsRefused) {
  SpeedScheduler& scheduler = manager_->GetSpeedScheduler();
  struct Case {
    BencEntity rate;
    int32_t stored;  // -1: refused
  };
  const Case cases[] = {{JsonInt(0), 0},         {JsonText("0x10"), 16}, {JsonText("010"), 8},
                        {JsonText("12abc"), -1}, {JsonInt(-1), -1},      {JsonInt(4294967296), -1},
                        {JsonBool(true), -1}};
  for (const Case& c : cases) {
    g_main_settings.max_dl_rate.store(99);
    const V2Answer answer = Call(&updateClientSettings, "PATCH", kSettingsPath, Params({{"dlrate", c.rate}}));
    if (c.stored < 0) {
      EXPECT_EQ(answer.Message(), "invalid value submitted for 'dlrate' parameter") << c.rate.ToJson();
      EXPECT_EQ(g_main_settings.max_dl_rate.load(), 99);
      continue;
    }
    EXPECT_EQ(answer.status, 200) << c.rate.ToJson() << answer.body;
    EXPECT_EQ(g_main_settings.max_dl_rate.load(), c.stored);
    EXPECT_EQ(answer.Data().GetInt64("dlrate", -1), c.stored);
    EXPECT_EQ(scheduler.GetGlobalDownloadLimit(), c.stored == 0 ? -1 : c.stored);
  }
}

TEST_F(ApiV2SettingsRoutesTest, APatchChangesWhatItNamesAndAutostartIsIgnored) {
  const V2Answer before = Call(&getClientSettings, "GET", kSettingsPath);
  const V2Answer ignored =
      Call(&updateClientSettings, "PATCH", kSettingsPath, Params({{"autostart", JsonBool(true)}}));
  EXPECT_EQ(ignored.status, 200);
  EXPECT_EQ(ignored.Data().ToJson(), before.Data().ToJson());
  const V2Answer put =
      Call(&updateClientSettings, "PUT", kSettingsPath, Params({{"autostart", JsonBool(true)}}));
  EXPECT_EQ(put.Message(), "command requires 'devicename' parameter");

  const V2Answer changed = Call(&updateClientSettings, "PATCH", kSettingsPath,
                                Params({{"devicename", JsonText("studio")},
                                        {"portmapping", JsonText("false")},
                                        {"show_copy_key", JsonInt(1)},
                                        {"check_update", JsonBool(false)},
                                        {"debugmode", JsonText("TRUE")}}));
  EXPECT_EQ(changed.status, 200) << changed.body;
  EXPECT_EQ(manager_->GetDeviceName(), "studio");
  EXPECT_EQ(g_main_settings.upnp.load(), 0);
  EXPECT_EQ(g_main_settings.show_copy_key.load(), 1);
  EXPECT_EQ(g_main_settings.check_update.load(), 0);
  EXPECT_TRUE(DebugModeFlag.load());
  const BencodedDict& data = changed.Data();
  EXPECT_EQ(data.GetString("devicename"), "studio");
  EXPECT_FALSE(data.GetBool("portmapping", true));
  EXPECT_TRUE(data.GetBool("show_copy_key"));
  EXPECT_TRUE(data.GetBool("debugmode"));
}

TEST_F(ApiV2SettingsRoutesTest, TheFirstParameterInReadingOrderThatFailsIsNamed) {
  // "debugmode" sorts first but is read last.
  const V2Answer answer = Call(
      &updateClientSettings, "PATCH", kSettingsPath,
      Params({{"debugmode", JsonText("yes")}, {"ulrate", JsonInt(-5)}, {"devicename", JsonText("kept?")}}));
  EXPECT_EQ(answer.status, 400);
  EXPECT_EQ(answer.Message(), "invalid value submitted for 'ulrate' parameter");
  EXPECT_NE(manager_->GetDeviceName(), "kept?");
  EXPECT_EQ(
      Call(&updateClientSettings, "PATCH", kSettingsPath, Params({{"devicename", JsonInt(5)}})).Message(),
      "invalid value submitted for 'devicename' parameter");
}

TEST_F(ApiV2SettingsRoutesTest, ARefusedFoldersStoragePathChangesNothingAtAll) {
  const std::string root = dir_.MakeDirs("root");
  ASSERT_TRUE(manager_->SetDirectoryRoot(root));
  manager_->SetDirectoryRootPolicy(DirectoryRootPolicy::kBelowRoot);
  const std::string before = manager_->GetMasterFolderController().GetFoldersStoragePath();

  const V2Answer refused = Call(
      &updateClientSettings, "PATCH", kSettingsPath,
      Params({{"foldersstoragepath", JsonText(dir_.Path("elsewhere"))}, {"devicename", JsonText("moved")}}));
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.Error(), 108);
  EXPECT_NE(manager_->GetDeviceName(), "moved");
  EXPECT_EQ(manager_->GetMasterFolderController().GetFoldersStoragePath(), before);

  const std::string inside = dir_.MakeDirs("root/folders");
  const V2Answer taken =
      Call(&updateClientSettings, "PATCH", kSettingsPath, Params({{"foldersstoragepath", JsonText(inside)}}));
  EXPECT_EQ(taken.status, 200) << taken.body;
  EXPECT_EQ(taken.Data().GetString("foldersstoragepath"), inside);
  EXPECT_EQ(manager_->GetMasterFolderController().GetFoldersStoragePath(), inside);
}

TEST_F(ApiV2SettingsRoutesTest, TheProxyPasswordIsNeverShownAndItsMaskKeepsIt) {
  const V2Answer put = Call(&updateClientSettingsProxy, "PUT", kProxyPath, AllProxySettings());
  EXPECT_EQ(put.status, 200) << put.body;
  EXPECT_EQ(put.Data().ToJson(),
            R"({"addr":"proxy.example","need_auth":true,"password":"***","port":1080,)"
            R"("proxy_resolve_hostnames":true,"type":2,"typename":"socks5","username":"someone"})");
  EXPECT_EQ(ProxyPassword(), "hunter2");
  EXPECT_EQ(put.body.find("hunter2"), std::string::npos);
  EXPECT_EQ(Call(&getClientSettingsProxy, "GET", kProxyPath).Data().ToJson(), put.Data().ToJson());

  BencodedDict masked = AllProxySettings();
  masked.Remove("password");
  masked.Insert("password", JsonText("***"));
  EXPECT_EQ(Call(&updateClientSettingsProxy, "PUT", kProxyPath, std::move(masked)).status, 200);
  EXPECT_EQ(ProxyPassword(), "hunter2");
  const V2Answer cleared =
      Call(&updateClientSettingsProxy, "PATCH", kProxyPath, Params({{"password", JsonText("")}}));
  EXPECT_EQ(cleared.Data().GetString("password"), "");
  EXPECT_EQ(ProxyPassword(), "");
}

TEST_F(ApiV2SettingsRoutesTest, TheProxyTypeAndPortAreChecked) {
  for (const auto& [key, value] : {std::pair{"port", JsonInt(0)}, std::pair{"port", JsonInt(65536)},
                                   std::pair{"type", JsonInt(5)}, std::pair{"type", JsonInt(-1)}}) {
    BencodedDict params = AllProxySettings();
    params.Remove(key);
    params.Insert(key, BencEntity(value));
    const V2Answer answer = Call(&updateClientSettingsProxy, "PUT", kProxyPath, std::move(params));
    EXPECT_EQ(answer.status, 400) << key << value.ToJson();
    EXPECT_EQ(answer.Message(), std::string("invalid value submitted for '") + key + "' parameter");
    EXPECT_EQ(ProxyPassword(), "");
  }
  EXPECT_EQ(Call(&updateClientSettingsProxy, "PUT", kProxyPath, Params({{"port", JsonInt(80)}})).Message(),
            "command requires 'type' parameter");
  EXPECT_EQ(Call(&updateClientSettingsProxy, "PATCH", kProxyPath, Params({{"type", JsonInt(9)}})).Error(), 8);
}

TEST_F(ApiV2SettingsRoutesTest, TheAdvancedListingHoldsBothKindsAndFiltersTheDescriptorOnes) {
  const V2Answer all = Call(&getClientSettingsAdvanced, "GET", kAdvancedPath);
  EXPECT_EQ(all.status, 200);
  EXPECT_EQ(all.Data().Size(), kAdvancedDescriptorSettings + kAdvancedTypedSettings);
  // Numbers as text, booleans as booleans.
  EXPECT_EQ(all.Data().GetDictConst("log_size")->ToJson(), R"({"default_value":"100","value":"100"})");
  EXPECT_EQ(all.Data().GetDictConst("profiler_enabled")->ToJson(),
            R"({"default_value":false,"value":false})");
  EXPECT_EQ(all.Data().GetDictConst("recheck_locked_files_interval")->ToJson(),
            R"({"default_value":"600","value":"600"})");
  EXPECT_EQ(all.Data().GetDictConst("tunnel_protocols")->GetString("value"), "utp;utp2;tcp;relay;inproc");

  const V2Answer one = Call(&getClientSettingsAdvanced, "GET", "/api/v2/client/settings/advanced/log_size",
                            Params({{"#pname", JsonText("log_size")}}));
  EXPECT_EQ(one.Data().Size(), 1 + kAdvancedTypedSettings);
  EXPECT_NE(one.Data().Find("log_size"), nullptr);
  EXPECT_EQ(one.Data().Find("log_ttl"), nullptr);
  const V2Answer none = Call(&getClientSettingsAdvanced, "GET", "/api/v2/client/settings/advanced/x",
                             Params({{"#pname", JsonText("no_such_setting")}}));
  EXPECT_EQ(none.Data().Size(), kAdvancedTypedSettings);
  // The listing takes any parameter.
  EXPECT_EQ(Call(&getClientSettingsAdvanced, "GET", kAdvancedPath, Params({{"foo", JsonInt(1)}})).status,
            200);
  EXPECT_EQ(
      Call(&getClientSettingsAdvanced, "GET", kAdvancedPath, Params({{"#pname", JsonInt(1)}})).Message(),
      "invalid value submitted for 'propertyName' parameter");
}

TEST_F(ApiV2SettingsRoutesTest, AnAdvancedPatchAnswersWithTheNewValuesAsNumbers) {
  const V2Answer changed = Call(&updateClientSettingsAdvanced, "PATCH", kAdvancedPath,
                                Params({{"log_size", JsonInt(120)},
                                        {"disk_low_priority", JsonBool(true)},
                                        {"disk_worker_pool_size", JsonText("3")}}));
  EXPECT_EQ(changed.status, 200) << changed.body;
  EXPECT_EQ(changed.Data().ToJson(),
            R"({"disk_low_priority":true,"disk_worker_pool_size":3,"log_size":120})");
  EXPECT_EQ(GetSettingValueText(FindSettingId("log_size")), "120");
  EXPECT_EQ(Store().Get<int32_t>(kDiskWorkerPoolSize), 3);

  // Typed settings alone are saved as well.
  const V2Answer typed = Call(&updateClientSettingsAdvanced, "PATCH", kAdvancedPath,
                              Params({{"tracker_protocols", JsonText("tcp")}}));
  EXPECT_EQ(typed.status, 200);
  EXPECT_EQ(typed.Data().ToJson(), R"({"tracker_protocols":"tcp"})");

  // A read-only one stays and shows what it keeps.
  ASSERT_TRUE(Store().SetByIndex<int32_t>(kDiskWorkerPoolSize, 2, /*read_only=*/true));
  EXPECT_EQ(Call(&updateClientSettingsAdvanced, "PATCH", kAdvancedPath,
                 Params({{"disk_worker_pool_size", JsonInt(5)}}))
                .Data()
                .ToJson(),
            R"({"disk_worker_pool_size":2})");
}

TEST_F(ApiV2SettingsRoutesTest, ARefusedDescriptorChangeKeepsTheTypedOnesMadeBeforeIt) {
  const V2Answer refused = Call(&updateClientSettingsAdvanced, "PATCH", kAdvancedPath,
                                Params({{"tunnel_compress_stream", JsonText("true")},
                                        {"log_size", JsonText("abc")},
                                        {"log_ttl", JsonInt(9)}}));
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.Error(), 8);
  EXPECT_EQ(refused.Message(), R"({"log_size":"domain error","log_ttl":"acceptable"})");
  EXPECT_EQ(refused.Data().ToJson(), R"({"tunnel_compress_stream":true})");
  EXPECT_TRUE(Store().Get<bool>(kTunnelCompressStream));
  EXPECT_EQ(GetSettingValueText(FindSettingId("log_size")), "100");
  EXPECT_EQ(GetSettingValueText(FindSettingId("log_ttl")), "7");

  // A list is no text: nothing changes.
  BencodedDict listed;
  listed.AddList("tunnel_protocols")->AppendString("tcp", 3);
  const V2Answer list = Call(&updateClientSettingsAdvanced, "PATCH", kAdvancedPath, std::move(listed));
  EXPECT_EQ(list.Message(), "invalid value submitted for 'tunnel_protocols' parameter");
  EXPECT_EQ(Store().Get<std::string>(kTunnelProtocols), "utp;utp2;tcp;relay;inproc");
}

TEST_F(ApiV2SettingsRoutesTest, AnAdvancedPatchNamingNoSettingListsTheDescriptorOnes) {
  const V2Answer answer =
      Call(&updateClientSettingsAdvanced, "PATCH", kAdvancedPath, Params({{"no_such_setting", JsonInt(1)}}));
  EXPECT_EQ(answer.status, 400);
  EXPECT_EQ(answer.Error(), 7);
  const std::string message = answer.Message();
  const std::string prefix = "command requires at least one of the following parameters:  'share_file_ttl', ";
  EXPECT_TRUE(message.starts_with(prefix)) << message;
  EXPECT_TRUE(message.ends_with(", 'vavo_trash_ttl'")) << message;
  EXPECT_EQ(static_cast<size_t>(std::count(message.begin(), message.end(), '\'')),
            2 * kAdvancedDescriptorSettings);
  EXPECT_NE(answer.body.find(R"("data":{})"), std::string::npos) << answer.body;
}

}  // namespace
}  // namespace zuza
