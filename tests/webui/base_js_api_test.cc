// The action table and the shared actions, run in-process as the web UI's
// action message runs them: the lookup, the status key, the shutting-down
// state, a proxy, and the actions that read the manager (one that was never
// started: the core is still loading, only the test changes it).

#include "webui/base_js_api.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/log.h"
#include "codec/benc_dict.h"
#include "codec/benc_list.h"
#include "history/vavo_log_controller.h"
#include "manager/speed_scheduler.h"
#include "manager/vavo_manager.h"
#include "netconfig/network_lock.h"
#include "netconfig/webui_config_switches.h"
#include "netconfig/webui_settings.h"
#include "platform/clock_cache.h"
#include "settings/global_settings_test.h"
#include "settings/settings_values.h"
#include "support/capture_log.h"
#include "support/fake_clock.h"
#include "support/scoped_log_mask.h"
#include "webui/js_api_test_util.h"

namespace zuza {

namespace {

std::vector<int64_t> Ints(const BencodedList* list) {
  std::vector<int64_t> out;
  if (!list) return out;
  for (size_t i = 0; i < list->Size(); ++i) out.push_back(list->GetInt64(i));
  return out;
}

class BaseJSApiTest : public GlobalSettingsTest {
 protected:
  std::shared_ptr<BaseJSApi> api_ = std::make_shared<BaseJSApi>();
};

TEST_F(BaseJSApiTest, ParametersAreCheckedAndOnlyExactNamesRun) {
  struct Case {
    const char* action;
    ActionParams params;
    unsigned code;
    const char* error;  // "" for none
  };
  const Case cases[] = {
      {"GetStatuses", {}, 400, "Unknown action"},
      {"", {}, 400, "Unknown action"},
      {"version ", {}, 400, "Unknown action"},
      {"sleep", {}, 500, "'time' parameter is required"},
      {"sleep", {{"time", "soon"}}, 500, "'time' parameter value is invalid"},
      // It blocks the core thread under the core lock: bounded.
      {"sleep", {{"time", "10001"}}, 500, "'time' parameter value is invalid"},
      {"sleep", {{"time", "0"}}, 200, ""},
      {"log", {}, 500, "'value' parameter is required"},
      {"setdebugmode", {}, 500, "'value' parameter is required"},
      {"setpause", {}, 500, "'value' parameter is required"},
      {"setlocalstorage", {{"value", ""}}, 500, "'value' parameter is required"},
      {"history", {{"order", "2"}}, 500, "'order' value is invalid"},
      {"history", {{"order", "one"}}, 500, "'order' value is invalid"},
      {"history", {{"start", "abc"}}, 500, "'start' value is invalid"},
      {"history", {{"startid", "-3x"}}, 500, "'startid' value is invalid"},
      {"history", {{"length", "0x"}}, 500, "'length' value is invalid"},
  };
  for (const Case& c : cases) {
    const ActionReply reply = RunAction(*api_, c.action, c.params);
    SCOPED_TRACE(std::string(c.action) + " " + reply.result.ToJson());
    EXPECT_EQ(reply.code, c.code);
    EXPECT_EQ(reply.Error(), c.error);
    if (c.code == 400) {
      EXPECT_FALSE(reply.HasStatus()) << "an unknown name has no status";
    } else {
      EXPECT_EQ(reply.Status(), c.code);
    }
  }
}

TEST_F(BaseJSApiTest, ProgramFactsAnswerWhileShuttingDownAndCoreStateDoesNot) {
  api_->Shutdown();
  for (const char* action : {"getstatuses", "pause", "getscheduler", "getdriveinfo", "history", "getsyncfolders"}) {
    const ActionReply reply = RunAction(*api_, action);
    EXPECT_EQ(reply.code, 500u) << action;
    EXPECT_EQ(reply.Error(), "Zuza is shutting down") << action;
    EXPECT_EQ(reply.Status(), 500) << action;
  }
  const ActionReply version = RunAction(*api_, "version");
  EXPECT_EQ(version.code, 200u);
  EXPECT_EQ(version.result.GetString("value"), "3.1.2 (1076)");
  EXPECT_EQ(version.Status(), 200);
  EXPECT_EQ(RunAction(*api_, "ostype").result.GetString("value"), "linux");
  EXPECT_EQ(RunAction(*api_, "log", {{"value", "still here"}}).code, 200u);
  EXPECT_EQ(RunAction(*api_, "GetStatuses").code, 400u);
}

TEST_F(BaseJSApiTest, BrowserConveniencesKeepTheirValues) {
  ScopedLogMask mask(0x200);
  CaptureLog log;
  EXPECT_EQ(RunAction(*api_, "log", {{"value", "clicked pause"}}).code, 200u);
  EXPECT_TRUE(log.Contains("JS: clicked pause"));

  EXPECT_EQ(RunAction(*api_, "setlocalstorage", {{"value", "{\"tab\":2}"}}).code, 200u);
  EXPECT_EQ(RunAction(*api_, "setlocalstorage", {{"value", ""}}).code, 500u);
  EXPECT_EQ(RunAction(*api_, "localstorage").result.GetString("value"), "{\"tab\":2}") << "a refused value changes nothing";

  for (const auto& [text, expected] : {std::pair{"TRUE", true}, std::pair{"0", false}, std::pair{"7", true},
                                       std::pair{"no", false}}) {
    EXPECT_EQ(RunAction(*api_, "setdebugmode", {{"value", text}}).code, 200u);
    EXPECT_EQ(RunAction(*api_, "debugmode").result.GetBool("value"), expected) << text;
  }
  SetWebuiDebugMode(false);
}

TEST_F(BaseJSApiTest, DeviceAndProgramFactsHaveTheirKeys) {
  g_main_settings.campaign_code = 12;
  SetWebUIContext("{\"tab\":\"folders\"}");
  struct Case {
    const char* action;
    std::vector<const char*> keys;  // under "value"
  };
  const Case cases[] = {
      {"getsysteminfo", {"os", "language", "username", "hostname", "vendor", "is_server", "cc"}},
      {"getappinfo", {"placeholders_enabled", "install", "branding"}},
  };
  for (const Case& c : cases) {
    const ActionReply reply = RunAction(*api_, c.action);
    ASSERT_EQ(reply.code, 200u) << c.action;
    ASSERT_NE(reply.Value(), nullptr) << c.action;
    for (const char* key : c.keys) EXPECT_NE(reply.Value()->Find(key), nullptr) << c.action << " " << key;
  }
  const ActionReply info = RunAction(*api_, "getsysteminfo");
  EXPECT_EQ(info.Value()->GetString("os"), "linux");
  EXPECT_EQ(info.Value()->GetInt64("cc"), 12);
  EXPECT_EQ(RunAction(*api_, "getwebuicontext").result.GetString("context"), "{\"tab\":\"folders\"}");
  SetWebUIContext("");
}

class RecordingProxy : public BaseJSApiProxy {
 public:
  explicit RecordingProxy(bool forwarding) : forwarding_(forwarding) {}
  bool IsForwarding() const override { return forwarding_; }
  unsigned ProcessAction(std::string_view action, const BencodedDict&, BencodedDict& result,
                         VavoApiActionSource) override {
    actions.emplace_back(action);
    result.SetTextCStr("value", "from the proxy");
    return 299;
  }
  void SetCallback(Callback callback) override { this->callback = std::move(callback); }

  std::vector<std::string> actions;
  Callback callback;

 private:
  const bool forwarding_;
};

TEST_F(BaseJSApiTest, AForwardingProxyTakesEveryNameAndACallbackOutlivesNoRegistry) {
  auto forwarding = std::make_shared<RecordingProxy>(true);
  api_->SetProxy(forwarding);
  const ActionReply unknown = RunAction(*api_, "nosuchaction");
  EXPECT_EQ(unknown.code, 299u);
  EXPECT_EQ(unknown.Status(), 299);
  EXPECT_EQ(RunAction(*api_, "version").result.GetString("value"), "from the proxy");
  EXPECT_EQ(forwarding->actions, (std::vector<std::string>{"nosuchaction", "version"}));
  api_->SetProxy(nullptr);
  EXPECT_EQ(RunAction(*api_, "version").result.GetString("value"), "3.1.2 (1076)");

  auto delegate = std::make_shared<RecordingProxy>(false);
  api_->SetProxy(delegate);
  ASSERT_TRUE(delegate->callback);
  BencodedDict params;
  BencodedDict result;
  EXPECT_EQ(delegate->callback("version", params, result, VavoApiActionSource::kScriptBridge), 200u);
  EXPECT_EQ(result.GetString("value"), "3.1.2 (1076)");
  EXPECT_TRUE(delegate->actions.empty()) << "a delegate that does not forward is not asked";

  // Installing over an installed proxy is reported, and the new one taken.
  {
    CaptureLog log;
    auto other = std::make_shared<RecordingProxy>(true);
    api_->SetProxy(other);
    EXPECT_TRUE(log.Contains("assert failed webui/base_js_api.cc"));
    EXPECT_EQ(RunAction(*api_, "version").result.GetString("value"), "from the proxy");
    api_->SetProxy(nullptr);
  }

  api_.reset();
  BencodedDict late;
  EXPECT_EQ(delegate->callback("version", params, late, VavoApiActionSource::kScriptBridge), 500u);
  EXPECT_EQ(late.GetString("error"), "API is not available");
}

// The actions that read the manager, on one that was never started.
class BaseActionsOnManagerTest : public BaseJSApiTest {
 protected:
  void SetUp() override {
    BaseJSApiTest::SetUp();
    CreateVavoManager();
    manager_ = GetVavoManager();
  }
  void TearDown() override { DestroyVavoManager(); }

  FakeClock clock_;
  VavoManager* manager_ = nullptr;
};

TEST_F(BaseActionsOnManagerTest, StatusesWhileLoadingShowProgressAndNoSpeed) {
  const ActionReply reply = RunAction(*api_, "getstatuses");
  ASSERT_EQ(reply.code, 200u);
  const BencodedDict* value = reply.Value();
  ASSERT_NE(value, nullptr);
  EXPECT_TRUE(value->GetBool("loading"));
  const BencodedDict* progress = value->GetDictConst("progress");
  ASSERT_NE(progress, nullptr);
  for (const char* key : {"total", "loaded", "entries_total", "entries_loaded", "entries_current", "avg_speed"})
    EXPECT_NE(progress->Find(key), nullptr) << key;
  EXPECT_EQ(value->Find("speed"), nullptr);
  EXPECT_NE(value->Find("cpu"), nullptr);
}

TEST_F(BaseActionsOnManagerTest, TheUsersPauseIsListedAmongTheSources) {
  EXPECT_EQ(Ints(RunAction(*api_, "pause").Value()->GetListConst("sources")), std::vector<int64_t>{});
  EXPECT_EQ(RunAction(*api_, "setpause", {{"value", "true"}}).code, 200u);
  const ActionReply paused = RunAction(*api_, "pause");
  EXPECT_EQ(Ints(paused.Value()->GetListConst("sources")), std::vector<int64_t>{1});
  EXPECT_TRUE(paused.Value()->GetBool("allowed"));
  EXPECT_EQ(RunAction(*api_, "setpause", {{"value", "false"}}).code, 200u);
  EXPECT_EQ(Ints(RunAction(*api_, "pause").Value()->GetListConst("sources")), std::vector<int64_t>{});
}

TEST_F(BaseActionsOnManagerTest, HistoryFiltersOrdersAndCountsEvents) {
  // Seven events, one a second from 1700000001.
  for (int i = 1; i <= 7; ++i) {
    CachedWallClockSeconds = 1700000000 + i;
    manager_->GetHistory().Record("event " + std::to_string(i), 0, nullptr, nullptr);
  }
  auto messages = [&](ActionParams params) {
    const ActionReply reply = RunAction(*api_, "history", params);
    EXPECT_EQ(reply.code, 200u) << reply.result.ToJson();
    std::vector<std::string> out;
    if (const BencodedList* list = reply.result.GetListConst("value")) {
      for (size_t i = 0; i < list->Size(); ++i) out.push_back(list->GetDictConst(i)->GetString("msg"));
    }
    return out;
  };
  using Texts = std::vector<std::string>;
  EXPECT_EQ(messages({}), (Texts{"event 7", "event 6", "event 5", "event 4", "event 3", "event 2", "event 1"}));
  EXPECT_EQ(messages({{"start", "0"}}).size(), 7u);
  EXPECT_EQ(messages({{"order", "1"}, {"length", "2"}}), (Texts{"event 1", "event 2"}));
  EXPECT_EQ(messages({{"length", "5"}}).size(), 5u);
  EXPECT_EQ(messages({{"length", "-4"}}), (Texts{"event 7"})) << "a negative length stops after one";
  // A leading positive number counts even with text behind it.
  EXPECT_EQ(messages({{"start", "1700000006abc"}}), (Texts{"event 7", "event 6"}));
  EXPECT_EQ(messages({{"start", "-5"}}).size(), 7u) << "a whole negative number is taken";
}

TEST_F(BaseActionsOnManagerTest, ShutdownAsksTheManagerToQuitUnlessAlreadyShuttingDown) {
  CaptureLog log;
  EXPECT_EQ(RunAction(*api_, "shutdown").code, 200u);
  EXPECT_TRUE(log.Contains("Quit reason: "));

  log.Clear();
  api_->Shutdown();
  const ActionReply refused = RunAction(*api_, "shutdown", {{"force", "true"}});
  EXPECT_EQ(refused.Error(), "Zuza is shutting down");
  EXPECT_FALSE(log.Contains("Quit reason: "));
  EXPECT_EQ(RunAction(*api_, "shutdown", {{"force", "false"}}).code, 200u) << "a forced quit is not refused";
  EXPECT_TRUE(log.Contains("Quit reason: "));
}

TEST_F(BaseActionsOnManagerTest, SettingsReportTheRatesPortAndWebuiAddress) {
  g_main_settings.max_dl_rate = 70;
  g_main_settings.max_ul_rate = 0;
  g_main_settings.bind_port = 4455;
  struct Case {
    const char* listen;
    bool localhost;
    int64_t port;
  };
  const Case cases[] = {{"127.0.0.1:8890", true, 8890}, {"0.0.0.0:8888", false, 8888}, {"", false, 0}};
  for (const Case& c : cases) {
    {
      NetworkLockGuard lock;
      g_webui_settings.listen.Set(std::string(c.listen));
    }
    const ActionReply reply = RunAction(*api_, "settings");
    ASSERT_EQ(reply.code, 200u);
    const BencodedDict& value = *reply.Value();
    EXPECT_EQ(value.GetBool("webui_localhost"), c.localhost) << c.listen;
    EXPECT_EQ(value.GetInt64("webui_port"), c.port) << c.listen;
    EXPECT_EQ(value.GetInt64("dlrate"), 70);
    EXPECT_EQ(value.GetInt64("ulrate"), 0);
    EXPECT_EQ(value.GetInt64("listeningport"), 4455);
    EXPECT_FALSE(value.GetBool("webui_config")) << "no configuration file was applied";
    EXPECT_EQ(value.GetInt64("defaultsynclevel"), -1);
  }
  NetworkLockGuard lock;
  g_webui_settings.listen.Set(std::nullopt);
}

TEST_F(BaseActionsOnManagerTest, TheSchedulerListsMergedRules) {
  BencodedList rules;
  BencodedDict* rule = rules.AddDict();
  rule->SetInt64("day", 0);
  rule->SetInt64("start", 9);
  rule->SetInt64("end", 17);
  rule->SetInt64("down_limit", 100);
  rule->SetInt64("up_limit", 50);
  manager_->GetSpeedScheduler().SetRules(rules);
  const ActionReply reply = RunAction(*api_, "getscheduler");
  ASSERT_EQ(reply.code, 200u);
  EXPECT_TRUE(reply.result.GetBool("enabled"));
  const BencodedList* listed = reply.Value()->GetListConst("rules");
  ASSERT_NE(listed, nullptr);
  ASSERT_EQ(listed->Size(), 1u);
  EXPECT_EQ(listed->GetDictConst(0)->GetInt64("end"), 17);
}

}  // namespace

}  // namespace zuza
