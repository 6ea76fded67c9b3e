// The HTTP client over real TCP stacks on loopback against a scripted
// server, and over TLS against the openssl command's server.

#include <gtest/gtest.h>

#include <csignal>
#include <optional>
#include <string>
#include <vector>

#include "client_error_codes.h"
#include "client_loopback.h"
#include "platform/vavo_error.h"
#include "support/background_program.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "support/tls_test_certificates.h"

namespace zuza::http_client_test {
namespace {

using Split = ScriptedServer::Split;


TEST_F(ClientLoopbackTest, SingleExchangeOnTheWire) {
  ScriptedServer server({{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
                          Split::kBytewise, true}});
  const std::string port = std::to_string(server.port());
  Outcomes outcomes;
  Send("http://u:p@127.0.0.1:" + port + "/a?b=1", false, outcomes);
  const HttpClientResponse response = outcomes.Wait(0);
  EXPECT_EQ(response.error, 0) << response.error_text;
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.GetBodyAsString(), "hello");
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0],
            "GET /a?b=1 HTTP/1.1\r\n"
            "Host: 127.0.0.1:" + port + "\r\n"
            "Authorization: Basic dTpw\r\n"
            "User-Agent: Quorvik Zuza\r\n"
            "Accept-Encoding: gzip\r\n"
            "Connection: close\r\n"
            "\r\n");
}

TEST_F(ClientLoopbackTest, RequestForStoredBytesAsksNoGzipAndDecodesNone) {
  // "hello gzip", made with gzip -n.
  const std::string gzip_hello(
      "\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03\xcb\x48\xcd\xc9\xc9\x57\x48\xaf\xca\x2c\x00\x00\x19\x6a"
      "\xd2\xdf\x0a\x00\x00\x00",
      30);
  const std::string reply = "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: 30\r\n\r\n" + gzip_hello;
  for (const bool accept : {true, false}) {
    SCOPED_TRACE(accept);
    ScriptedServer server({{reply, Split::kWhole, true}});
    Outcomes outcomes;
    OnCore([&] {
      auto connection = ConnectionPool::Instance().MakeConnection<HttpClientConnection>(
          context_, false, DataPipeThreadConfig::GetDefaultConfig(), nullptr);
      ASSERT_TRUE(connection);
      HttpRequest request(HttpRequest::kGet, "http://127.0.0.1:" + std::to_string(server.port()) + "/blob");
      request.SetAcceptGzip(accept);
      connection->SendRequest(std::move(request), outcomes.Recorder());
      connections_.push_back(std::move(connection));
    });
    const HttpClientResponse response = outcomes.Wait(0);
    EXPECT_EQ(response.error, 0) << response.error_text;
    EXPECT_EQ(response.GetBodyAsString(), accept ? "hello gzip" : gzip_hello);
    ASSERT_EQ(server.requests().size(), 1u);
    const std::string head = server.requests()[0];
    EXPECT_EQ(head.find("Accept-Encoding"), accept ? head.find("Accept-Encoding: gzip\r\n") : std::string::npos);
    EXPECT_NE(server.requests()[0].find("User-Agent: "), std::string::npos);
  }
}

struct WireCase {
  const char* name;
  ScriptedServer::Answer answer;
  int32_t error;
  const char* body;
};

TEST_F(ClientLoopbackTest, RepliesSplitCutAndClosed) {
  const WireCase cases[] = {
      {"by length, byte by byte", {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nabcde", Split::kBytewise, false}, 0,
       "abcde"},
      {"to the end of the connection", {"HTTP/1.1 200 OK\r\n\r\nall of it", Split::kWhole, true}, 0, "all of it"},
      {"cut after the status line", {"HTTP/1.1 200 OK\r\n", Split::kWhole, true}, kIncompleteHeader, ""},
      {"cut body", {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabcd", Split::kBytewise, true}, kIncompleteBody,
       "abcd"},
      {"closed unanswered", {"", Split::kWhole, true}, kIncompleteHeader, ""},
  };
  for (const WireCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server({c.answer});
    Outcomes outcomes;
    Send("http://127.0.0.1:" + std::to_string(server.port()) + "/", false, outcomes);
    const HttpClientResponse response = outcomes.Wait(0);
    EXPECT_EQ(response.error, c.error) << response.error_text;
    EXPECT_EQ(response.GetBodyAsString(), c.body);
  }
}

TEST_F(ClientLoopbackTest, KeptConnectionCarriesTheNextRequest) {
  ScriptedServer server({{"HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\none", Split::kWhole, false},
                         {"HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\ntwo", Split::kBytewise, false}});
  const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/";
  Outcomes outcomes;
  HttpClientConnection* connection = Send(url + "1", true, outcomes);
  EXPECT_EQ(outcomes.Wait(0).GetBodyAsString(), "one");
  bool idle = false;
  OnCore([&] {
    idle = connection->IsIdle();
    connection->SendRequest(HttpRequest(HttpRequest::kGet, url + "2"), outcomes.Recorder());
  });
  EXPECT_TRUE(idle);
  EXPECT_EQ(outcomes.Wait(1).GetBodyAsString(), "two");
  EXPECT_EQ(server.accepted(), 1);
  ASSERT_EQ(server.requests().size(), 2u);
  EXPECT_TRUE(server.requests()[1].starts_with("GET /2 HTTP/1.1\r\n"));
  EXPECT_NE(server.requests()[1].find("Connection: keep-alive\r\n"), std::string::npos);
}

const char kOpenssl[] = "/usr/bin/openssl";

// A test CA, a server certificate it signed for "localhost", and a second
// CA that signed nothing here; made once for the binary.
class TestCertificates {
 public:
  static const TestCertificates& Get() {
    static const TestCertificates made;
    return made;
  }
  std::string Path(const std::string& name) const { return dir_.Path(name); }

 private:
  TestCertificates() {
    const std::optional<std::string> failed = WriteCaAndServerFiles(dir_.path(), "localhost");
    EXPECT_FALSE(failed) << *failed;
    const ProgramRun other = RunProgram(kOpenssl,
                                        {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "other_ca.key",
                                         "-out", "other_ca.pem", "-days", "2", "-subj", "/CN=Test other CA"},
                                        dir_.path());
    EXPECT_EQ(other.status, 0) << other.errors;
    dir_.WriteFile("page.txt", "served over TLS");
  }
  TempDir dir_;
};

struct TlsCase {
  const char* name;
  const char* host;  // the name the URL gives the server
  const char* ca;
  int32_t error;
};

TEST_F(ClientLoopbackTest, HttpsChecksTheServerAgainstTheCaAndTheName) {
  const TestCertificates& files = TestCertificates::Get();
  const std::vector<TlsCase> cases = {
      {"right name and CA", "localhost", "ca.pem", 0},
      {"other name", "127.0.0.1", "ca.pem", static_cast<int32_t>(VAVO_ERROR::SE_ENC_PEER_VERIFY_ERROR)},
      {"other CA", "localhost", "other_ca.pem", static_cast<int32_t>(VAVO_ERROR::SE_ENC_PEER_VERIFY_ERROR)},
  };
  for (const TlsCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // -WWW serves files of its working directory and closes after each.
    BackgroundProgram server(kOpenssl,
                             {"s_server", "-accept", "127.0.0.1:0", "-cert", files.Path("server.pem"), "-key",
                              files.Path("server.key"), "-WWW", "-naccept", "1"},
                             files.Path(""), dir.Path("server"));
    const std::string announced = "ACCEPT 127.0.0.1:";
    ASSERT_TRUE(WaitUntil(
        [&] { return server.Output().find('\n', server.Output().find(announced)) != std::string::npos; }))
        << server.Errors();
    const std::string output = server.Output();
    const int port = std::stoi(output.substr(output.find(announced) + announced.size()));
    Outcomes outcomes;
    Send("https://" + std::string(c.host) + ":" + std::to_string(port) + "/page.txt", false, outcomes,
         files.Path(c.ca));
    const HttpClientResponse response = outcomes.Wait(0);
    EXPECT_EQ(response.error, c.error) << response.error_text;
    if (c.error == 0) {
      EXPECT_EQ(response.status, 200);
      EXPECT_EQ(response.GetBodyAsString(), "served over TLS");
    }
    server.Signal(SIGTERM);
    server.Wait();
  }
}

}  // namespace
}  // namespace zuza::http_client_test
