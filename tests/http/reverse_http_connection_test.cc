// Routing of each request on a loopback server: the route table with its
// switches, the redirect to HTTPS, TLS detection, and real clients (curl,
// openssl s_client) against it.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http/reverse_http_connection.h"
#include "http_test_server.h"
#include "netconfig/webui_config_switches.h"
#include "netconfig/webui_settings.h"
#include "support/run_program.h"

namespace zuza {
namespace {

using http_test::Client;
using http_test::InvalidRequestResponse;
using http_test::Seen;
using http_test::TestServer;

std::string Served(const std::string& route) {
  return "HTTP/1.1 200 OK\r\nConnection: keep-alive\r\nContent-Length: " + std::to_string(5 + route.size()) +
         "\r\nContent-Type: text/plain\r\n\r\nseen " + route;
}

class ReverseHttpConnectionTest : public ::testing::Test {
 protected:
  void ForceHttps() {
    WebUIListenerConfig config;
    config.force_https = true;
    SetWebUIListenerConfig(config);
  }

  TestServer server_;
};

TEST_F(ReverseHttpConnectionTest, RouteTableChoosesTheConnectionClass) {
  struct Case {
    std::string request;
    bool webui;
    bool api;
    const char* route;  // null: invalid
  };
  const Case cases[] = {
      {"GET /gui/ HTTP/1.1\r\n\r\n", true, true, "webui"},
      {"POST /gui/x HTTP/1.1\r\n\r\n", true, true, "webui"},
      {"GET /favicon.ico HTTP/1.1\r\n\r\n", true, true, "webui"},
      {"GET / HTTP/1.1\r\n\r\n", true, true, "webui"},
      {"GET /index.html HTTP/1.1\r\n\r\n", true, true, nullptr},
      {"GET /gui/ HTTP/1.1\r\n\r\n", false, true, nullptr},
      {"GET /api HTTP/1.1\r\n\r\n", true, true, "api"},
      {"GET /apix HTTP/1.1\r\n\r\n", true, true, "api"},
      {"OPTIONS /api/x HTTP/1.1\r\n\r\n", true, true, "api"},
      {"DELETE /api/x HTTP/1.1\r\n\r\n", true, true, "api"},
      {"PATCH /api/x HTTP/1.1\r\n\r\n", true, true, "api"},
      {"HEAD /api HTTP/1.1\r\n\r\n", true, true, nullptr},
      {"GET /api/x HTTP/1.1\r\n\r\n", true, false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request + (c.webui ? " webui" : "") + (c.api ? " api" : ""));
    g_webui_settings.enable = c.webui ? 1 : 0;
    SetApiEnabledCheck(c.api ? +[] { return true; } : nullptr);
    Client client(server_.port());
    client.Send(c.request);
    EXPECT_EQ(client.ReadResponse(), c.route ? Served(c.route) : InvalidRequestResponse(true));
  }
}

TEST_F(ReverseHttpConnectionTest, RouteWithoutAMakerIsDisabled) {
  SetApiEnabledCheck([] { return true; });
  {
    NetworkLockGuard lock;
    SetHttpConnectionMaker(HttpRoute::kApi, nullptr);
  }
  Client client(server_.port());
  client.Send("GET /api/x HTTP/1.1\r\n\r\n");
  EXPECT_EQ(client.ReadResponse(), InvalidRequestResponse(true));
}

TEST_F(ReverseHttpConnectionTest, ForcedHttpsRedirectsPlainRequestsToTheHostAsSent) {
  ForceHttps();
  for (bool webui : {true, false}) {
    SCOPED_TRACE(webui);
    g_webui_settings.enable = webui ? 1 : 0;
    Client client(server_.port());
    client.Send("GET /gui/x?y HTTP/1.1\r\nUser-Agent: t\r\nhOsT:   Example.org:8443\r\n\r\n");
    EXPECT_EQ(client.ReadUntilClosed(),
              std::optional<std::string>("HTTP/1.1 301 Moved Permanently\r\nConnection: close\r\n"
                                         "Location: https://Example.org:8443\r\n\r\n"));
  }
  EXPECT_TRUE(Seen().Get().empty());
}

TEST_F(ReverseHttpConnectionTest, ForcedHttpsWithoutHostWaitsForIt) {
  ForceHttps();
  Client client(server_.port());
  client.Send("GET /gui/ HTTP/1.1\r\nAccept: */*\r\n");
  // Loopback bytes are in the server's queue once sent; a few iterations
  // read them.
  server_.RunIterations(5);
  EXPECT_FALSE(client.ClosedNow());
  client.Send("Host: example.net:1\r\n\r\n");
  EXPECT_EQ(
      client.ReadUntilClosed(),
      std::optional<std::string>(
          "HTTP/1.1 301 Moved Permanently\r\nConnection: close\r\nLocation: https://example.net:1\r\n\r\n"));
}

TEST_F(ReverseHttpConnectionTest, ClientHelloWithoutForcedHttpsGetsNoTlsAnswer) {
  // The start of a TLS 1.2 ClientHello record, then a line end so that the
  // invalid request is answered.
  const std::string hello =
      std::string("\x16\x03\x01\x00\xf0\x01\x00\x00\xec\x03\x03", 11) + std::string(20, 'r') + "\r\n\r\n";
  Client client(server_.port());
  client.Send(hello);
  EXPECT_EQ(client.ReadResponse(), InvalidRequestResponse(true));
}

TEST_F(ReverseHttpConnectionTest, BrokenClientHelloWithForcedHttpsClosesTheConnection) {
  ForceHttps();
  // A whole record that announces a ClientHello but holds garbage.
  const std::string hello = std::string("\x16\x03\x01\x00\xf0\x01\x00\x00\xec", 9) + std::string(236, 'r') +
                            "GET /gui/ HTTP/1.1\r\n\r\n";
  Client client(server_.port());
  client.Send(hello);
  const std::optional<std::string> answer = client.ReadUntilClosed();
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->find("HTTP/1.1"), std::string::npos);
  EXPECT_TRUE(Seen().Get().empty());
}

TEST_F(ReverseHttpConnectionTest, OpensslClientIsRoutedWhenHttpsIsForced) {
  ForceHttps();
  const std::string request = "GET /gui/tls HTTP/1.0\r\nHost: h\r\n\r\n";
  const ProgramRun run = RunProgram(
      "/usr/bin/openssl",
      {"s_client", "-connect", "127.0.0.1:" + std::to_string(server_.port()), "-quiet", "-ign_eof"}, "/",
      FeedStandardInput, const_cast<std::string*>(&request));
  EXPECT_NE(run.output.find("\r\n\r\nseen webui"), std::string::npos) << run.output << run.errors;
  ASSERT_EQ(Seen().Get().size(), 1u);
  EXPECT_EQ(Seen().Get()[0].target, "/gui/tls");
}

TEST_F(ReverseHttpConnectionTest, CurlKeepsTheConnectionAcrossRequests) {
  g_webui_settings.username.Set(std::string("admin"));
  ASSERT_TRUE(HashWebuiPassword("pw"));
  const std::string base = "http://127.0.0.1:" + std::to_string(server_.port());
  const ProgramRun run = RunProgram("/usr/bin/curl",
                                    {"-sS", "-u", "admin:pw", "-A", "curl-test", base + "/gui/auth", "--next",
                                     "-sS", base + "/gui/x?a=1&a=2", "--next", "-sS", base + "/index.html"},
                                    "/");
  EXPECT_EQ(run.status, 0) << run.errors;
  EXPECT_EQ(run.output, "yesseen webui\r\ninvalid request");
  const auto seen = Seen().Get();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].user_agent, "curl-test");
  EXPECT_EQ(seen[1].params_json, R"({"a":["1","2"]})");
}

TEST_F(ReverseHttpConnectionTest, CurlOverHttpsWhenForced) {
  ForceHttps();
  const std::string url = "https://127.0.0.1:" + std::to_string(server_.port()) + "/gui/s?q=1";
  const ProgramRun run = RunProgram("/usr/bin/curl", {"-sS", "-k", url, "--next", "-sS", "-k", url}, "/");
  EXPECT_EQ(run.status, 0) << run.errors;
  EXPECT_EQ(run.output, "seen webuiseen webui");
  ASSERT_EQ(Seen().Get().size(), 2u);
}

}  // namespace
}  // namespace zuza
