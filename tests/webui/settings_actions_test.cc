// The web UI's daemon-wide preferences and its advanced settings page, run
// in-process against a manager, the settings in a temporary storage folder.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "codec/benc_dict.h"
#include "codec/benc_list.h"
#include "logging/zklog.h"
#include "manager/speed_scheduler.h"
#include "manager/vavo_manager.h"
#include "netconfig/network_lock.h"
#include "netconfig/webui_settings.h"
#include "platform/unique_fd.h"
#include "settings/advanced_settings.h"
#include "settings/setting_ids.h"
#include "settings/setting_ops.h"
#include "settings/settings_values.h"
#include "settings/transfer_settings.h"
#include "webui/js_api_manager_fixture.h"
#include "webui/js_api_test_util.h"
#include "webui/vavo_ui_listener_controller.h"

namespace zuza {

namespace {

class SettingsActionsTest : public JsApiManagerTest {
 protected:
  void SetUp() override {
    JsApiManagerTest::SetUp();
    SetListen("127.0.0.1:8888");
    SetProxyPassword("");
  }
  void TearDown() override {
    SetListen("");
    SetProxyPassword("");
    JsApiManagerTest::TearDown();
  }

  static void SetListen(const char* text) {
    NetworkLockGuard lock;
    g_webui_settings.listen.Set(std::string(text));
  }
  static std::string Listen() {
    NetworkLockGuard lock;
    return g_webui_settings.listen.Get().value_or("");
  }
  static void SetProxyPassword(const char* text) {
    NetworkLockGuard lock;
    g_proxy_settings.password.Set(std::string(text));
  }
  static std::string ProxyPassword() {
    NetworkLockGuard lock;
    return g_proxy_settings.password.Get().value_or("");
  }
  SpeedScheduler& Scheduler() { return manager_->GetSpeedScheduler(); }
  TransferSettings& GlobalStore() { return *manager_->GetRunContext()->settings(); }
};

TEST_F(SettingsActionsTest, ARefusedRateStopsTheRestAndKeepsWhatCameBefore) {
  struct Case {
    const char* dlrate;
    const char* error;  // null: accepted
  };
  const Case cases[] = {
      {"-1", nullptr}, {"250", nullptr}, {"0", "'dlrate' value is invalid"}, {"-2", "'dlrate' value is invalid"},
      {"abc", "'dlrate' value is invalid"}, {"", "'dlrate' value is invalid"},
  };
  for (const Case& c : cases) {
    manager_->SetDeviceName("before");
    Scheduler().SetGlobalDownloadLimit(77);
    Scheduler().SetGlobalUploadLimit(88);
    const std::string name = std::string("name ") + c.dlrate;
    const ActionReply reply =
        RunAction(*api_, "setsettings", {{"devicename", name.c_str()}, {"dlrate", c.dlrate}, {"ulrate", "5"}});
    // The device name comes before the rate: it stays changed either way.
    EXPECT_EQ(manager_->GetDeviceName(), name) << c.dlrate;
    if (c.error) {
      EXPECT_EQ(reply.code, 500u) << c.dlrate;
      EXPECT_EQ(reply.Error(), c.error);
      EXPECT_EQ(Scheduler().GetGlobalDownloadLimit(), 77);
      EXPECT_EQ(Scheduler().GetGlobalUploadLimit(), 88) << "ulrate comes after the refusal";
    } else {
      EXPECT_EQ(reply.code, 200u) << c.dlrate << " " << reply.Error();
      EXPECT_EQ(Scheduler().GetGlobalDownloadLimit(), std::stoi(c.dlrate));
      EXPECT_EQ(Scheduler().GetGlobalUploadLimit(), 5);
    }
  }
  EXPECT_EQ(RunAction(*api_, "setsettings", {{"ulrate", "-3"}}).Error(), "'ulrate' value is invalid");
}

TEST_F(SettingsActionsTest, ListeningPortsOutOfRangeAreRefusedWebUiPortsDroppedSilently) {
  struct Case {
    const char* key;
    const char* value;
    unsigned code;
    int32_t bind_port;   // after
    const char* listen;  // after
  };
  g_main_settings.bind_port = 4000;
  const Case cases[] = {
      {"listeningport", "80", 500, 4000, "127.0.0.1:8888"},
      {"listeningport", "70000", 500, 4000, "127.0.0.1:8888"},
      {"listeningport", "x", 500, 4000, "127.0.0.1:8888"},
      {"listeningport", "0", 200, 0, "127.0.0.1:8888"},
      {"listeningport", "2000", 200, 2000, "127.0.0.1:8888"},
      {"webui_port", "65535", 200, 2000, "127.0.0.1:8888"},
      {"webui_port", "0", 200, 2000, "127.0.0.1:8888"},
      {"webui_port", "9000", 200, 2000, "127.0.0.1:9000"},
      {"webui_localhost", "false", 200, 2000, "0.0.0.0:9000"},
      {"webui_localhost", "true", 200, 2000, "127.0.0.1:9000"},
  };
  for (const Case& c : cases) {
    const ActionReply reply = RunAction(*api_, "setsettings", {{c.key, c.value}});
    EXPECT_EQ(reply.code, c.code) << c.key << "=" << c.value;
    if (c.code != 200) {
      EXPECT_EQ(reply.Error(), "'listeningport' value is invalid");
    }
    EXPECT_EQ(g_main_settings.bind_port.load(), c.bind_port) << c.key << "=" << c.value;
    EXPECT_EQ(Listen(), c.listen) << c.key << "=" << c.value;
  }
  // What "settings" reports reads the same values back.
  const ActionReply settings = RunAction(*api_, "settings");
  ASSERT_NE(settings.Value(), nullptr);
  EXPECT_EQ(settings.Value()->GetInt64("listeningport", -1), 2000);
  EXPECT_EQ(settings.Value()->GetInt64("webui_port", -1), 9000);
  EXPECT_TRUE(settings.Value()->GetBool("webui_localhost", false));
}

TEST_F(SettingsActionsTest, FlagsAndTheDefaultSyncLevelAreStoredAndALevelThatIsNoneIsRefused) {
  const ActionReply reply = RunAction(*api_, "setsettings",
                                     {{"portmapping", "false"},
                                      {"silent_update", "true"},
                                      {"display_new_version", "false"},
                                      {"show_notifications", "false"},
                                      {"show_copy_key", "true"}});
  EXPECT_EQ(reply.code, 200u) << reply.Error();
  EXPECT_EQ(g_main_settings.upnp.load(), 0);
  EXPECT_EQ(g_main_settings.silent_auto_updates.load(), 1);
  EXPECT_EQ(g_main_settings.display_new_version.load(), 0);
  EXPECT_EQ(g_main_settings.notify_complete.load(), 0);
  EXPECT_EQ(g_main_settings.show_copy_key.load(), 1);
  // The notifications follow the setting both ways.
  for (const bool on : {true, false}) {
    EXPECT_EQ(RunAction(*api_, "setsettings", {{"show_notifications", on ? "true" : "false"}}).code, 200u);
    EXPECT_EQ(g_main_settings.notify_complete.load(), on ? 1 : 0);
    EXPECT_EQ(GetVavoUIListenerController().AreUserNotificationsEnabled(), on);
  }

  // The default sync level is kept in the settings until a my-devices
  // folder takes it up.
  EXPECT_EQ(RunAction(*api_, "setsettings", {{"defaultsynclevel", "1"}}).code, 200u);
  EXPECT_EQ(g_main_settings.is_aod.load(), 0);
  EXPECT_EQ(g_main_settings.md_auto_add_folders.load(), 1);
  EXPECT_EQ(RunAction(*api_, "settings").Value()->GetInt64("defaultsynclevel", 0), -1);
  // A level that is none is refused: the keys before the refusal stay
  // applied, those after it are not handled.
  const ActionReply refused = RunAction(
      *api_, "setsettings", {{"show_copy_key", "false"}, {"defaultsynclevel", "3"}, {"webui_port", "9100"}});
  EXPECT_EQ(refused.code, 500u);
  EXPECT_EQ(refused.Error(), "'defaultsynclevel' value is invalid");
  EXPECT_EQ(g_main_settings.show_copy_key.load(), 0);
  EXPECT_EQ(Listen(), "127.0.0.1:8888");
}

TEST_F(SettingsActionsTest, TheProxyPasswordNeverReachesTheBrowser) {
  ActionReply reply = RunAction(*api_, "setproxysettings",
                                {{"type", "2"},
                                 {"addr", "proxy.example"},
                                 {"port", "3128"},
                                 {"need_auth", "true"},
                                 {"username", "joe"},
                                 {"password", "s3cret"},
                                 {"proxy_resolve_hostnames", "true"}});
  EXPECT_EQ(reply.code, 200u);
  EXPECT_EQ(ProxyPassword(), "s3cret");

  reply = RunAction(*api_, "proxysettings");
  ASSERT_EQ(reply.code, 200u);
  ASSERT_NE(reply.Value(), nullptr);
  const BencodedDict& value = *reply.Value();
  EXPECT_EQ(value.GetInt64("type", -1), 2);
  EXPECT_EQ(value.GetString("addr"), "proxy.example");
  EXPECT_EQ(value.GetInt64("port", -1), 3128);
  EXPECT_TRUE(value.GetBool("need_auth", false));
  EXPECT_EQ(value.GetString("username"), "joe");
  EXPECT_EQ(value.GetString("password"), "***");
  EXPECT_TRUE(value.GetBool("proxy_resolve_hostnames", false));

  // The placeholder sent back keeps the stored password; numbers out of
  // range are ignored.
  reply = RunAction(*api_, "setproxysettings", {{"password", "***"}, {"type", "5"}, {"port", "0"}});
  EXPECT_EQ(reply.code, 200u);
  EXPECT_EQ(ProxyPassword(), "s3cret");
  EXPECT_EQ(g_proxy_settings.type.load(), 2);
  EXPECT_EQ(g_proxy_settings.port.load(), 3128);

  RunAction(*api_, "setproxysettings", {{"password", ""}});
  EXPECT_EQ(ProxyPassword(), "");
  EXPECT_EQ(RunAction(*api_, "proxysettings").Value()->GetString("password"), "");
}

TEST_F(SettingsActionsTest, IsPortFreeBindsTheNumericAddressOnly) {
  UniqueFd tcp(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  UniqueFd udp(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  ASSERT_TRUE(tcp && udp);
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(tcp.Get(), reinterpret_cast<const sockaddr*>(&any), sizeof any), 0);
  ASSERT_EQ(listen(tcp.Get(), 1), 0);
  ASSERT_EQ(bind(udp.Get(), reinterpret_cast<const sockaddr*>(&any), sizeof any), 0);
  auto port_of = [](const UniqueFd& fd) {
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    EXPECT_EQ(getsockname(fd.Get(), reinterpret_cast<sockaddr*>(&bound), &length), 0);
    return std::to_string(ntohs(bound.sin_port));
  };
  const std::string tcp_port = port_of(tcp);
  const std::string udp_port = port_of(udp);

  struct Case {
    const char* tcp;
    const char* interface;
    std::string port;
    bool free;
  };
  const Case cases[] = {
      {"1", "127.0.0.1", tcp_port, false},   {"0", "127.0.0.1", udp_port, false},
      {"1", "127.0.0.1", "0", true},         {"0", "127.0.0.1", "0", true},
      {"1", "localhost", "0", false},        {"1", "127.0.0.1", "70000", false},
  };
  for (const Case& c : cases) {
    const ActionReply reply =
        RunAction(*api_, "isportfree", {{"tcp", c.tcp}, {"interface", c.interface}, {"port", c.port.c_str()}});
    EXPECT_EQ(reply.code, 200u) << c.interface << ":" << c.port;
    EXPECT_EQ(reply.result.GetBool("value", !c.free), c.free) << c.tcp << " " << c.interface << ":" << c.port;
  }

  struct Refusal {
    ActionParams params;
    const char* error;
  };
  const Refusal refusals[] = {
      {{{"interface", "127.0.0.1"}, {"port", "1"}}, "TCP/UDP is not specified"},
      {{{"tcp", "1"}, {"port", "1"}}, "Interface is not specified"},
      {{{"tcp", "1"}, {"interface", "127.0.0.1"}}, "Port is not specified"},
      {{{"tcp", "1"}, {"interface", "127.0.0.1"}, {"port", "x"}}, "'port' parameter value is invalid"},
  };
  for (const Refusal& refusal : refusals) {
    const ActionReply reply = RunAction(*api_, "isportfree", refusal.params);
    EXPECT_EQ(reply.code, 500u);
    EXPECT_EQ(reply.Error(), refusal.error);
  }
}

TEST_F(SettingsActionsTest, TheSchedulerTakesRulesAndIsSwitchedOff) {
  const char* rules = R"([{"day":0,"start":8,"end":18,"down_limit":100,"up_limit":50}])";
  EXPECT_EQ(RunAction(*api_, "setscheduler", {{"rules", rules}}).code, 200u);
  EXPECT_TRUE(Scheduler().IsEnabled());
  BencodedList stored;
  Scheduler().GetRules(stored);
  EXPECT_EQ(stored.Size(), 1u);

  // Text that is not a rule list leaves the schedule as it is.
  for (const char* text : {"not json", "{\"day\":1}", ""}) {
    EXPECT_EQ(RunAction(*api_, "setscheduler", {{"rules", text}}).code, 200u) << text;
    EXPECT_TRUE(Scheduler().IsEnabled()) << text;
  }

  EXPECT_EQ(RunAction(*api_, "setscheduler", {{"enabled", "false"}, {"rules", rules}}).code, 200u);
  EXPECT_FALSE(Scheduler().IsEnabled());
  EXPECT_EQ(RunAction(*api_, "setscheduler", {{"rules", rules}}).code, 200u);
  EXPECT_TRUE(Scheduler().IsEnabled());
  EXPECT_EQ(RunAction(*api_, "setscheduler").code, 200u);
  EXPECT_FALSE(Scheduler().IsEnabled());
}

TEST_F(SettingsActionsTest, NewVersionUpdateCheckAndLogPath) {
  g_main_settings.display_new_version = 0;
  ActionReply reply = RunAction(*api_, "checknewversion");
  EXPECT_EQ(reply.code, 200u);
  EXPECT_EQ(reply.result.Find("version"), nullptr);
  g_main_settings.display_new_version = 1;
  reply = RunAction(*api_, "checknewversion");
  ASSERT_NE(reply.result.GetDictConst("version"), nullptr);
  EXPECT_EQ(reply.result.GetDictConst("version")->GetInt64("version", -1), 0);

  EXPECT_EQ(RunAction(*api_, "checkforupdate").code, 200u);

  reply = RunAction(*api_, "logpath");
  EXPECT_EQ(reply.code, 200u);
  const std::string name = GetLogFileName().empty() ? "vavo.log" : GetLogFileName();
  EXPECT_EQ(reply.result.GetString("value"), name[0] == '/' ? name : dir_.path() + "/" + name);
}

// The advanced settings page.

const BencodedDict* FindEntry(const BencodedList& list, const std::string& name) {
  for (size_t i = 0; i < list.Size(); ++i) {
    const BencodedDict* entry = list.GetDictConst(i);
    if (entry && entry->GetString("name") == name) return entry;
  }
  return nullptr;
}

TEST_F(SettingsActionsTest, TheAdvancedPageListsGlobalSettingsThenStoreValues) {
  const ActionReply reply = RunAction(*api_, "advancedsettings");
  ASSERT_EQ(reply.code, 200u);
  const BencodedList* list = reply.result.GetListConst("value");
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->Size(), 26u + 38u);
  EXPECT_EQ(list->GetDictConst(0)->GetString("name"), "share_file_ttl");
  EXPECT_EQ(list->GetDictConst(25)->GetString("name"), "vavo_trash_ttl");
  EXPECT_EQ(list->GetDictConst(26)->GetString("name"), "tunnel_compress_stream");
  EXPECT_EQ(list->GetDictConst(63)->GetString("name"), "folder_defaults.transfer_priority");

  const BencodedDict* log_size = FindEntry(*list, "log_size");
  ASSERT_NE(log_size, nullptr);
  EXPECT_EQ(log_size->GetString("type"), "number");
  EXPECT_EQ(log_size->GetString("value"), "100");
  EXPECT_EQ(log_size->GetString("default_value"), "100");
  const BencodedDict* statistics = FindEntry(*list, "send_statistics");
  ASSERT_NE(statistics, nullptr);
  EXPECT_EQ(statistics->GetString("type"), "boolean");
  EXPECT_TRUE(statistics->GetBool("value", false));

  // A store value shows its current value beside the registered default.
  ASSERT_TRUE(GlobalStore().SetByIndex<int32_t>(kNetUdpIpv4Mtu, 1400));
  const ActionReply changed = RunAction(*api_, "advancedsettings");
  const BencodedDict* mtu = FindEntry(*changed.result.GetListConst("value"), "net.udp_ipv4_mtu");
  ASSERT_NE(mtu, nullptr);
  EXPECT_EQ(mtu->GetString("type"), "number");
  EXPECT_EQ(mtu->GetString("value"), "1400");
  EXPECT_EQ(mtu->GetString("default_value"), "1500");
  const BencodedDict* hosts = FindEntry(*changed.result.GetListConst("value"), "folder_defaults.known_hosts");
  ASSERT_NE(hosts, nullptr);
  EXPECT_EQ(hosts->GetString("type"), "string");
}

TEST_F(SettingsActionsTest, SetAdvancedSettingsHandlesTheFirstGlobalNameAndStaysChangeable) {
  EXPECT_EQ(RunAction(*api_, "setadvancedsettings", {{"profiler_enabled", "yes"}}).Error(), "Failed to set property");
  EXPECT_EQ(RunAction(*api_, "setadvancedsettings").Error(), "Failed to set property");
  EXPECT_EQ(RunAction(*api_, "setadvancedsettings", {{"no_such_setting", "1"}}).Error(), "Failed to set property");

  ActionReply reply = RunAction(*api_, "setadvancedsettings", {{"profiler_enabled", "1"}});
  EXPECT_EQ(reply.code, 200u) << reply.Error();
  EXPECT_EQ(Value("profiler_enabled"), "true");
  // A change from the web UI is no configured value: it can change again.
  EXPECT_FALSE(IsSettingReadOnly("profiler_enabled"));
  EXPECT_EQ(RunAction(*api_, "setadvancedsettings", {{"profiler_enabled", "false"}}).code, 200u);
  EXPECT_EQ(Value("profiler_enabled"), "false");

  // Two global names: only the first in table order (log_size comes first).
  ASSERT_LT(FindSettingId("log_size"), FindSettingId("vavo_trash_ttl"));
  const std::string trash_ttl = Value("vavo_trash_ttl");
  reply = RunAction(*api_, "setadvancedsettings", {{"vavo_trash_ttl", "9"}, {"log_size", "120"}});
  EXPECT_EQ(reply.code, 200u);
  EXPECT_EQ(Value("log_size"), "120");
  EXPECT_EQ(Value("vavo_trash_ttl"), trash_ttl);

  // A value the setting refuses is logged, and the request still succeeds.
  reply = RunAction(*api_, "setadvancedsettings", {{"log_size", "abc"}});
  EXPECT_EQ(reply.code, 200u);
  EXPECT_EQ(Value("log_size"), "120");
  EXPECT_TRUE(log_.Contains("AdvancedSettings: Ignored invalid value \"abc\" for \"log_size\""));
}

TEST_F(SettingsActionsTest, AGlobalSettingThatIsNotListedCanStillBeSet) {
  const AdvancedSettings& registry = AdvancedSettings::Instance();
  const std::vector<GlobalSettingId>& listed = registry.readable_ids();
  // An integer setting of the wider list only, and a value it accepts.
  GlobalSettingId hidden = kNoGlobalSettingId;
  std::string changed;
  for (GlobalSettingId id : registry.ids()) {
    if (GetSettingType(id) != kSettingInt32 || std::find(listed.begin(), listed.end(), id) != listed.end()) continue;
    changed = GetSettingValueText(id) == "1" ? "2" : "1";
    if (ValidateSettingText(id, changed.c_str(), false) != 0) continue;
    hidden = id;
    break;
  }
  ASSERT_NE(hidden, kNoGlobalSettingId);
  const char* name = GetSettingEntry(hidden)->name;
  const ActionReply page = RunAction(*api_, "advancedsettings");
  for (size_t i = 0; i < page.result.GetListConst("value")->Size(); ++i)
    EXPECT_NE(page.result.GetListConst("value")->GetDictConst(i)->GetString("name"), name);

  BencodedDict params;
  params.SetTextCStr(name, changed.c_str());
  BencodedDict result;
  EXPECT_EQ(api_->ProcessAction("setadvancedsettings", params, result, VavoApiActionSource::kWebuiMessage), 200u);
  EXPECT_EQ(Value(name), changed) << name;
}

TEST_F(SettingsActionsTest, AnEarlierChangeIsNotAppliedAgainOverANewerOne) {
  ASSERT_EQ(RunAction(*api_, "setadvancedsettings", {{"log_size", "120"}}).code, 200u);
  ASSERT_TRUE(SetSettingFromText(Id("log_size"), "130"));
  ASSERT_EQ(RunAction(*api_, "setadvancedsettings", {{"profiler_enabled", "1"}}).code, 200u);
  EXPECT_EQ(Value("log_size"), "130");

  // Nor are values vavo.conf left queued (and they stay read-only).
  AdvancedSettings::Instance().AddInteger("log_size", 140);
  ASSERT_EQ(RunAction(*api_, "setadvancedsettings", {{"profiler_enabled", "0"}}).code, 200u);
  EXPECT_EQ(Value("log_size"), "130");
}

TEST_F(SettingsActionsTest, StoreValuesAreSetOnTheGlobalSettingsUnlessReadOnly) {
  ActionReply reply = RunAction(*api_, "setadvancedsettings", {{"net.udp_ipv4_mtu", "1400"}, {"lazy_indexing", "false"}});
  EXPECT_EQ(reply.code, 200u) << reply.Error();
  EXPECT_EQ(GlobalStore().Get<int32_t>(kNetUdpIpv4Mtu), 1400);
  EXPECT_FALSE(GlobalStore().Get<bool>(kLazyIndexing));

  // A read-only store value fails the request, although the global setting
  // before it was applied.
  ASSERT_TRUE(GlobalStore().SetByIndex<bool>(kLazyIndexing, true, true));
  reply = RunAction(*api_, "setadvancedsettings", {{"log_size", "150"}, {"lazy_indexing", "false"}});
  EXPECT_EQ(reply.code, 500u);
  EXPECT_EQ(reply.Error(), "Failed to set property");
  EXPECT_EQ(Value("log_size"), "150");
  EXPECT_TRUE(GlobalStore().Get<bool>(kLazyIndexing));
  EXPECT_TRUE(log_.Contains("Settings: \"lazy_indexing\" is RO, has not been changed"));

  // The outcome is the last store value's: a writable one after the
  // read-only one succeeds.
  reply = RunAction(*api_, "setadvancedsettings", {{"lazy_indexing", "false"}, {"net.udp_ipv6_mtu", "1280"}});
  EXPECT_EQ(reply.code, 200u);
  EXPECT_EQ(GlobalStore().Get<int32_t>(kNetUdpIpv6Mtu), 1280);
}

}  // namespace

}  // namespace zuza
