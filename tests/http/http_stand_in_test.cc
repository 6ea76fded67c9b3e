// The HTTP stand-in frame that the cloud services' stand-ins are built on,
// driven by the program's own client pool over loopback: what it reads of a
// request, how it answers, and each scripted fault as the client meets it.

#include "support/http_stand_in.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "client_error_codes.h"
#include "client_loopback.h"
#include "http/http_connection_pool.h"
#include "settings/setting_ids.h"
#include "settings/transfer_settings.h"

namespace zuza::http_client_test {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

class HttpStandInTest : public ClientLoopbackTest {
 protected:
  void SetUp() override {
    ClientLoopbackTest::SetUp();
    // Room for eight exchanges in flight.
    context_->settings()->SetByIndex<int32_t>(kDiskWorkerPoolSize, 4);
    pool_ = std::make_unique<HttpConnectionPool>(context_);
  }
  void TearDown() override {
    pool_.reset();
    ClientLoopbackTest::TearDown();
  }

  HttpClientResponse Get(const std::string& url) { return pool_->SendRequest(HttpRequest(HttpRequest::kGet, url)); }

  std::unique_ptr<HttpConnectionPool> pool_;
};

// Answers with the method and the path.
StandInReply Echo(const StandInRequest& request) {
  return {200, {}, request.method + " " + request.path};
}

TEST_F(HttpStandInTest, ReadsTheRequestWholeAndSendsTheHandlersAnswer) {
  HttpStandIn stand_in([](const StandInRequest& request) {
    return StandInReply{201, {{"ETag", "\"0x8D1\""}, {"x-ms-request-id", "r1"}}, "made " + request.body};
  });
  HttpRequest put(HttpRequest::kPut, stand_in.url("/acct/share/dir%2Fa%20b.txt?comp=range&v=a%2Bb+c&flag&=x&&n=%41"));
  put.SetHeader("x-ms-date", "Wed, 30 Dec 2026 22:00:00 GMT");
  put.SetHeader("x-ms-write", "  update ");
  put.SetBody(ByteVector("12345", 5), kHttpContentOctetStream);
  const HttpClientResponse response = pool_->SendRequest(std::move(put));
  ASSERT_EQ(response.error, 0) << response.error_text;
  EXPECT_EQ(response.status, 201);
  EXPECT_EQ(response.GetHeader("etag"), "\"0x8D1\"");
  EXPECT_EQ(response.GetHeader("x-ms-request-id"), "r1");
  EXPECT_EQ(response.GetBodyAsString(), "made 12345");

  const std::vector<StandInRequest> log = stand_in.requests();
  ASSERT_EQ(log.size(), 1u);
  const StandInRequest& request = log[0];
  EXPECT_EQ(request.number, 0u);
  EXPECT_EQ(request.method, "PUT");
  EXPECT_EQ(request.target, "/acct/share/dir%2Fa%20b.txt?comp=range&v=a%2Bb+c&flag&=x&&n=%41");
  EXPECT_EQ(request.path, "/acct/share/dir%2Fa%20b.txt");
  EXPECT_EQ(request.query, (Pairs{{"comp", "range"}, {"v", "a+b+c"}, {"flag", ""}, {"", "x"}, {"n", "A"}}));
  EXPECT_EQ(request.Query("v"), "a+b+c");
  EXPECT_EQ(request.Query("V"), std::nullopt);
  EXPECT_EQ(request.body, "12345");
  // The lines the caller set, in its order, beside those the client adds.
  ASSERT_FALSE(request.headers.empty());
  EXPECT_EQ(request.headers.front(), (std::pair<std::string, std::string>{"Host", "127.0.0.1:" +
                                                                             std::to_string(stand_in.port())}));
  EXPECT_EQ(request.Header("X-MS-DATE"), "Wed, 30 Dec 2026 22:00:00 GMT");
  EXPECT_EQ(request.Header("x-ms-write"), "update");
  EXPECT_EQ(request.Header("content-length"), "5");
  EXPECT_EQ(request.Header("Content-Type"), "application/octet-stream");
  EXPECT_EQ(request.Header("Range"), std::nullopt);
  EXPECT_TRUE(stand_in.complaints().empty());
}

TEST_F(HttpStandInTest, KeepsTheConnectionAndAnswersHeadWithoutBody) {
  HttpStandIn stand_in([](const StandInRequest& request) {
    if (request.method == "HEAD") return StandInReply{200, {{"Content-Length", "1234"}}, ""};
    return Echo(request);
  });
  EXPECT_EQ(Get(stand_in.url("/a")).GetBodyAsString(), "GET /a");
  const HttpClientResponse head = pool_->SendRequest(HttpRequest(HttpRequest::kHead, stand_in.url("/b")));
  ASSERT_EQ(head.error, 0) << head.error_text;
  EXPECT_EQ(head.content_length, 1234);
  EXPECT_TRUE(head.body.empty());
  // A HEAD answer to a handler that returns a body announces it and sends none:
  // the connection stays in step for the next request.
  EXPECT_EQ(Get(stand_in.url("/c")).GetBodyAsString(), "GET /c");

  const std::vector<StandInRequest> log = stand_in.requests();
  ASSERT_EQ(log.size(), 3u);
  for (size_t i = 0; i < log.size(); ++i) {
    EXPECT_EQ(log[i].number, i);
    EXPECT_EQ(log[i].connection, 0u) << "one kept-alive connection";
  }
  EXPECT_EQ(log[1].method, "HEAD");
}

// Each fault meets one request, the first later one it accepts; the requests
// around it get the handler's answers.
TEST_F(HttpStandInTest, ScriptedFaultsMeetOneRequestEach) {
  constexpr int32_t kTcpError = static_cast<int32_t>(VAVO_ERROR::SE_NET_TCP_ERROR);
  struct Case {
    const char* name;
    StandInFault::Kind kind;
    int32_t error;  // of the faulty exchange as the client saw it
    int status;
    std::string body;
  } cases[] = {
      {"status", StandInFault::Kind::kStatus, 0, 503, "busy"},
      {"cut body", StandInFault::Kind::kCutBody, kIncompleteBody, 200, ""},
      {"reset", StandInFault::Kind::kReset, kTcpError, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpStandIn stand_in(Echo);
    // Meets the first request to /2, not the request to /1 before it.
    stand_in.AddFault({c.kind, 503, "busy", [](const StandInRequest& request) { return request.path == "/2"; }});
    EXPECT_EQ(Get(stand_in.url("/1")).GetBodyAsString(), "GET /1");
    const HttpClientResponse faulty = Get(stand_in.url("/2"));
    EXPECT_EQ(faulty.error, c.error) << faulty.error_text;
    EXPECT_EQ(faulty.status, c.status);
    if (c.error == 0) {
      EXPECT_EQ(faulty.GetBodyAsString(), c.body);
    }
    EXPECT_EQ(Get(stand_in.url("/2")).GetBodyAsString(), "GET /2") << "a fault applies once";
    EXPECT_EQ(stand_in.requests().size(), 3u) << "faulty requests are logged too";
  }
}

TEST_F(HttpStandInTest, FaultsWithoutPredicateMeetTheNextRequestsInOrder) {
  HttpStandIn stand_in(Echo);
  stand_in.AddFault({StandInFault::Kind::kStatus, 500, "first", nullptr});
  stand_in.AddFault({StandInFault::Kind::kStatus, 404, "second", nullptr});
  EXPECT_EQ(Get(stand_in.url("/1")).status, 500);
  const HttpClientResponse second = Get(stand_in.url("/2"));
  EXPECT_EQ(second.status, 404);
  EXPECT_EQ(second.GetBodyAsString(), "second");
  EXPECT_EQ(Get(stand_in.url("/3")).status, 200);
}

// Held answers show requests that are in flight at the same time: all three
// reach the stand-in before any is answered.
TEST_F(HttpStandInTest, HeldAnswersWaitForTheRelease) {
  HttpStandIn stand_in(Echo);
  for (int i = 0; i < 3; ++i) stand_in.AddFault({StandInFault::Kind::kHold, 0, "", nullptr});
  Outcomes outcomes;
  for (const char* path : {"/1", "/2", "/3"}) {
    pool_->SendRequest(
        HttpRequest(HttpRequest::kGet, stand_in.url(path)),
        [&outcomes](HttpClientResponse&& response) { outcomes.Record(std::move(response)); }, true);
  }
  ASSERT_TRUE(stand_in.WaitForHeld(3));
  EXPECT_EQ(outcomes.count(), 0u);
  std::vector<size_t> connections;
  for (const StandInRequest& request : stand_in.requests()) connections.push_back(request.connection);
  std::sort(connections.begin(), connections.end());
  EXPECT_EQ(connections, (std::vector<size_t>{0, 1, 2}));

  stand_in.ReleaseHeld();
  std::vector<std::string> bodies;
  for (size_t i = 0; i < 3; ++i) {
    const HttpClientResponse response = outcomes.Wait(i);
    EXPECT_EQ(response.error, 0) << response.error_text;
    bodies.push_back(response.GetBodyAsString());
  }
  std::sort(bodies.begin(), bodies.end());
  EXPECT_EQ(bodies, (std::vector<std::string>{"GET /1", "GET /2", "GET /3"}));
  // Nothing is held any more: the next answer goes out at once.
  EXPECT_EQ(Get(stand_in.url("/4")).GetBodyAsString(), "GET /4");
}

TEST_F(HttpStandInTest, CheckerComplaintsAreKeptAndTheRequestStillAnswered) {
  HttpStandIn stand_in(Echo);
  stand_in.SetChecker([](const StandInRequest& request) -> std::optional<std::string> {
    if (request.Header("x-ms-version") != "2019-07-07") return "no x-ms-version 2019-07-07";
    return std::nullopt;
  });
  HttpRequest versioned(HttpRequest::kGet, stand_in.url("/ok"));
  versioned.SetHeader("x-ms-version", "2019-07-07");
  EXPECT_EQ(pool_->SendRequest(std::move(versioned)).status, 200);
  EXPECT_EQ(Get(stand_in.url("/bare?x=1")).status, 200);
  EXPECT_EQ(stand_in.complaints(), (std::vector<std::string>{"request 1 (GET /bare?x=1): no x-ms-version 2019-07-07"}));
}

// What no client of ours sends is answered 400 with the reason, the
// connection closed, and a complaint kept; nothing reaches the handler.
TEST_F(HttpStandInTest, UnreadableRequestsAreRefused) {
  struct Case {
    std::string bytes;
    std::string reason;
  } cases[] = {
      {"GET /\r\n\r\n", "bad request line"},
      {"GET  HTTP/1.1\r\n\r\n", "bad request line"},
      {"GET / SPDY/3\r\n\r\n", "bad request line"},
      {"GET / HTTP/1.1\r\nno colon\r\n\r\n", "bad header line"},
      {"GET / HTTP/1.1\r\n: empty name\r\n\r\n", "bad header line"},
      {"PUT / HTTP/1.1\r\nContent-Length: 12x\r\n\r\n", "bad Content-Length 12x"},
      {"PUT / HTTP/1.1\r\nContent-Length: 99999999999\r\n\r\n", "bad Content-Length 99999999999"},
      {"PUT / HTTP/1.1\r\nContent-Length: 67108865\r\n\r\n", "bad Content-Length 67108865"},
      {"PUT / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", "Transfer-Encoding is not served"},
      // One byte over the limit, sent whole before the answer comes.
      {"GET / HTTP/1.1\r\nX: " + std::string(HttpStandIn::kMaxHead + 1 - 19, 'x'), "request head over 64 KiB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    std::atomic<bool> handled = false;
    HttpStandIn stand_in([&handled](const StandInRequest&) {
      handled = true;
      return StandInReply{};
    });
    UniqueFd client = PlainConnect(stand_in.port());
    ASSERT_TRUE(SendAll(client.Get(), c.bytes));
    const auto [answer, closed] = ReadToEnd(client.Get());
    EXPECT_TRUE(closed);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 400 Bad Request\r\n")) << answer;
    EXPECT_TRUE(answer.ends_with("\r\n\r\n" + c.reason)) << answer;
    EXPECT_EQ(stand_in.complaints(), (std::vector<std::string>{"unreadable request on connection 0: " + c.reason}));
    EXPECT_TRUE(stand_in.requests().empty());
    EXPECT_FALSE(handled);
  }
}

}  // namespace
}  // namespace zuza::http_client_test
