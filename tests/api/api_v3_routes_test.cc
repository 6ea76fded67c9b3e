// The client API as a local script meets it: the token, the pause state and
// the agent tags, through the real connection on a loopback server with the
// version 3 routes registered in front of a made but not started manager.

#include "api/api_v3_routes.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/api_json_body.h"
#include "api/api_server.h"
#include "base/log.h"
#include "codec/benc_dict.h"
#include "core/core_lock.h"
#include "core/core_sequence.h"
#include "core/tag_map.h"
#include "manager/pause_reasons.h"
#include "manager/vavo_manager.h"
#include "netconfig/network_lock.h"
#include "settings/setting_ids.h"
#include "settings/settings_registry.h"
#include "settings/transfer_settings.h"
#include "support/capture_log.h"
#include "support/global_settings_defaults.h"
#include "support/scoped_log_mask.h"
#include "torrent/torrent_session_state.h"

namespace zuza {
namespace {

using api_test::ApiServerTest;
using http_test::InvalidRequestResponse;
using Source = SuspendState::Source;

constexpr char kRefusedToken[] = "REST API: Can't fulfill request without valid token";

std::string V3Request(const std::string& method, const std::string& target, const std::string& body = "",
                      const std::string& host = "127.0.0.1:3840") {
  std::string request = method + " " + target + " HTTP/1.1\r\nHost: " + host + "\r\n";
  if (!body.empty()) {
    request += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  }
  return request + "\r\n" + body;
}

std::string FirstLine(const std::string& response) {
  return response.substr(0, response.find("\r\n"));
}

// A made but not started manager, from before the test server's network
// thread starts until after it has stopped: the manager's end shuts the
// network down, which must not race the server's thread.
class ManagerForTest {
 protected:
  ManagerForTest() {
    ResetGlobalSettingsToDefaults();
    CreateVavoManager();
    manager_ = GetVavoManager();
  }
  ~ManagerForTest() { DestroyVavoManager(); }

  VavoManager* manager_ = nullptr;
};

// The client API switched on in a root store of defaults that stands in for
// the network's settings.
class ApiV3Test : protected ManagerForTest, public ApiServerTest {
 protected:
  ApiV3Test() : store_(std::make_shared<TransferSettings>(nullptr)) {
    RegisterSettings(store_.get());
    store_->SetByIndex<bool>(kClientApiEnabled, true);
    EnsureApiToken();
    NetworkLockGuard lock;
    GetTorrentSessionState().settings_store = store_;
    InitApiV3Routes();
  }
  ~ApiV3Test() override {
    NetworkLockGuard lock;
    DestroyApiV3Routes();
    GetTorrentSessionState().settings_store = nullptr;
  }

  static std::string WithToken(const std::string& path) {
    return path + "?token=" + std::string(GetApiToken());
  }

  // The whole response to a request the gate lets through.
  std::string Served(const std::string& method, const std::string& path, const std::string& body = "") {
    return Ask(V3Request(method, WithToken(path), body), true);
  }
  std::string Client() { return Body(Served("GET", "/api/v3/client")); }
  std::string Tags() { return Body(Served("GET", "/api/v3/tags")); }
  void PatchClient(const std::string& json) {
    EXPECT_EQ(FirstLine(Served("PATCH", "/api/v3/client", json)), "HTTP/1.1 200 OK") << json;
  }

  std::shared_ptr<TransferSettings> store_;
};

TEST_F(ApiV3Test, TheTokenIsTwentySixBase32CharactersAndAlwaysTheSame) {
  const std::string first = Ask(V3Request("GET", "/api/v3/token"), true);
  EXPECT_EQ(FirstLine(first), "HTTP/1.1 200 OK");
  EXPECT_NE(first.find("Content-Type: application/json; charset=utf-8\r\n"), std::string::npos) << first;
  const BencodedDict reply = ParseApiJsonBody(
      std::span(reinterpret_cast<const uint8_t*>(Body(first).data()), Body(first).size()), kApiMethodGet, "");
  const std::string token = reply.GetString("token");
  ASSERT_EQ(token.size(), 26u) << Body(first);
  EXPECT_EQ(token.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ234567"), std::string::npos) << token;
  EXPECT_EQ(Body(first), "{\"token\":\"" + token + "\"}");
  EXPECT_EQ(Body(Ask(V3Request("GET", "/api/v3/token"), true)), Body(first));
  EnsureApiToken();
  EXPECT_EQ(GetApiToken(), token);

  std::string last_changed = token;
  last_changed.back() = last_changed.back() == 'A' ? 'B' : 'A';
  const struct {
    std::string text;
    bool valid;
  } cases[] = {{token, true},        {last_changed, false}, {token.substr(0, 25), false},
               {token + "A", false}, {"", false},           {std::string(token.size(), '\0'), false}};
  for (const auto& c : cases) EXPECT_EQ(CheckApiToken(c.text), c.valid) << c.text;
}

TEST_F(ApiV3Test, EveryPathButTheTokensOwnNeedsTheToken) {
  std::string last_changed(GetApiToken());
  last_changed.back() = last_changed.back() == 'A' ? 'B' : 'A';
  const ScopedLogMask mask(kLogHttpApi);
  CaptureLog log;
  for (const std::string& target :
       {std::string("/api/v3/client"), std::string("/api/v3/client?token="),
        "/api/v3/client?token=" + last_changed, "/api/v3/tags?token=" + last_changed,
        "/api/v3/client?x=" + std::string(GetApiToken()),
        // A repeated token reads as none.
        WithToken("/api/v3/tags") + "&token=" + std::string(GetApiToken())}) {
    SCOPED_TRACE(target);
    log.Clear();
    EXPECT_EQ(Ask(V3Request("GET", target), false), InvalidRequestResponse(true));
    size_t lines = 0;
    for (const std::string& line : log.Lines()) lines += line.find(kRefusedToken) != std::string::npos;
    EXPECT_EQ(lines, 1u);
  }
  EXPECT_EQ(Client(), "{\"paused\":false}");
  EXPECT_EQ(Tags(), "{\"tags\":[]}");
  // Under the set's base path a path of no route needs the token too.
  EXPECT_EQ(Ask(V3Request("GET", "/api/v3/other"), false), InvalidRequestResponse(true));
  EXPECT_EQ(Body(Ask(V3Request("GET", WithToken("/api/v3/other")), true)), "Not found.");
}

TEST_F(ApiV3Test, AForeignHostOrTheClientApiOffRefusesEveryPath) {
  const struct {
    const char* host;
    bool served;
  } hosts[] = {{"127.0.0.1:3840", true},    {"localhost", true},
               {"localhost:3840", true},    {"[::1]:3840", true},
               {"evil.example", false},     {"evil.example:3840", false},
               {"127.0.0.1.nip.io", false}, {"localhost.evil.example", false}};
  for (const auto& h : hosts) {
    SCOPED_TRACE(h.host);
    for (const std::string& target :
         {std::string("/api/v3/token"), WithToken("/api/v3/client"), WithToken("/api/v3/tags")}) {
      const std::string response = Ask(V3Request("GET", target, "", h.host), h.served);
      if (h.served) {
        EXPECT_EQ(FirstLine(response), "HTTP/1.1 200 OK") << target;
      } else {
        EXPECT_EQ(response, InvalidRequestResponse(true)) << target;
      }
    }
  }
  store_->SetByIndex<bool>(kClientApiEnabled, false);
  for (const std::string& target :
       {std::string("/api/v3/token"), WithToken("/api/v3/client"), WithToken("/api/v3/tags")}) {
    EXPECT_EQ(Ask(V3Request("GET", target), false), InvalidRequestResponse(true)) << target;
  }
}

TEST_F(ApiV3Test, PausingWithATimerIsShownAndResumingLiftsOnlyTheApisSource) {
  EXPECT_EQ(Client(), "{\"paused\":false}");
  const std::string patched = Served("PATCH", "/api/v3/client", R"({"paused":true,"resume_timer":60})");
  EXPECT_EQ(FirstLine(patched), "HTTP/1.1 200 OK");
  EXPECT_EQ(Body(patched), "");
  EXPECT_EQ(Client(), "{\"paused\":true,\"resume_timer\":60}");
  EXPECT_EQ(manager_->GetStopSources().GetSources(), std::vector<int32_t>{3});
  EXPECT_EQ(manager_->GetPauseSources().GetSources(), std::vector<int32_t>{3});

  manager_->Stop(Source::kUser, 0);
  manager_->Pause(Source::kUser, 0);
  PatchClient(R"({"paused":false})");
  EXPECT_EQ(Client(), "{\"paused\":true}");
  EXPECT_EQ(manager_->GetStopSources().GetSources(), std::vector<int32_t>{1});
  EXPECT_EQ(manager_->GetPauseSources().GetSources(), std::vector<int32_t>{1});
  manager_->StartTransfers(Source::kUser);
  manager_->SetResumed(Source::kUser);
  EXPECT_EQ(Client(), "{\"paused\":false}");
}

TEST_F(ApiV3Test, OnlyAReadablePausedChangesAnythingAndOnlyA32BitTimerCounts) {
  struct Case {
    std::string json;
    std::optional<std::string> client;  // none: nothing changes
  };
  const Case cases[] = {
      {R"({"paused":"TRUE","resume_timer":"0x3c"})", R"({"paused":true,"resume_timer":60})"},
      {R"({"paused":1,"resume_timer":2147483647})", R"({"paused":true,"resume_timer":2147483647})"},
      {R"({"paused":"1"})", R"({"paused":true})"},
      // Cut to 32 bits these would read as 60.
      {R"({"paused":true,"resume_timer":4294967356})", R"({"paused":true})"},
      {R"({"paused":true,"resume_timer":"0x10000003c"})", R"({"paused":true})"},
      {R"({"paused":true,"resume_timer":[60]})", R"({"paused":true})"},
      {R"({"paused":true,"resume_timer":"60s"})", R"({"paused":true})"},
      {R"({"paused":true,"resume_timer":-5})", R"({"paused":true})"},
      {R"({"resume_timer":60})", std::nullopt},
      {R"({"paused":"yes"})", std::nullopt},
      {R"({"paused":[true]})", std::nullopt},
      {R"({"paused":{"x":1}})", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    PatchClient(c.json);
    EXPECT_EQ(Client(), c.client.value_or("{\"paused\":false}"));
    EXPECT_EQ(manager_->GetPauseSources().Has(3), c.client.has_value());
    PatchClient(R"({"paused":"false"})");
    EXPECT_EQ(Client(), "{\"paused\":false}");
    EXPECT_TRUE(manager_->GetPauseSources().IsEmpty());
  }
}

TEST_F(ApiV3Test, TagsAreReplacedWholeAndShownWithoutTheirTimes) {
  const std::string replaced =
      Served("PATCH", "/api/v3/tags",
             R"({"tags":[{"name":"b","value":"2","modified":5},{"name":"a","value":"1"}]})");
  EXPECT_EQ(FirstLine(replaced), "HTTP/1.1 200 OK");
  EXPECT_EQ(Body(replaced), "{}");
  const std::string shown = R"({"tags":[{"name":"a","value":"1"},{"name":"b","value":"2"}]})";
  EXPECT_EQ(Tags(), shown);
  EXPECT_EQ(manager_->GetAgentTags().Find("b").modified, 5);

  for (const char* body : {
           R"({"tags":[{"name":"c","value":""}]})",
           R"({"tags":[{"name":"c","value":"3"},{"name":"","value":"4"}]})",
           R"({"tags":[{"name":"c","value":3}]})",
           R"({"tags":[{"name":"c","value":"3"},"d"]})",
           R"({"tags":{"name":"c","value":"3"}})",
           R"({"tags":"c"})",
           R"({"other":[]})",
       }) {
    SCOPED_TRACE(body);
    const std::string refused = Served("PATCH", "/api/v3/tags", body);
    EXPECT_EQ(FirstLine(refused), "HTTP/1.1 400 ERROR");
    EXPECT_EQ(Body(refused), "");
    EXPECT_EQ(Tags(), shown);
  }
  // An empty list clears them.
  EXPECT_EQ(FirstLine(Served("PATCH", "/api/v3/tags", R"({"tags":[]})")), "HTTP/1.1 200 OK");
  EXPECT_EQ(Tags(), "{\"tags\":[]}");
  EXPECT_TRUE(manager_->GetAgentTags().IsEmpty());
}

TEST(ApiV3HandlersTest, WithoutAManagerEveryRouteAnswers503WithNoBody) {
  ASSERT_EQ(GetVavoManager(), nullptr);
  // As the connection runs them: on the core message thread, which holds
  // the core lock.
  CoreLock lock;
  for (ApiRouteHandler handler :
       {&ApiV3GetToken, &ApiV3GetClient, &ApiV3PatchClient, &ApiV3GetTags, &ApiV3PatchTags}) {
    BencodedDict params;
    params.SetStringObj("paused", "true");
    params.AddList("tags");
    std::string content_type = "application/json";
    std::string body;
    EXPECT_EQ(handler(0, 1, params, content_type, body, nullptr), 503);
    EXPECT_EQ(body, "");
  }
}

TEST(ApiV3HandlersTest, ARouteRunWithoutTheCoreLockAbortsBeforeItAnswers) {
  if (!ZUZA_DCHECK_IS_ON) GTEST_SKIP() << "this build compiles the checks out";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ASSERT_FALSE(IsCoreLockedByCurrentThread());
  const std::pair<ApiRouteHandler, std::string> routes[] = {
      {&ApiV3GetToken, "ApiV3GetToken"},       {&ApiV3GetClient, "ApiV3GetClient"},
      {&ApiV3PatchClient, "ApiV3PatchClient"}, {&ApiV3GetTags, "ApiV3GetTags"},
      {&ApiV3PatchTags, "ApiV3PatchTags"},
  };
  for (const auto& [handler, name] : routes) {
    SCOPED_TRACE(name);
    BencodedDict params;
    std::string content_type = "application/json";
    std::string body;
    // The report names the route.
    EXPECT_DEATH(handler(0, 1, params, content_type, body, nullptr),
                 "core lock not held: " + name + " called at .*api/api_v3_routes.cc:");
  }
}

}  // namespace
}  // namespace zuza
