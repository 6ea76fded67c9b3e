// The request reader on a loopback server: request lines and headers that
// are refused or ignored, keep-alive and HTTP/1.0, parameters from the query
// and from multipart bodies, Basic credentials, and the fixed-format reply.

#include <gtest/gtest.h>

#include <string>

#include "http/credential_throttle.h"
#include "http/http_connection.h"
#include "http/webui_credentials.h"
#include "http_test_server.h"
#include "identity/peer_id.h"
#include "netconfig/webui_settings.h"
#include "support/capture_log.h"

namespace zuza {
namespace {

using http_test::Client;
using http_test::InvalidRequestResponse;
using http_test::kServed;
using http_test::Seen;
using http_test::TestServer;

std::string CookieName() {
  return "GUID_" + GetLocalPeerId().Format() + "_8888";
}

class HttpConnectionTest : public ::testing::Test {
 protected:
  TestServer server_;
};

TEST_F(HttpConnectionTest, RefusedRequestsAreAnsweredAsInvalidAndTheConnectionServesTheNext) {
  const std::string cookie = CookieName();
  const std::string cases[] = {
      "GET /index.html HTTP/1.1\r\n\r\n",
      "get /gui/ HTTP/1.1\r\n\r\n",
      "GET /gui/ HTTP/2.0\r\n\r\n",
      "GET /gui/ HTTP/1.1\r\nAuthorization: Bearer x\r\n\r\n",
      "GET /gui/ HTTP/1.1\r\nAuthorization: Basic  \r\n\r\n",
      "GET /gui/ HTTP/1.1\r\nRange: items=0-1\r\n\r\n",
      "GET /gui/ HTTP/1.1\r\nCookie: " + cookie + "=abc\r\n\r\n",
      "GET /gui/ HTTP/1.1\r\nCookie: " + cookie + "=abcdefghij-klmnopqrs\r\n\r\n",
      "GET /gui/\r\nX-Pad: 1\r\n\r\n",
      "BREW /gui/ HTTP/1.1\r\n\r\n",
  };
  for (const std::string& request : cases) {
    SCOPED_TRACE(request);
    Client client(server_.port());
    client.Send(request);
    EXPECT_EQ(client.ReadResponse(), InvalidRequestResponse(true));
    client.Send("GET /gui/ HTTP/1.1\r\n\r\n");
    EXPECT_EQ(client.ReadResponse(), kServed);
  }
}

TEST_F(HttpConnectionTest, RefusedRequestIsReadToItsEndSoNothingInItIsServed) {
  const std::string hidden = "GET /gui/hidden HTTP/1.1\r\n\r\n";
  const std::string cases[] = {
      "BREW /gui/ HTTP/1.1\r\n" + hidden,
      "GET /gui/ HTTP/1.1\r\nRange: items=1\r\n" + hidden,
      "GET /gui/ HTTP/1.1\r\nRange: items=1\r\nContent-Length: " + std::to_string(hidden.size()) +
          "\r\n\r\n" + hidden,
      "get /gui/ HTTP/1.1\r\nContent-Length: " + std::to_string(hidden.size()) + "\r\n\r\n" + hidden,
  };
  for (const std::string& request : cases) {
    SCOPED_TRACE(request);
    Seen().Clear();
    Client client(server_.port());
    client.Send(request);
    EXPECT_EQ(client.ReadResponse(), InvalidRequestResponse(true));
    client.Send("GET /gui/shown HTTP/1.1\r\n\r\n");
    EXPECT_EQ(client.ReadResponse(), kServed);
    const auto seen = Seen().Get();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].target, "/gui/shown");
  }
}

TEST_F(HttpConnectionTest, HeadersWithoutEffectLeaveTheRequestServed) {
  const std::string cases[] = {
      "Range: bytes=5-",
      "Connection:close",
      "Cookie: other=1; GUID_x_1=abc",
      "Cookie: " + CookieName() + "=abcdefghijABCDEFGHIJ; next=1",
      "Accept: */*",
      "If-None-Match: \"x\"",
  };
  for (const std::string& header : cases) {
    SCOPED_TRACE(header);
    Client client(server_.port());
    client.Send("GET /gui/ HTTP/1.1\r\n" + header + "\r\n\r\n");
    EXPECT_EQ(client.ReadResponse(), kServed);
    client.Send("GET /gui/ HTTP/1.1\r\n\r\n");
    EXPECT_EQ(client.ReadResponse(), kServed);
  }
  const auto seen = Seen().Get();
  ASSERT_EQ(seen.size(), 2 * std::size(cases));
  EXPECT_EQ(seen[6].session_id, "abcdefghijABCDEFGHIJ");
}

TEST_F(HttpConnectionTest, CallbackOfAnInvalidRequestIsReflectedOnlyWhenItIsAName) {
  Client client(server_.port());
  client.Send("GET /index.html?callback=cb HTTP/1.1\r\n\r\n");
  EXPECT_EQ(
      client.ReadResponse(),
      "HTTP/1.1 200 OK\r\nConnection: keep-alive\r\nContent-Length: 21\r\nContent-Type: text/html\r\n\r\n"
      "cb('invalid request')");
  for (const char* callback : {"%3Cscript%3E", "a(b)", "9x", "a%0Db"}) {
    SCOPED_TRACE(callback);
    client.Send(std::string("GET /index.html?callback=") + callback + " HTTP/1.1\r\n\r\n");
    EXPECT_EQ(client.ReadResponse(), InvalidRequestResponse(true));
  }
  client.Send("GET /index.html?callback=" + std::string(65, 'a') + " HTTP/1.1\r\n\r\n");
  EXPECT_EQ(client.ReadResponse(), InvalidRequestResponse(true));
}

TEST_F(HttpConnectionTest, Http10IsClosedAfterTheAnswerUnlessKeptAlive) {
  {
    Client client(server_.port());
    client.Send("GET /gui/ HTTP/1.0\r\n\r\n");
    EXPECT_EQ(client.ReadUntilClosed(), std::optional<std::string>(kServed));
  }
  {
    Client client(server_.port());
    client.Send("GET /gui/ HTTP/1.1\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(client.ReadUntilClosed(), std::optional<std::string>(kServed));
  }
  Client client(server_.port());
  client.Send("GET /gui/ HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n");
  EXPECT_EQ(client.ReadResponse(), kServed);
  client.Send("GET /gui/ HTTP/1.1\r\n\r\n");
  EXPECT_EQ(client.ReadResponse(), kServed);
}

TEST_F(HttpConnectionTest, FifteenBytesAreNotRoutedUntilMoreArrive) {
  Client client(server_.port());
  client.Send("GET / HTTP/1.0\n");
  ASSERT_TRUE(server_.WaitOnNetworkThread(
      [] { return TestServer::AnyConnection([](HttpConnection& c) { return c.read_buffered() == 15; }); }));
  server_.RunIterations(3);
  EXPECT_FALSE(client.ClosedNow());
  EXPECT_TRUE(Seen().Get().empty());
  client.Send("\n");
  EXPECT_EQ(client.ReadUntilClosed(), std::optional<std::string>(kServed));
  ASSERT_EQ(Seen().Get().size(), 1u);
  EXPECT_EQ(Seen().Get()[0].target, "/");
}

TEST_F(HttpConnectionTest, QueryAndRequestFieldsReachTheHandler) {
  Client client(server_.port());
  client.Send(
      "GET /gui/x?a=1&a=2&b=%41+c HTTP/1.1\r\nUser-Agent:   probe/1\r\n"
      "Content-Type: text/plain; charset=x\r\n\r\n");
  EXPECT_EQ(client.ReadResponse(), kServed);
  const auto seen = Seen().Get();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].target, "/gui/x?a=1&a=2&b=%41+c");
  EXPECT_EQ(seen[0].params_json, R"({"a":["1","2"],"b":"A c"})");
  EXPECT_EQ(seen[0].user_agent, "probe/1");
  EXPECT_EQ(seen[0].content_type, "text/plain");
}

// A value that would reach a handler cut short at a NUL ("a.txt%00junk" read
// as "a.txt") refuses the request whole; the handler never sees it. Names
// are not decoded, and an escaped "%" is no NUL.
TEST_F(HttpConnectionTest, AQueryValueHoldingANulIsRefusedNotCut) {
  struct Case {
    const char* name;
    std::string target;
    const char* params;  // null: refused
  };
  const Case cases[] = {
      {"an escaped NUL in a path", "/gui/?action=getattr&path=a.txt%00junk", nullptr},
      {"a value that is only a NUL", "/gui/x?a=%00", nullptr},
      {"a NUL in the last of several values", "/gui/x?a=1&a=2&b=x%00", nullptr},
      {"the other spelling the decoder reads as NUL", "/gui/x?a=b%p0", nullptr},
      {"a NUL byte as it stands", std::string("/gui/x?a=b\0c", 12), nullptr},
      {"a NUL byte in the path", std::string("/gui/x\0y", 8), nullptr},
      {"a callback beside the NUL", "/gui/x?callback=cb&a=%00", nullptr},
      {"an escaped percent sign", "/gui/x?a=%2500", R"({"a":"%00"})"},
      {"an escape in a name", "/gui/x?a%00=1", R"({"a%00":"1"})"},
  };
  Client client(server_.port());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Seen().Clear();
    client.Send("GET " + c.target + " HTTP/1.1\r\n\r\n");
    if (!c.params) {
      EXPECT_EQ(client.ReadResponse(), InvalidRequestResponse(true));
      EXPECT_TRUE(Seen().Get().empty());
      continue;
    }
    EXPECT_EQ(client.ReadResponse(), kServed);
    const auto seen = Seen().Get();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].params_json, c.params);
  }
}

std::string Post(const std::string& content_type, const std::string& body) {
  return "POST /gui/upload HTTP/1.1\r\nContent-Type: " + content_type +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

TEST_F(HttpConnectionTest, MultipartPartsBecomeParameters) {
  struct Case {
    const char* name;
    std::string content_type;
    std::string body;
    const char* params;
  };
  const std::string zero_after_two("ab\0cd", 5);
  const Case cases[] = {
      {"two parts and a repeated name", "multipart/form-data; boundary=XX",
       "--XX\r\nContent-Disposition: form-data; name=\"f\"\r\n\r\none\r\n"
       "--XX\r\ncontent-disposition: form-data; NAME=g\r\nContent-Type: text/plain\r\n\r\nline1\r\nline2\r\n"
       "--XX\r\nContent-Disposition: form-data; name=\"f\"\r\n\r\ntwo\r\n--XX--\r\n",
       R"({"f":["one","two"],"g":"line1\r\nline2"})"},
      {"a zero byte after two bytes", "multipart/form-data; boundary=XX",
       "--XX\r\nContent-Disposition: form-data; name=\"f\"\r\n\r\n" + zero_after_two + "\r\n--XX--\r\n",
       R"({"f":"ab"})"},
      {"a quoted boundary", "multipart/form-data; boundary=\"XX\"",
       "--XX\r\nContent-Disposition: form-data; name=\"f\"\r\n\r\none\r\n--XX--\r\n", "{}"},
      {"a boundary within two bytes of the data", "multipart/form-data; boundary=XX",
       "--XX\r\nContent-Disposition: form-data; name=\"f\"\r\n\r\n--XX--\r\n", R"({"f":""})"},
      {"a part without a name", "multipart/form-data; boundary=XX",
       "--XX\r\nContent-Disposition: form-data\r\n\r\none\r\n--XX--\r\n", "{}"},
      {"a body that ends without the last boundary", "multipart/form-data; boundary=XX",
       "--XX\r\nContent-Disposition: form-data; name=\"f\"\r\n\r\none", "{}"},
  };
  Client client(server_.port());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Seen().Clear();
    client.Send(Post(c.content_type, c.body));
    EXPECT_EQ(client.ReadResponse(), kServed);
    const auto seen = Seen().Get();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].params_json, c.params);
    EXPECT_EQ(seen[0].body, c.body);
  }
}

TEST_F(HttpConnectionTest, BodiesOfEveryMethodAreReadByContentLength) {
  Client client(server_.port());
  client.Send("POST /gui/x HTTP/1.1\r\nContent-Length: 0\r\n\r\n");
  EXPECT_EQ(client.ReadResponse(), kServed);
  client.Send("POST /gui/x HTTP/1.1\r\n\r\n");
  EXPECT_EQ(client.ReadResponse(), kServed);
  // A GET's body is its own, not the next request.
  client.Send("GET /gui/x HTTP/1.1\r\nContent-Length: 21\r\n\r\nGET /gui/y HTTP/1.1\r\n");
  EXPECT_EQ(client.ReadResponse(), kServed);
  client.Send("POST /gui/z HTTP/1.1\r\nContent-Length: 5\r\n\r\nhel");
  client.Send("lo");
  EXPECT_EQ(client.ReadResponse(), kServed);
  const auto seen = Seen().Get();
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].body, "");
  EXPECT_EQ(seen[1].body, "");
  EXPECT_EQ(seen[2].body, "GET /gui/y HTTP/1.1\r\n");
  EXPECT_EQ(seen[3].body, "hello");
  EXPECT_EQ(seen[3].method, HttpConnection::Method::kPost);
}

TEST_F(HttpConnectionTest, PipelinedRequestsAreServedInOrder) {
  Client client(server_.port());
  client.Send("GET /gui/1 HTTP/1.1\r\n\r\nGET /gui/2 HTTP/1.1\r\n\r\nGET /api/3 HTTP/1.1\r\n\r\n");
  EXPECT_EQ(client.ReadResponse(), kServed);
  EXPECT_EQ(client.ReadResponse(), kServed);
  // The API route is off: the third is invalid.
  EXPECT_EQ(client.ReadResponse(), InvalidRequestResponse(true));
  const auto seen = Seen().Get();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].target, "/gui/1");
  EXPECT_EQ(seen[1].target, "/gui/2");
}

TEST_F(HttpConnectionTest, BasicCredentialsAreCheckedAgainstTheWebUiLogin) {
  g_webui_settings.username.Set(std::string("admin"));
  ASSERT_TRUE(HashWebuiPassword("secret"));
  struct Case {
    const char* credentials;  // Base64 of user:password
    bool accepted;
    const char* log;
  };
  const Case cases[] = {
      {"YWRtaW46c2VjcmV0", true, nullptr},                                       // admin:secret
      {"YWRtaW46d3Jvbmc=", false, "HTTP: IP 127.0.0.1: Bad username/password"},  // admin:wrong
      {"QWRtaW46c2VjcmV0", false, "HTTP: IP 127.0.0.1: Bad username/password"},  // Admin:secret
      {"YWRtaW4=", false, nullptr},                                              // admin (no colon)
      {"!!!!", false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.credentials);
    // Past the delay and the log interval a failure before has set.
    server_.AdvanceSeconds(kCredentialLogIntervalMs / 1000);
    CaptureLog log;
    Client client(server_.port());
    client.Send(std::string("GET /gui/auth HTTP/1.1\r\nAuthorization:\tbasic ") + c.credentials + "\r\n\r\n");
    const std::string response = client.ReadResponse();
    EXPECT_EQ(response.substr(0, 15), c.accepted ? "HTTP/1.1 200 OK" : "HTTP/1.1 401 Un");
    if (c.log) {
      EXPECT_TRUE(log.Contains(c.log));
    }
    if (c.accepted) {
      EXPECT_FALSE(log.Contains("Bad username/password"));
    }
  }
}

TEST_F(HttpConnectionTest, CredentialsAreNotCheckedWhileNeitherWebUiNorApiIsOn) {
  g_webui_settings.username.Set(std::string("admin"));
  ASSERT_TRUE(HashWebuiPassword("secret"));
  Client client(server_.port());
  client.Send("GET /gui/auth HTTP/1.1\r\n");
  ASSERT_TRUE(server_.WaitOnNetworkThread([] {
    return TestServer::AnyConnection(
        [](HttpConnection& c) { return c.read_state() == HttpConnection::ReadState::kHeaders; });
  }));
  g_webui_settings.enable = 0;
  CaptureLog log;
  client.Send("Authorization: Basic YWRtaW46d3Jvbmc=\r\n\r\n");  // admin:wrong
  EXPECT_EQ(client.ReadResponse().substr(0, 15), "HTTP/1.1 401 Un");
  EXPECT_FALSE(log.Contains("Bad username/password"));
}

TEST_F(HttpConnectionTest, ServerReplyWritesItsFixedFormatAndDropsTheBodyOfAFailure) {
  {
    Client client(server_.port());
    client.Send("GET /gui/reply200 HTTP/1.1\r\n\r\n");
    EXPECT_EQ(
        client.ReadUntilClosed(),
        std::optional<std::string>("HTTP/1.1 200 OK\r\nX-First: 1\r\nContent-Length: 10\r\n"
                                   "Content-Type: text/html; charset=UTF-8\r\n"
                                   "Cache-Control: no-cache, no-store, must-revalidate\r\nX-After: 1\r\n"
                                   "Connection: close\r\n\r\nreply body"));
  }
  Client client(server_.port());
  client.Send("GET /gui/reply404 HTTP/1.1\r\n\r\n");
  EXPECT_EQ(client.ReadUntilClosed(),
            std::optional<std::string>("HTTP/1.1 404 Not Found\r\nX-First: 1\r\nContent-Length: 0\r\n"
                                       "Content-Type: text/html; charset=UTF-8\r\n"
                                       "Cache-Control: no-cache, no-store, must-revalidate\r\nX-After: 1\r\n"
                                       "Connection: close\r\n\r\n"));
}

TEST_F(HttpConnectionTest, AnswerGivenLaterHoldsTheNextRequestBack) {
  Client client(server_.port());
  client.Send("GET /gui/later HTTP/1.1\r\n\r\nGET /gui/next HTTP/1.1\r\n\r\n");
  ASSERT_TRUE(server_.WaitOnNetworkThread([] { return http_test::Pending() != nullptr; }));
  server_.RunIterations(3);
  EXPECT_EQ(Seen().Get().size(), 1u);
  {
    NetworkLockGuard lock;
    auto* pending = static_cast<http_test::TestConnection*>(http_test::Pending());
    pending->AddResponseHeaderLine("X-Later: yes\r\nInjected: no");
    pending->Answer(200, "seen webui");
    pending->ReleaseRef();
    http_test::Pending() = nullptr;
  }
  Network_Wakeup(true);
  EXPECT_EQ(client.ReadResponse(),
            "HTTP/1.1 200 OK\r\nConnection: keep-alive\r\nContent-Length: 10\r\nContent-Type: text/plain\r\n"
            "X-Later: yes\r\n\r\nseen webui");
  EXPECT_EQ(client.ReadResponse(), kServed);
  ASSERT_EQ(Seen().Get().size(), 2u);
  EXPECT_EQ(Seen().Get()[1].target, "/gui/next");
}

TEST_F(HttpConnectionTest, ResponseHeadersCarryTheOptionalLines) {
  Client client(server_.port());
  client.Send("GET /gui/later HTTP/1.1\r\n\r\n");
  ASSERT_TRUE(server_.WaitOnNetworkThread([] { return http_test::Pending() != nullptr; }));
  {
    NetworkLockGuard lock;
    HttpConnection* pending = http_test::Pending();
    ASSERT_TRUE(pending->mutable_session_id().Parse("abcdefghijABCDEFGHIJ"));
    pending->ScheduleCookie();
    pending->SendResponseHeaders(0, 404, nullptr, "gzip", true, false, "", true);
    EXPECT_FALSE(pending->cookie_scheduled());
    pending->HandOverForNextRequest();
    pending->ReleaseRef();
    http_test::Pending() = nullptr;
  }
  Network_Wakeup(true);
  EXPECT_EQ(client.ReadUntilClosed(),
            std::optional<std::string>("HTTP/1.1 404 ERROR\r\nConnection: close\r\nContent-Length: 0\r\n"
                                       "Content-Type: text/html\r\n"
                                       "WWW-Authenticate: Basic realm=\"Quorvik Zuza\"\r\n"
                                       "Content-Encoding: gzip\r\nETag: \r\nSet-Cookie: " +
                                       CookieName() +
                                       "=abcdefghijABCDEFGHIJ; path=/; HttpOnly; SameSite=Strict\r\n"
                                       "Cache-Control: no-cache, no-store, must-revalidate\r\n\r\n"));
}

}  // namespace
}  // namespace zuza
