// Who may use the web UI, over real sockets in a network namespace of the
// test's own: the server listens on every address there, and clients come
// from loopback or from 10.79.0.1, an address of the namespace that is not
// loopback (another machine, as the server sees it). Without a password only
// loopback is served, the page, the token page, an action and the first-run
// action that sets the password alike; with one, whoever has it.

#include "webui/webui_connection.h"

#include <netinet/in.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>

#include "http/credential_throttle.h"
#include "http/http_test_server.h"
#include "http/webui_credentials.h"
#include "netconfig/network_lock.h"
#include "netconfig/webui_settings.h"
#include "support/capture_log.h"
#include "support/net_namespace.h"
#include "webui/html_ui_storage.h"

namespace zuza {
namespace {

using http_test::Client;
using http_test::TestServer;

constexpr uint32_t kLanAddress = 0x0A4F0001;   // 10.79.0.1
constexpr char kRight[] = "YWRtaW46c2VjcmV0";  // admin:secret
constexpr char kWrong[] = "YWRtaW46d3Jvbmc=";  // admin:wrong
constexpr char kNotice[] = "WebUI: no password is set, so only this machine";

// Action requests that reached the back end; the messages are dropped.
std::atomic<int> g_posted{0};

int CountPost(std::unique_ptr<VavoThreadMessage>) {
  ++g_posted;
  return 0;
}

enum class Target { kPage, kTokenPage, kAction, kFirstRun };

const char* TargetName(Target target) {
  switch (target) {
    case Target::kPage:
      return "page";
    case Target::kTokenPage:
      return "token page";
    case Target::kAction:
      return "action";
    case Target::kFirstRun:
      return "first-run action";
  }
  return "";
}

class WebuiAccessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!network_namespace_.entered()) GTEST_SKIP() << "no network namespace can be made here";
    ASSERT_EQ(std::system("ip addr add 10.79.0.1/32 dev lo"), 0);
    GetHtmlUIStorage().LoadEmbeddedZip();
    server_ = std::make_unique<TestServer>(INADDR_ANY);
    NetworkLockGuard lock;
    SetHttpConnectionMaker(HttpRoute::kWebui, MakeWebuiConnection);
    SetWebuiActionPoster(&CountPost);
    token_auth_before_ = g_webui_settings.token_auth.load();
    g_webui_settings.token_auth = 1;
  }
  void TearDown() override {
    if (!server_) return;
    {
      NetworkLockGuard lock;
      SetWebuiActionPoster(nullptr);
      g_webui_settings.token_auth = token_auth_before_;
    }
    server_.reset();
  }

  std::unique_ptr<Client> Connect(bool lan) const {
    return lan ? std::make_unique<Client>(server_->port(), kLanAddress, 0, kLanAddress)
               : std::make_unique<Client>(server_->port());
  }

  static std::string Get(Client& client, bool lan, const std::string& target, const char* credentials) {
    std::string request =
        "GET " + target + " HTTP/1.1\r\nHost: " + (lan ? "10.79.0.1" : "127.0.0.1") + ":8888\r\n";
    if (credentials) request += std::string("Authorization: Basic ") + credentials + "\r\n";
    client.Send(request + "\r\n");
    return client.ReadResponse();
  }

  static std::string Body(const std::string& response) {
    return response.substr(response.find("\r\n\r\n") + 4);
  }

  // The answer to the target. Actions go without the token check: a token
  // would need the session's cookie back, and sessions that come back
  // crowd out those of other tests, which the cache then deletes on the
  // network thread (no core thread runs here).
  std::string Ask(bool lan, const char* credentials, Target target) const {
    std::unique_ptr<Client> client = Connect(lan);
    const bool action = target == Target::kAction || target == Target::kFirstRun;
    {
      NetworkLockGuard lock;
      g_webui_settings.token_auth = action ? 0 : 1;
    }
    switch (target) {
      case Target::kPage:
        return Get(*client, lan, "/gui/", credentials);
      case Target::kTokenPage:
        return Get(*client, lan, "/gui/token.html", credentials);
      case Target::kAction:
        return Get(*client, lan, "/gui/?action=getsettings", credentials);
      case Target::kFirstRun:
        return Get(*client, lan, "/gui/?action=setlicenseagreed&value=true&username=me&newpwd=mine",
                   credentials);
    }
    return "";
  }

  ScopedNetworkNamespace network_namespace_;
  std::unique_ptr<TestServer> server_;
  uint8_t token_auth_before_ = 1;
};

TEST_F(WebuiAccessTest, WithoutAPasswordOnlyLoopbackIsServedAndWithOneWhoeverHasIt) {
  CaptureLog log;
  for (const bool password : {false, true}) {
    if (password) {
      NetworkLockGuard lock;
      g_webui_settings.username.Set(std::string("admin"));
      ASSERT_TRUE(HashWebuiPassword("secret"));
    }
    for (const bool lan : {false, true}) {
      for (const char* credentials : {static_cast<const char*>(nullptr), kRight, kWrong}) {
        for (const Target target : {Target::kPage, Target::kTokenPage, Target::kAction, Target::kFirstRun}) {
          // Without a password credentials are not looked at.
          const bool served = password ? credentials == kRight : !lan;
          SCOPED_TRACE(std::string(password ? "password, " : "no password, ") +
                       (lan ? "10.79.0.1, " : "loopback, ") +
                       (credentials == kRight ? "right"
                        : credentials         ? "wrong"
                                              : "no") +
                       " credentials, " + TargetName(target));
          // Past the delay a wrong password before has set.
          server_->clock().AdvanceMilliseconds(kCredentialDelayMaxMs);
          const int posted = g_posted.load();
          const std::string answer = Ask(lan, credentials, target);
          const bool action = target == Target::kAction || target == Target::kFirstRun;
          EXPECT_EQ(g_posted.load() - posted, served && action ? 1 : 0);
          if (!served) {
            EXPECT_TRUE(
                answer.starts_with("HTTP/1.1 401 Unauthorized\r\nConnection: close\r\nContent-Length: 0\r\n"))
                << answer;
            EXPECT_NE(answer.find("WWW-Authenticate: Basic realm=\"Quorvik Zuza\"\r\n"), std::string::npos)
                << answer;
          } else if (target == Target::kPage) {
            EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n")) << answer;
            EXPECT_NE(Body(answer).find("<html>"), std::string::npos) << answer;
          } else if (target == Target::kTokenPage) {
            EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n")) << answer;
            EXPECT_TRUE(Body(answer).starts_with("<html><div id='token'")) << answer;
          }
        }
      }
    }
  }
  // The refusals without a password are explained once, naming the address.
  int notices = 0;
  for (const std::string& line : log.Lines()) {
    if (line.find(kNotice) == std::string::npos) continue;
    ++notices;
    EXPECT_NE(line.find("10.79.0.1"), std::string::npos) << line;
  }
  EXPECT_EQ(notices, 1);
}

}  // namespace
}  // namespace zuza
