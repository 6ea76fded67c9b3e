#include "api/vavo_api_connection.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "api/api_server.h"
#include "base/log.h"
#include "core/core_lock.h"
#include "net/network_thread.h"
#include "netconfig/network_lock.h"
#include "netconfig/webui_config_switches.h"
#include "netconfig/webui_settings.h"
#include "settings/setting_ids.h"
#include "settings/settings_registry.h"
#include "settings/settings_values.h"
#include "settings/transfer_settings.h"
#include "support/capture_log.h"
#include "support/scoped_log_mask.h"
#include "torrent/torrent_session_state.h"

namespace zuza {
namespace {

using api_test::ApiServerTest;
using api_test::Calls;
using http_test::Client;
using http_test::InvalidRequestResponse;

constexpr char kSecurityHeaders[] =
    "X-Content-Type-Options: nosniff\r\nX-XSS-Protection: 1; mode=block\r\nX-Frame-Options: sameorigin\r\n";

std::string Request(const std::string& method, const std::string& target, const std::string& extra = "",
                    const std::string& body = "") {
  std::string request = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:8888\r\n" + extra;
  if (!body.empty()) request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  return request + "\r\n" + body;
}

std::string JsonPost(const std::string& target, const std::string& body,
                     const std::string& type = "application/json; charset=utf-8") {
  return Request("POST", target, "Content-Type: " + type + "\r\n", body);
}

// A multipart form POST of the (name, value) fields.
std::string MultipartPost(const std::string& target,
                          const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string body;
  for (const auto& [name, value] : fields)
    body += "--b\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n";
  return Request("POST", target, "Content-Type: multipart/form-data; boundary=b\r\n", body + "--b--\r\n");
}

using ApiConnectionTest = ApiServerTest;

TEST_F(ApiConnectionTest, RestRequestsAreRoutedAndAnsweredWithTheSecurityHeaders) {
  const std::string served = Ask(Request("GET", "/api/v2/folders/abc?x=1"), true);
  EXPECT_TRUE(served.starts_with("HTTP/1.1 200 OK\r\n")) << served;
  EXPECT_NE(served.find(kSecurityHeaders), std::string::npos) << served;
  EXPECT_EQ(Body(served), "{\"row\":9}");
  const std::optional<api_test::RoutedCall> call = Calls().Take();
  ASSERT_TRUE(call);
  EXPECT_EQ(call->params.ToJson(),
            R"({"##METHOD":"GET","##PATH":"/api/v2/folders/abc","#fid":"abc","x":"1"})");

  const std::string missing = Ask(Request("GET", "/api/v2/nothing"), true);
  EXPECT_TRUE(missing.starts_with("HTTP/1.1 404 ")) << missing;
  EXPECT_NE(missing.find(std::string("Content-Type: text/plain\r\n")), std::string::npos) << missing;
  EXPECT_NE(missing.find(kSecurityHeaders), std::string::npos) << missing;
  EXPECT_EQ(Body(missing), "Not found.");

  const ApiRequestCounts counts = TakeApiRequestCounts();
  EXPECT_EQ(counts.rest, 2u);
  EXPECT_EQ(counts.v1, 0u);
  EXPECT_EQ(TakeApiRequestCounts().rest, 0u);
}

TEST_F(ApiConnectionTest, VersionOneAndADisabledRestApiAnswerErrorObjects) {
  const std::string v1 = Ask(Request("GET", "/apix?x=1"), true);
  EXPECT_TRUE(v1.starts_with("HTTP/1.1 200 OK\r\n")) << v1;
  EXPECT_NE(v1.find("Content-Type: application/json\r\n"), std::string::npos) << v1;
  EXPECT_EQ(Body(v1), R"({"error":1,"message":"Invalid API method name or format."})");
  EXPECT_EQ(Body(Ask(Request("GET", "/api?method=x"), true)),
            R"({"error":1,"message":"Invalid API method name or format."})");
  EXPECT_EQ(TakeApiRequestCounts().v1, 1u);

  g_main_settings.net_enable_api = 0;
  // The router's check is off now too; the connection's own is what answers
  // a connection made by the API's maker, so it is asked directly.
  SetApiEnabledCheck([] { return true; });
  const std::string disabled = Ask(Request("GET", "/api/v2/token"), true);
  EXPECT_TRUE(disabled.starts_with("HTTP/1.1 403 ")) << disabled;
  EXPECT_EQ(disabled.find("X-Content-Type-Options"), std::string::npos) << disabled;
  EXPECT_EQ(Body(disabled), R"({"error":2,"message":"API is not enabled","status":2})");
  EXPECT_EQ(Body(Ask(Request("GET", "/api?method=x&token=t"), true)),
            R"({"error":4,"message":"API is not enabled"})");
  EXPECT_EQ(TakeApiRequestCounts().rest, 0u);
}

// The query carries tokens and secrets: a disabled API logs the path alone.
TEST_F(ApiConnectionTest, ADisabledApiLogsThePathWithoutItsQuery) {
  g_main_settings.net_enable_api = 0;
  SetApiEnabledCheck([] { return true; });
  const ScopedLogMask mask(kLogHttpApi);
  CaptureLog log;
  struct Case {
    std::string target;
    std::string line;
  };
  const Case cases[] = {
      {"/api/v2/folders/1?token=secret-token&x=1", "APIv2 is disabled, ignoring: /api/v2/folders/1"},
      {"/api?method=get_secrets&secret=AEEA6FQ5EQ&link=https://l.example/%23f%3Dn%26s%3DS",
       "APIv1 is disabled, ignoring: /api"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    log.Clear();
    Ask(Request("GET", c.target), true);
    size_t lines = 0;
    for (const std::string& line : log.Lines()) {
      if (line.find("is disabled, ignoring") == std::string::npos) continue;
      ++lines;
      EXPECT_TRUE(line.ends_with(c.line)) << line;
    }
    EXPECT_EQ(lines, 1u);
  }
}

TEST_F(ApiConnectionTest, WithoutAPasswordOnlyLocalHostNamesAreServed) {
  EXPECT_EQ(Ask("GET /api/v2/token HTTP/1.1\r\nHost: evil.example\r\n\r\n", false),
            InvalidRequestResponse(true));
  EXPECT_EQ(Ask("GET /api/v2/token HTTP/1.1\r\n\r\n", false), InvalidRequestResponse(true));
  EXPECT_EQ(Body(Ask("GET /api/v2/token HTTP/1.1\r\nHost: localhost\r\n\r\n", true)), "{\"row\":30}");
}

TEST_F(ApiConnectionTest, APasswordAsksForCredentialsAndCloses) {
  {
    NetworkLockGuard lock;
    WebUIListenerConfig config;
    config.password_hash_unified = "0000000000000000000000000000000000000000000000000000000000000000";
    config.password_hash_salt_unified = "salt";
    SetWebUIListenerConfig(config);
    g_webui_settings.username.Set(std::string("admin"));
  }
  for (const char* extra : {"", "Authorization: Basic YWRtaW46d3Jvbmc=\r\n"}) {
    SCOPED_TRACE(extra);
    Client client(server_.port());
    const std::string refused = Ask(client, Request("GET", "/api/v2/token", extra), false);
    EXPECT_TRUE(refused.starts_with("HTTP/1.1 401 Unauthorized\r\nConnection: close\r\n")) << refused;
    EXPECT_NE(refused.find("WWW-Authenticate: Basic realm=\"Quorvik Zuza\"\r\n"), std::string::npos)
        << refused;
    EXPECT_TRUE(client.ReadUntilClosed().has_value());
  }
  EXPECT_EQ(api_test::PostedMessages::Get().Size(), 0u);
}

TEST_F(ApiConnectionTest, AnAddressOutsideTheRestrictionIsRefused) {
  {
    NetworkLockGuard lock;
    g_webui_settings.restrict.Set(std::string("10.0.0.1"));
  }
  EXPECT_EQ(Ask(Request("GET", "/api/v2/token"), false), InvalidRequestResponse(true));
  EXPECT_EQ(Ask(Request("GET", "/apix"), false), InvalidRequestResponse(true));
  {
    NetworkLockGuard lock;
    g_webui_settings.restrict.Set(std::string("10.0.0.1,127.0.0.1"));
  }
  EXPECT_EQ(Body(Ask(Request("GET", "/api/v2/token"), true)), "{\"row\":30}");
}

TEST_F(ApiConnectionTest, VersionThreeIsRefusedWhileItsRoutesAreMissing) {
  // Registered or not: the client API setting, in the manager's settings,
  // is off without a manager.
  std::unique_ptr<ApiRouter> v3;
  for (int registered = 0; registered < 2; ++registered) {
    for (const char* target : {"/api/v3/token", "/api/v3/client?token=x"}) {
      EXPECT_EQ(Ask(Request("GET", target), false), InvalidRequestResponse(true)) << target << registered;
    }
    NetworkLockGuard lock;
    v3 = CreateApiRouter(api_test::kV3Rows);
  }
  NetworkLockGuard lock;
  v3.reset();
}

// A session's token from the web UI's token page, with the session's cookie.
struct SessionToken {
  std::string cookie;
  std::string token;
};

SessionToken TokenPage(uint16_t port) {
  Client client(port);
  client.Send("GET /gui/token.html HTTP/1.1\r\nHost: 127.0.0.1:8888\r\n\r\n");
  const std::string page = client.ReadResponse();
  std::smatch cookie;
  std::smatch token;
  EXPECT_TRUE(std::regex_search(page, cookie, std::regex("Set-Cookie: (GUID_[^;]*);"))) << page;
  EXPECT_TRUE(std::regex_search(page, token, std::regex("none;'>([^<]*)</div>"))) << page;
  return {cookie.size() > 1 ? cookie[1].str() : std::string(),
          token.size() > 1 ? token[1].str() : std::string()};
}

TEST_F(ApiConnectionTest, WithTokensChangingRequestsNeedTheSessionsTokenInTheQuery) {
  {
    NetworkLockGuard lock;
    g_webui_settings.token_auth = 1;
  }
  const SessionToken mine = TokenPage(server_.port());
  const SessionToken other = TokenPage(server_.port());
  ASSERT_FALSE(mine.token.empty());
  ASSERT_NE(mine.cookie, other.cookie);
  const std::string cookie = "Cookie: " + mine.cookie + "\r\n";

  const ScopedLogMask mask(kLogHttpApi);
  CaptureLog log;
  struct Case {
    std::string request;
    bool accepted;
  };
  const Case cases[] = {
      {Request("GET", "/api/v2/token", cookie), true},
      {Request("DELETE", "/api/v2/folders/1", cookie), false},
      {Request("DELETE", "/api/v2/folders/1?token=" + other.token, cookie), false},
      {Request("DELETE", "/api/v2/folders/1?token=" + mine.token, cookie), true},
      {JsonPost("/api/v2/owner", "{\"token\":\"" + mine.token + "\"}"), false},
      {Request("PUT", "/api/v2/client", cookie + "Cookie: token=" + mine.token + "\r\n"), false},
      {Request("PATCH", "/api/v2/client?token=" + mine.token, cookie), true},
      {Request("GET", "/apix?method=x", cookie), false},
      {Request("GET", "/apix?method=x&token=" + mine.token, cookie), true},
      {Request(
           "POST", "/api/v2/owner", cookie + "Content-Type: multipart/form-data; boundary=b\r\n",
           "--b\r\nContent-Disposition: form-data; name=\"token\"\r\n\r\n" + mine.token + "\r\n--b--\r\n"),
       false},
  };
  size_t refusals = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    log.Clear();
    const std::string response = Ask(c.request, c.accepted);
    if (c.accepted) {
      EXPECT_FALSE(response.starts_with("HTTP/1.1 400 ")) << response;
    } else {
      ++refusals;
      EXPECT_TRUE(response.starts_with("HTTP/1.1 400 ERROR\r\n")) << response;
      EXPECT_TRUE(response.ends_with("invalid request")) << response;
    }
    size_t lines = 0;
    for (const std::string& line : log.Lines()) {
      if (line.find("REST API: Can't fulfill request without valid token") != std::string::npos) ++lines;
    }
    EXPECT_EQ(lines, c.accepted ? 0u : 1u);
  }
  EXPECT_EQ(api_test::PostedMessages::Get().Size(), 0u);
  EXPECT_EQ(refusals, 6u);
}

TEST_F(ApiConnectionTest, BodiesBecomeParametersBeforeFormFieldsAndQuery) {
  struct Case {
    std::string request;
    std::string params;  // as the handler saw them
  };
  const std::string deep = "{\"a\":" + std::string(32, '[') + std::string(32, ']') + "}";
  const std::string deep_ok = "{\"a\":" + std::string(31, '[') + std::string(31, ']') + "}";
  const Case cases[] = {
      {JsonPost("/api/v2/owner?username=q&x=q", R"({"username":"body"})"),
       R"({"##METHOD":"POST","##PATH":"/api/v2/owner","username":"body","x":"q"})"},
      {JsonPost("/api/v2/owner", "[1,2]"), R"({"##METHOD":"POST","##PATH":"/api/v2/owner"})"},
      {JsonPost("/api/v2/owner", "7"), R"({"##METHOD":"POST","##PATH":"/api/v2/owner"})"},
      {JsonPost("/api/v2/owner?u=1", "{\"username\":\"cut"),
       R"({"##METHOD":"POST","##PATH":"/api/v2/owner","u":"1"})"},
      {JsonPost("/api/v2/owner", deep), R"({"##METHOD":"POST","##PATH":"/api/v2/owner"})"},
      {JsonPost("/api/v2/owner", "{\"##PATH\":\"mine\"}"), R"({"##METHOD":"POST","##PATH":"mine"})"},
      {JsonPost("/api/v2/owner?a=q&a=r&b=q", "a=f&c=f%21", "application/x-www-form-urlencoded"),
       R"({"##METHOD":"POST","##PATH":"/api/v2/owner","a":"f","b":"q","c":"f!"})"},
      {JsonPost("/api/v2/owner", R"({"username":"x"})", "text/plain"),
       R"({"##METHOD":"POST","##PATH":"/api/v2/owner"})"},
      {Request("GET", "/api/v2/owner", "Content-Type: application/json\r\n", R"({"username":"x"})"),
       R"({"##METHOD":"GET","##PATH":"/api/v2/owner"})"},
      // A field beats the query's value of its name and a repeated field
      // gives its first value; a field is its whole bytes.
      {MultipartPost("/api/v2/owner?a=q&d=q&e=q&e=r", {{"a", "f"}, {"b", "1"}, {"b", "2"}, {"e", "f"}}),
       R"({"##METHOD":"POST","##PATH":"/api/v2/owner","a":"f","b":"1","d":"q","e":"f"})"},
      {MultipartPost("/api/v2/owner", {{"c", std::string("x\0y", 3)}}),
       R"({"##METHOD":"POST","##PATH":"/api/v2/owner","c":"x\u0000y"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    const std::string response = Ask(c.request, true);
    EXPECT_TRUE(response.starts_with("HTTP/1.1 200 ")) << response;
    const std::optional<api_test::RoutedCall> call = Calls().Take();
    ASSERT_TRUE(call);
    EXPECT_EQ(call->params.ToJson(), c.params);
  }
  // Nesting within the bound still parses.
  Ask(JsonPost("/api/v2/owner", deep_ok), true);
  const std::optional<api_test::RoutedCall> call = Calls().Take();
  ASSERT_TRUE(call);
  EXPECT_NE(call->params.Find("a"), nullptr);
}

TEST_F(ApiConnectionTest, AnUnparsableBodyIsLoggedOnceMaskedAndWithoutTheQuery) {
  const ScopedLogMask mask(kLogHttpApi);
  CaptureLog log;
  Ask(JsonPost("/api/v2/owner?token=secret-token", R"({"password":"hunter2")"), true);
  size_t lines = 0;
  for (const std::string& line : log.Lines()) {
    if (line.find("REST API: Could not parse JSON from POST /api/v2/owner: ") == std::string::npos) continue;
    ++lines;
    EXPECT_EQ(line.find("hunter2"), std::string::npos) << line;
    EXPECT_EQ(line.find("secret-token"), std::string::npos) << line;
  }
  EXPECT_EQ(lines, 1u);
  log.Clear();
  Ask(JsonPost("/api/v2/owner", "[1]"), true);
  for (const std::string& line : log.Lines())
    EXPECT_EQ(line.find("Could not parse"), std::string::npos) << line;
}

TEST_F(ApiConnectionTest, ABodyOverTheServersLimitNeverReachesTheApi) {
  Client client(server_.port());
  client.Send(Request(
      "POST", "/api/v2/owner",
      "Content-Type: application/json\r\nContent-Length: " + std::to_string(kMaxBodyBytes + 1) + "\r\n"));
  const std::string refused = client.ReadResponse();
  EXPECT_TRUE(refused.starts_with("HTTP/1.1 400 ")) << refused;
  EXPECT_NE(refused.find("Connection: close"), std::string::npos) << refused;
  EXPECT_EQ(api_test::PostedMessages::Get().Size(), 0u);
}

TEST_F(ApiConnectionTest, AMessageDroppedUnrunGivesTheSocketBack) {
  {
    Client client(server_.port());
    client.Send(Request("GET", "/api/v2/token"));
    std::unique_ptr<VavoThreadMessage> message = api_test::PostedMessages::Get().Take();
    ASSERT_TRUE(message);
    EXPECT_TRUE(server_.WaitOnNetworkThread([] { return AnyApiConnection(); }));
  }
  // The client is gone; only the message's reference could keep the socket.
  EXPECT_TRUE(server_.WaitOnNetworkThread([] { return !AnyApiConnection(); }));
}

// The answer to an API request, and the socket of a request dropped unrun,
// wake the network loop even while it is busy: the wake-up takes effect,
// where one that is not forced would leave the answer to the end of the
// loop's wait. The fake clock's second tells it from any earlier wake-up.
TEST_F(ApiConnectionTest, AnswersWakeABusyNetworkLoopAtOnce) {
  server_.KeepLoopBusy();
  for (const bool run : {true, false}) {
    SCOPED_TRACE(run ? "answered" : "dropped unrun");
    Client client(server_.port());
    client.Send(Request("GET", "/api/v2/folders/abc"));
    std::unique_ptr<VavoThreadMessage> message = api_test::PostedMessages::Get().Take();
    ASSERT_TRUE(message);
    const int64_t second = server_.FreshWakeupSecond();
    if (run) {
      CoreLock core;
      message->Run();
    }
    message.reset();
    EXPECT_EQ(Network_GetLastWakeupRequest(), second);
    if (run) {
      EXPECT_EQ(Body(client.ReadResponse()), "{\"row\":9}");
    }
  }
}

// A route that deletes answers 204 with its reply written; the reply must
// not follow the head.
int32_t DeletedRoute(uint64_t, int32_t, BencodedDict&, std::string& content_type, std::string& body,
                     VavoApiConnection*) {
  content_type = "application/json; charset=utf-8";
  body = R"({"status":0})";
  return 204;
}

TEST_F(ApiConnectionTest, ANoContentAnswerSendsNoBodyAndTheConnectionServesOn) {
  static constexpr std::array<ApiRouteEntry, 2> kRows = {{
      {kApiMethodDelete, "/api/v2/folders/{fid}", &DeletedRoute, 0},
      {kApiMethodGet, "/api/v2/folders/{fid}", &api_test::RecordRoute, 9},
  }};
  std::unique_ptr<ApiRouter> rows;
  {
    NetworkLockGuard lock;
    v2_.reset();
    rows = CreateApiRouter(kRows);
  }
  Client client(server_.port());
  const std::string deleted = Ask(client, Request("DELETE", "/api/v2/folders/1"), true);
  EXPECT_TRUE(deleted.starts_with("HTTP/1.1 204 ")) << deleted;
  EXPECT_NE(deleted.find("Content-Length: 0\r\n"), std::string::npos) << deleted;
  EXPECT_EQ(Body(deleted), "");
  const std::string next = Ask(client, Request("GET", "/api/v2/folders/1"), true);
  EXPECT_TRUE(next.starts_with("HTTP/1.1 200 OK\r\n")) << next;
  EXPECT_EQ(Body(next), "{\"row\":9}");
  NetworkLockGuard lock;
  rows.reset();
}

// The client API's switches live in the settings store the network was
// started with; a root store of defaults stands in for it.
class ApiSwitchesTest : public ApiServerTest {
 protected:
  ApiSwitchesTest() : store_(std::make_shared<TransferSettings>(nullptr)) {
    RegisterSettings(store_.get());
    NetworkLockGuard lock;
    GetTorrentSessionState().settings_store = store_;
  }
  ~ApiSwitchesTest() override {
    NetworkLockGuard lock;
    GetTorrentSessionState().settings_store = nullptr;
  }

  std::shared_ptr<TransferSettings> store_;
};

TEST_F(ApiSwitchesTest, VersionsAreEnabledByTheClientApiOrTheConfiguration) {
  struct Case {
    bool client_api;
    bool configured;
    bool v1, v2, v3, any;
  };
  const Case cases[] = {
      {false, false, false, false, false, false},
      {true, false, false, false, true, true},
      {false, true, true, true, true, true},
      {true, true, true, true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.client_api) + std::to_string(c.configured));
    store_->SetByIndex<bool>(kClientApiEnabled, c.client_api);
    g_main_settings.net_enable_api = c.configured ? 1 : 0;
    EXPECT_EQ(IsApiVersionEnabled(1), c.v1);
    EXPECT_EQ(IsApiVersionEnabled(2), c.v2);
    EXPECT_EQ(IsApiVersionEnabled(3), c.v3);
    EXPECT_EQ(IsApiVersionEnabled(-1), c.any);
  }
}

TEST_F(ApiSwitchesTest, VersionThreeNeedsItsTokenOnEveryPathButTheTokensOwn) {
  const std::unique_ptr<ApiRouter> v3 = [] {
    NetworkLockGuard lock;
    return CreateApiRouter(api_test::kV3Rows);
  }();
  store_->SetByIndex<bool>(kClientApiEnabled, true);
  // Version 3 asks for no password, but for a local Host.
  {
    NetworkLockGuard lock;
    WebUIListenerConfig config;
    config.password_hash_unified = "0000000000000000000000000000000000000000000000000000000000000000";
    config.password_hash_salt_unified = "salt";
    SetWebUIListenerConfig(config);
  }
  EXPECT_EQ(Body(Ask("GET /api/v3/token HTTP/1.1\r\nHost: localhost\r\n\r\n", true)), "{\"row\":1}");
  EXPECT_EQ(Ask("GET /api/v3/token HTTP/1.1\r\nHost: evil.example\r\n\r\n", false),
            InvalidRequestResponse(true));

  const ScopedLogMask mask(kLogHttpApi);
  CaptureLog log;
  // None of these is the API token (made or not).
  for (const char* target : {"/api/v3/client", "/api/v3/client?token=", "/api/v3/client?token=abc",
                             "/api/v3/token/x?token=abc", "/api/v3/tokenx"}) {
    SCOPED_TRACE(target);
    log.Clear();
    EXPECT_EQ(Ask(Request("PATCH", target), false), InvalidRequestResponse(true));
    size_t lines = 0;
    for (const std::string& line : log.Lines()) {
      if (line.find("REST API: Can't fulfill request without valid token") != std::string::npos) ++lines;
    }
    EXPECT_EQ(lines, 1u);
  }
  store_->SetByIndex<bool>(kClientApiTokenAuth, false);
  EXPECT_EQ(Body(Ask(Request("PATCH", "/api/v3/client"), true)), "{\"row\":3}");
  store_->SetByIndex<bool>(kClientApiEnabled, false);
  EXPECT_EQ(Ask(Request("GET", "/api/v3/token"), false), InvalidRequestResponse(true));
  NetworkLockGuard lock;
  SetWebUIListenerConfig({});
}

}  // namespace
}  // namespace zuza
