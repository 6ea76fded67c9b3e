#include "webui/webui_connection.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "http/http_test_server.h"
#include "netconfig/network_lock.h"
#include "netconfig/webui_config_switches.h"
#include "netconfig/webui_settings.h"
#include "support/temp_dir.h"
#include "webui/html_ui_storage.h"

namespace zuza {
namespace {

using http_test::Client;
using http_test::InvalidRequestResponse;
using http_test::TestServer;

// The web UI's connections on a loopback server, the built-in UI files.
class WebuiConnectionTest : public ::testing::Test {
 protected:
  WebuiConnectionTest() {
    GetHtmlUIStorage().LoadEmbeddedZip();
    NetworkLockGuard lock;
    SetHttpConnectionMaker(HttpRoute::kWebui, MakeWebuiConnection);
    g_webui_settings.token_auth = 0;
  }
  ~WebuiConnectionTest() override {
    NetworkLockGuard lock;
    g_webui_settings.token_auth = 0;
    g_webui_settings.restrict.Set(std::nullopt);
  }

  std::string Get(const std::string& target, const std::string& host = "127.0.0.1:8888") {
    Client client(server_.port());
    client.Send("GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n");
    return client.ReadResponse();
  }

  static std::string Body(const std::string& response) { return response.substr(response.find("\r\n\r\n") + 4); }

  TestServer server_;
};

constexpr char kRedirect[] = "HTTP/1.1 301 Moved Permanently\r\nConnection: close\r\nLocation: /gui/\r\n\r\n";

TEST_F(WebuiConnectionTest, WithoutAPasswordTheUiIsServedToLocalHostNamesOnly) {
  struct Case {
    std::string target;
    std::string host;
    std::string start;  // of the response
  };
  const Case cases[] = {
      {"/", "127.0.0.1:8888", kRedirect},
      {"/gui", "127.0.0.1", kRedirect},
      {"/gui/", "127.0.0.1:8888", "HTTP/1.1 200 OK\r\n"},
      {"/gui/index.html?x=1", "[::1]:8888", "HTTP/1.1 200 OK\r\n"},
      {"/gui/", "localhost:8888", "HTTP/1.1 200 OK\r\n"},
      {"/gui/", "evil.example", InvalidRequestResponse(true)},
      {"/gui/", "evil.example:8888", InvalidRequestResponse(true)},
      {"/gui/nothing.js", "127.0.0.1", "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"},
      {"/favicon.ico", "127.0.0.1", InvalidRequestResponse(true)},
      {"/gui?x", "127.0.0.1", InvalidRequestResponse(true)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target + " " + c.host);
    const std::string response = Get(c.target, c.host);
    EXPECT_TRUE(response.starts_with(c.start)) << response;
  }
  const std::string index = Get("/gui/index.html?x=1");
  EXPECT_NE(index.find("\r\nETag: \r\n"), std::string::npos) << index;
  EXPECT_NE(index.find("Content-Type: text/html"), std::string::npos) << index;
  EXPECT_NE(Body(index).find("<html>"), std::string::npos) << index;
}

TEST_F(WebuiConnectionTest, APasswordOrARestrictionGuardsTheUiButNotItsRedirect) {
  {
    NetworkLockGuard lock;
    WebUIListenerConfig config;
    config.password_hash_unified = "0000000000000000000000000000000000000000000000000000000000000000";
    config.password_hash_salt_unified = "salt";
    SetWebUIListenerConfig(config);
  }
  EXPECT_EQ(Get("/"), kRedirect);
  const std::string refused = Get("/gui/", "evil.example");
  EXPECT_TRUE(refused.starts_with("HTTP/1.1 401 Unauthorized\r\nConnection: close\r\n")) << refused;
  EXPECT_NE(refused.find("WWW-Authenticate: Basic realm=\"Quorvik Zuza\"\r\n"), std::string::npos) << refused;

  {
    NetworkLockGuard lock;
    SetWebUIListenerConfig({});
    g_webui_settings.restrict.Set(std::string("10.0.0.1"));
  }
  EXPECT_EQ(Get("/gui/"), InvalidRequestResponse(true));
  EXPECT_EQ(Get("/gui"), kRedirect);
}

TEST_F(WebuiConnectionTest, WithTokensOnActionsNeedTheTokenPagesToken) {
  {
    NetworkLockGuard lock;
    g_webui_settings.token_auth = 1;
  }
  // The request makes the browser's session, so the refusal sets its cookie.
  const std::string refused = Get("/gui/?action=x");
  EXPECT_TRUE(refused.starts_with("HTTP/1.1 400 ERROR\r\n")) << refused;
  EXPECT_TRUE(refused.ends_with("invalid request")) << refused;
  EXPECT_TRUE(std::regex_search(refused, std::regex("\r\nSet-Cookie: GUID_[0-9A-F]{40}_8888=[0-9a-zA-Z]{20}; path=/; HttpOnly; SameSite=Strict\r\n")))
      << refused;
  const std::string page = Body(Get("/gui/token.html"));
  const std::string prefix = "<html><div id='token' style='display:none;'>";
  ASSERT_TRUE(page.starts_with(prefix)) << page;
  ASSERT_TRUE(page.ends_with("</div></html>")) << page;
  EXPECT_EQ(page.size(), prefix.size() + 64 + 13);

  // With tokens off the name is an ordinary file.
  {
    NetworkLockGuard lock;
    g_webui_settings.token_auth = 0;
  }
  EXPECT_TRUE(Get("/gui/token.html").starts_with("HTTP/1.1 404 Not Found")) << Get("/gui/token.html");
}

TEST_F(WebuiConnectionTest, AUiFolderServesItsFilesAndNothingOutsideIt) {
  TempDir dir;
  dir.MakeDirs("ui");
  dir.WriteFile("ui/app.js", "let x;");
  dir.WriteFile("secret.txt", "outside");
  dir.Symlink("ui/link.txt", dir.Path("secret.txt"));
  GetHtmlUIStorage().SetFolder(dir.Path("ui"));

  const std::string served = Get("/gui/app.js");
  EXPECT_TRUE(served.starts_with("HTTP/1.1 200 OK\r\n")) << served;
  EXPECT_EQ(Body(served), "let x;");
  for (const char* target : {"/gui/missing.html", "/gui/../secret.txt", "/gui/link.txt"}) {
    SCOPED_TRACE(target);
    const std::string refused = Get(target);
    EXPECT_TRUE(refused.starts_with("HTTP/1.1 500 ERROR\r\n")) << refused;
    EXPECT_EQ(refused.find("outside"), std::string::npos) << refused;
  }
}

TEST_F(WebuiConnectionTest, ADisabledUiRefusesEverything) {
  {
    NetworkLockGuard lock;
    g_webui_settings.enable = 0;
  }
  EXPECT_EQ(Get("/"), InvalidRequestResponse(true));
  EXPECT_EQ(Get("/gui/"), InvalidRequestResponse(true));
}

}  // namespace
}  // namespace zuza
