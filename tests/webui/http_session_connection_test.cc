#include "webui/http_session_connection.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "http/http_test_server.h"
#include "netconfig/network_lock.h"
#include "webui/web_cache.h"

namespace zuza {
namespace {

using http_test::Client;
using http_test::TestServer;

// A web UI connection that answers by its target:
//   /gui/session  the session (made when needed): "guest" or "full"
//   /gui/poll     parks the request in its session, or answers the refusal
//   /gui/param    the values of "a" at index 0, 1 and 2, "-" for none
class SessionConnection final : public HttpSessionConnection {
 public:
  using HttpSessionConnection::HttpSessionConnection;

  void HandleRequest() override {
    if (target().starts_with("/gui/session")) {
      WebUISession* session = GetSession(true);
      Answer(200, session ? (session->guest() ? "guest" : "full") : "none");
    } else if (target().starts_with("/gui/poll")) {
      const int status = StartLongPoll();
      if (status == 0) {
        set_read_state(ReadState::kAnswerPending);
      } else {
        Answer(status, "refused");
      }
    } else {
      std::string text;
      for (size_t index = 0; index < 3; ++index) text += std::string(GetParam("a", index).value_or("-")) + ";";
      Answer(200, text);
    }
  }

 private:
  void Answer(int status, const std::string& text) {
    SendResponseHeaders(static_cast<int64_t>(text.size()), status, "text/plain", nullptr, true, true, nullptr, false);
    Write(text.data(), text.size());
    HandOverForNextRequest();
  }
};

HttpConnection* MakeSessionConnection(const SockAddr& remote) { return new SessionConnection(remote); }

class HttpSessionConnectionTest : public ::testing::Test {
 protected:
  HttpSessionConnectionTest() {
    NetworkLockGuard lock;
    SetHttpConnectionMaker(HttpRoute::kWebui, MakeSessionConnection);
  }

  std::string Get(Client& client, const std::string& target, const std::string& cookie = "") {
    std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    if (!cookie.empty()) request += "Cookie: " + cookie + "\r\n";
    client.Send(request + "\r\n");
    return client.ReadResponse();
  }

  // The cookie a response sets ("name=value"), empty when none.
  static std::string SetCookie(const std::string& response) {
    std::smatch match;
    if (!std::regex_search(response, match, std::regex("Set-Cookie: (GUID_[0-9A-Z]+_[0-9]+=[0-9a-zA-Z]{20}); path=/; HttpOnly; SameSite=Strict\r\n"))) {
      return "";
    }
    return match[1];
  }

  TestServer server_;
};

TEST_F(HttpSessionConnectionTest, TheCookieSentOnceAndReturnedMakesAFullSession) {
  Client client(server_.port());
  const std::string first = Get(client, "/gui/session");
  EXPECT_TRUE(first.ends_with("guest")) << first;
  const std::string cookie = SetCookie(first);
  ASSERT_FALSE(cookie.empty()) << first;

  const std::string second = Get(client, "/gui/session", cookie);
  EXPECT_TRUE(second.ends_with("full")) << second;
  EXPECT_EQ(SetCookie(second), "") << second;

  // A client without the cookie gets a new guest and a new cookie each time.
  const std::string other = Get(client, "/gui/session");
  EXPECT_TRUE(other.ends_with("guest")) << other;
  EXPECT_NE(SetCookie(other), cookie);
}

TEST_F(HttpSessionConnectionTest, ParamsAreReadByNameAndIndex) {
  Client client(server_.port());
  EXPECT_TRUE(Get(client, "/gui/param?a=1&a=2").ends_with("1;2;-;"));
  EXPECT_TRUE(Get(client, "/gui/param?a=x").ends_with("x;-;-;"));
  EXPECT_TRUE(Get(client, "/gui/param?b=x").ends_with("-;-;-;"));
}

TEST_F(HttpSessionConnectionTest, AGuestsPollIsRefusedAndAFullSessionsPollWaitsForEvents) {
  Client client(server_.port());
  const std::string first = Get(client, "/gui/poll");
  EXPECT_TRUE(first.starts_with("HTTP/1.1 506")) << first;
  const std::string cookie = SetCookie(first);
  ASSERT_FALSE(cookie.empty()) << first;

  client.Send("GET /gui/poll HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: " + cookie + "\r\n\r\n");
  WebUIGuid id;
  ASSERT_TRUE(id.Parse(cookie.substr(cookie.find('=') + 1)));
  const SockAddr remote = SockAddr::Parse("127.0.0.1:1");
  WebUISession* session = nullptr;
  ASSERT_TRUE(server_.WaitOnNetworkThread([&] {
    session = GetWebCache().GetSession(&id, false, &remote);
    return session && session->waiting_count() == 1;
  }));
  EXPECT_TRUE(session->QueueEvent(5, "e", false));
  {
    NetworkLockGuard lock;
    GetWebCache().FlushPendingEvents();
  }
  const std::string events = client.ReadResponse();
  EXPECT_TRUE(events.ends_with(R"({"value":[{"id":5,"time":1700000000,"value":"e"}]})")) << events;
}

}  // namespace
}  // namespace zuza
