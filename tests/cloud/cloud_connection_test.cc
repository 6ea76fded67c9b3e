// The cloud connection over a real HTTP client pool and a loopback server:
// which replies are retried, how often and after which waits, in the
// blocking loop and on the client's thread.

#include "cloud/cloud_connection.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/exit_status.h"
#include "cloud/cloud_http_client.h"
#include "cloud_pool_test.h"
#include "cloud_test_request.h"
#include "files/store_refusals.h"
#include "http/client_loopback.h"
#include "http/held_server.h"
#include "platform/vavo_error.h"
#include "settings/setting_ids.h"
#include "settings/transfer_settings.h"
#include "support/capture_log.h"
#include "support/fake_clock.h"
#include "support/scoped_log_mask.h"

namespace zuza::cloud_test {
namespace {

using http_client_test::HeldServer;

constexpr int32_t kShuttingDown = static_cast<int32_t>(VAVO_ERROR::SE_SHUTTING_DOWN);

std::string Reply(int status) {
  const std::string body = "<Error><Code>" + std::to_string(status) + "</Code></Error>";
  return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
         body;
}

// The replies in order, then 200 for every further request.
HeldServer::Replies Script(std::vector<std::string> replies) {
  return [replies = std::move(replies)](size_t n) { return n < replies.size() ? replies[n] : Reply(200); };
}

std::vector<std::string> Statuses(std::vector<int> statuses) {
  std::vector<std::string> replies;
  for (int status : statuses) replies.push_back(Reply(status));
  return replies;
}

class CloudConnectionTest : public CloudPoolTest {
 protected:
  void TearDown() override {
    ReleasePool();
    clock_.reset();
    ClientLoopbackTest::TearDown();
  }

  std::shared_ptr<TestCloudConnection> Connect() {
    return TestCloudConnection::Create(TestCredentials{"sig", ""}, GetCloudHttpPool());
  }

  void OnPool(const std::function<void()>& function) { http_client_test::RunOnPoolThread(*pool_, function); }
  // Returns once the client's thread has ticked its timers after this call.
  void PassTimers() {
    OnPool([] {});
    OnPool([] {});
  }

  // Returns once the client's thread has handled every byte the server sent
  // on the first request's connection: the network thread has read them
  // from the socket and passed them on, and the client's thread has run
  // what it was handed.
  void TakeIn(HeldServer& server) {
    EXPECT_TRUE(PollUntil([&] { return server.ClientReadAll(0); }));
    OnNetwork([] {});
    PassTimers();
  }

  // The retry lines' counters, in order.
  static std::vector<int> RetryCounters(const CaptureLog& log) {
    std::vector<int> counters;
    for (const std::string& line : log.Lines()) {
      const size_t at = line.find(", retrying (");
      if (line.find("CC[") == std::string::npos || at == std::string::npos) continue;
      counters.push_back(std::stoi(line.substr(at + 12)));
    }
    return counters;
  }

  ScopedLogMask mask_{0x1};
  CaptureLog log_;
  std::unique_ptr<FakeClock> clock_;
};

TEST_F(CloudConnectionTest, FirstSuccessIsBuiltAndSentOnce) {
  HeldServer server(Reply(200));
  auto request = std::make_shared<TestRequest>(server.url(""));
  EXPECT_EQ(Connect()->RequestVavo(request), request);
  EXPECT_EQ(request->builds, 1);
  EXPECT_EQ(request->resets, 0);
  EXPECT_EQ(request->response.httpStatus, 200);
  EXPECT_FALSE(request->response.IsFailed());
  const std::vector<HeldServer::Request> seen = server.WaitForRequests(1);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_TRUE(seen[0].head.starts_with("GET /object?page=1 HTTP/1.1\r\n")) << seen[0].head;
  EXPECT_NE(seen[0].head.find("X-Test-Signature: sig\r\n"), std::string::npos);
  EXPECT_TRUE(sleeps().empty());
  EXPECT_TRUE(RetryCounters(log_).empty());
}

struct RetryCase {
  const char* name;
  std::vector<std::string> replies;
  size_t sends;
  int final_status;
};

std::vector<RetryCase> RetryCases() {
  const std::string garbage = "not http at all\r\n\r\n";
  return {
      {"503 three times", Statuses({503, 503, 503}), 4, 200},
      {"404 at once", Statuses({404}), 1, 404},
      {"403 at once", Statuses({403}), 1, 403},
      {"409 at once", Statuses({409}), 1, 409},
      {"400", Statuses({400}), 2, 200},
      {"408", Statuses({408}), 2, 200},
      {"423", Statuses({423}), 2, 200},
      {"429", Statuses({429}), 2, 200},
      {"a transport error", {garbage}, 2, 200},
      {"every attempt 500", Statuses(std::vector<int>(20, 500)), 11, 500},
  };
}

// The waits the first n retries take.
std::vector<uint32_t> Backoff(size_t n) {
  const std::vector<uint32_t> all = {1000, 2000, 4000, 8000, 16000, 16000, 16000, 16000, 16000, 16000};
  return std::vector<uint32_t>(all.begin(), all.begin() + static_cast<ptrdiff_t>(n));
}

TEST_F(CloudConnectionTest, BlockingLoopRetriesWhatIsTransientWithDoublingWaits) {
  for (const RetryCase& c : RetryCases()) {
    SCOPED_TRACE(c.name);
    log_.Clear();
    ForgetSleeps();
    HeldServer server(Script(c.replies));
    auto request = std::make_shared<TestRequest>(server.url(""));
    Connect()->RequestVavo(request);
    EXPECT_EQ(server.WaitForRequests(c.sends).size(), c.sends);
    EXPECT_EQ(request->builds, static_cast<int32_t>(c.sends));
    EXPECT_EQ(request->resets, static_cast<int32_t>(c.sends - 1));
    EXPECT_EQ(request->response.httpStatus, c.final_status);
    EXPECT_EQ(sleeps(), Backoff(c.sends - 1));
    std::vector<int> counters;
    for (size_t i = 0; i + 1 < c.sends; ++i) counters.push_back(static_cast<int>(i));
    EXPECT_EQ(RetryCounters(log_), counters);
  }
  EXPECT_TRUE(log_.Contains("request failed, code = 500, error = 0, retrying (9)"));
}

TEST_F(CloudConnectionTest, ARequestThatEndsRefusedIsNotedByItsMethodAndPathInBothForms) {
  struct Case {
    const char* name;
    bool async;
    std::vector<std::string> replies;
    std::string container;
    int code;
    std::string text;
  };
  const Case cases[] = {
      {"refused at once", false, Statuses({405}), "once-c", 405,
       "the store answered 405 Method Not Allowed to GET /object"},
      {"refused after a retry", false, Statuses({503, 403}), "retried-c", 403,
       "the store answered 403 Forbidden to GET /object: the store refused the key; set the right one with "
       "set_cloud_credentials"},
      {"refused on the client's thread", true, Statuses({409}), "async-c", 409,
       "the store answered 409 Conflict to GET /object"},
      // The status, never the name of no transport error.
      {"busy to the last retry", false, Statuses(std::vector<int>(11, 500)), "busy-c", 500,
       "the store answered 500 Internal Server Error to GET /object"},
      // A missing object is no refusal.
      {"not found", false, Statuses({404}), "missing-c", 404, "the store answered 404 Not Found"},
      {"answered", false, Statuses({200}), "fine-c", 200, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HeldServer server(Script(c.replies));
    auto request = std::make_shared<TestRequest>(server.url(""));
    auto connection = TestCloudConnection::Create(TestCredentials{"sig", c.container}, GetCloudHttpPool());
    if (c.async) {
      ASSERT_EQ(connection->RequestAsync(request).wait_for(kPatience), std::future_status::ready);
    } else {
      connection->RequestVavo(request);
    }
    EXPECT_EQ(request->response.httpStatus, c.code);
    // The query (and with it any signature a URL may carry) is left out.
    EXPECT_EQ(DescribeStoreAnswer("cloud://test/owner/" + c.container + "/f", c.code).value_or(""), c.text);
  }
}

TEST_F(CloudConnectionTest, AStoreWithoutCredentialsIsAskedOnceAndItsUnansweredRequestNoted) {
  const std::string garbage = "not http at all\r\n\r\n";
  for (const bool async : {false, true}) {
    SCOPED_TRACE(async ? "async" : "blocking");
    for (const std::vector<std::string>& replies : {Statuses({503, 503}), std::vector<std::string>{garbage}}) {
      ForgetSleeps();
      HeldServer server(Script(replies));
      auto request = std::make_shared<TestRequest>(server.url(""));
      auto connection = TestCloudConnection::Create(TestCredentials{}, GetCloudHttpPool());
      if (async) {
        ASSERT_EQ(connection->RequestAsync(request).wait_for(kPatience), std::future_status::ready);
      } else {
        connection->RequestVavo(request);
      }
      EXPECT_EQ(request->builds, 1);
      EXPECT_TRUE(sleeps().empty());
      EXPECT_TRUE(request->response.IsFailed());
      const std::string text =
          DescribeStoreAnswer("cloud://test/owner/never-set/f", request->response.GetErrorCode()).value_or("");
      EXPECT_NE(text.find("GET /object"), std::string::npos) << text;
      EXPECT_NE(text.find("set the credentials with set_cloud_credentials"), std::string::npos) << text;
    }
  }
  EXPECT_TRUE(RetryCounters(log_).empty());
  // One cut short by the shutdown tells nothing of the store.
  auto cut = std::make_shared<TestRequest>("http://127.0.0.1:1");
  TestCloudConnection::Create(TestCredentials{"", "cut-c"}, nullptr)->RequestVavo(cut);
  EXPECT_EQ(cut->response.transportError, kShuttingDown);
  EXPECT_EQ(DescribeStoreAnswer("cloud://test/owner/cut-c/f", kShuttingDown), std::nullopt);
}

TEST_F(CloudConnectionTest, BlockingLoopNeverRetriesAShutdown) {
  HeldServer server(Reply(200));
  auto request = std::make_shared<TestRequest>(server.url(""));
  SetQuitRequested(true);
  Connect()->RequestVavo(request);
  SetQuitRequested(false);
  EXPECT_EQ(request->builds, 1);
  EXPECT_EQ(request->response.transportError, kShuttingDown);
  EXPECT_EQ(request->response.GetErrorCode(), kShuttingDown);
  EXPECT_TRUE(sleeps().empty());
  EXPECT_EQ(server.accepted(), 0u);
}

TEST_F(CloudConnectionTest, NextPagesGoAtOnceAndFailuresCountAcrossPages) {
  // A listing of three pages whose third page fails three times: each
  // failure waits longer, and the reset starts the listing over.
  HeldServer server(Script(Statuses({200, 200, 503, 200, 200, 503, 200, 200, 503})));
  auto request = std::make_shared<TestRequest>(server.url(""));
  request->pages = 3;
  Connect()->RequestVavo(request);
  const std::vector<HeldServer::Request> seen = server.WaitForRequests(12);
  ASSERT_EQ(seen.size(), 12u);
  for (size_t i = 0; i < seen.size(); ++i) {
    EXPECT_TRUE(seen[i].head.starts_with("GET /object?page=" + std::to_string(i % 3 + 1) + " ")) << i;
  }
  EXPECT_EQ(sleeps(), Backoff(3));
  EXPECT_EQ(RetryCounters(log_), (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(request->resets, 3);
  EXPECT_EQ(request->takes, 12);
  EXPECT_EQ(request->response.httpStatus, 200);
}

TEST_F(CloudConnectionTest, ReplyTheRequestMarksIsRetriedByTheBlockingLoop) {
  HeldServer server(Reply(200));
  auto request = std::make_shared<TestRequest>(server.url(""));
  request->restart_marks = 2;
  Connect()->RequestVavo(request);
  EXPECT_EQ(request->builds, 3);
  EXPECT_EQ(sleeps(), Backoff(2));
  const std::string restart = std::to_string(static_cast<int32_t>(VAVO_ERROR::SE_NET_REQUEST_RESTART));
  EXPECT_EQ(log_.CountLines("request failed, code = 200, error = " + restart + ", retrying ("), 2u);
}

// The first request is held: the test sends its answer's head, announcing
// 1000 bytes, then a byte at a time. The second answer comes whole.
std::string TrickleThenWhole(size_t n) { return n == 0 ? std::string() : Reply(200); }
constexpr char kTrickleHead[] = "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n";

TEST_F(CloudConnectionTest, AnAnswerThatTricklesIsCutByItsDeadlineAndRetriedInBothForms) {
  const std::string cut_line = "request failed, code = 200, error = " +
                               std::to_string(static_cast<int32_t>(VAVO_ERROR::SE_HTTP_CLIENT_ERROR)) +
                               ", retrying (";
  // Moves the clock a second at a time, a byte of the answer in each, until
  // the retry line shows; whether it did before the idle timeout (120 s)
  // could have ended the exchange. If not, the bytes stop and the idle
  // timeout ends it, so that a failing test does not hang. The clock moves
  // only once the client has taken in what was sent: a head still on its
  // way when the deadline passes would read as no answer at all.
  const auto retried_before_the_idle_timeout = [&](HeldServer& server, const std::string& line) {
    for (int second = 0; second < 119; ++second) {
      if (log_.Contains(line)) return true;
      server.Answer(0, "x");
      TakeIn(server);
      clock_->AdvanceSeconds(1);
      PassTimers();
    }
    if (log_.Contains(line)) return true;
    clock_->AdvanceSeconds(121);
    PassTimers();
    EXPECT_TRUE(log_.WaitFor(line));
    return false;
  };
  clock_ = std::make_unique<FakeClock>();
  {
    SCOPED_TRACE("blocking");
    // Declared before the server, so that a failed check that leaves the
    // send running shuts the server down first: the send's exchanges then
    // fail at once and the future's destructor, which waits for it, returns.
    std::future<void> sent;
    HeldServer server{HeldServer::Replies(TrickleThenWhole)};
    auto request = std::make_shared<TestRequest>(server.url(""));
    sent = std::async(std::launch::async, [this, request] { Connect()->RequestVavo(request); });
    server.WaitForRequests(1);
    server.Answer(0, kTrickleHead);
    TakeIn(server);
    EXPECT_TRUE(retried_before_the_idle_timeout(server, cut_line + "0)"));
    ASSERT_EQ(sent.wait_for(kPatience), std::future_status::ready);
    EXPECT_EQ(request->builds, 2);
    EXPECT_EQ(request->response.httpStatus, 200);
    EXPECT_FALSE(request->response.IsFailed());
    EXPECT_EQ(sleeps(), Backoff(1));
  }
  {
    SCOPED_TRACE("asynchronous");
    HeldServer server{HeldServer::Replies(TrickleThenWhole)};
    auto request = std::make_shared<TestRequest>(server.url(""));
    std::future<std::shared_ptr<TestRequest>> done = Connect()->RequestAsync(request);
    server.WaitForRequests(1);
    server.Answer(0, kTrickleHead);
    TakeIn(server);
    EXPECT_TRUE(retried_before_the_idle_timeout(server, cut_line + "1)"));
    OnPool([] {});
    clock_->AdvanceMilliseconds(Backoff(1)[0]);
    ASSERT_EQ(done.wait_for(kPatience), std::future_status::ready);
    EXPECT_EQ(request->builds, 2);
    EXPECT_EQ(request->response.httpStatus, 200);
    EXPECT_FALSE(request->response.IsFailed());
  }
}

TEST_F(CloudConnectionTest, ConnectionWithoutTheClientAnswersShuttingDownAndSendsNothing) {
  auto connection = TestCloudConnection::Create(TestCredentials{}, nullptr);
  auto blocking = std::make_shared<TestRequest>("http://127.0.0.1:9");
  connection->RequestVavo(blocking);
  EXPECT_EQ(blocking->response.transportError, kShuttingDown);
  EXPECT_EQ(blocking->builds, 1);
  auto async = std::make_shared<TestRequest>("http://127.0.0.1:9");
  std::future<std::shared_ptr<TestRequest>> done = connection->RequestAsync(async);
  ASSERT_EQ(done.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  EXPECT_EQ(done.get()->response.transportError, kShuttingDown);
  EXPECT_TRUE(sleeps().empty());
}

TEST_F(CloudConnectionTest, AsyncRetriesOnTheClientThreadsTimer) {
  clock_ = std::make_unique<FakeClock>();
  HeldServer server(Script(Statuses({503, 503, 503})));
  auto request = std::make_shared<TestRequest>(server.url(""));
  std::future<std::shared_ptr<TestRequest>> done = Connect()->RequestAsync(request);
  const uint32_t waits[] = {1000, 2000, 4000};
  for (int retry = 1; retry <= 3; ++retry) {
    SCOPED_TRACE(retry);
    ASSERT_TRUE(log_.WaitFor(", retrying (" + std::to_string(retry) + ")"));
    // The timer is re-armed right after the line, on the client's thread.
    OnPool([] {});
    // Not a millisecond early.
    clock_->AdvanceMilliseconds(waits[retry - 1] - 1);
    PassTimers();
    int32_t builds = 0;
    OnPool([&] { builds = request->builds; });
    EXPECT_EQ(builds, retry);
    clock_->AdvanceMilliseconds(1);
  }
  ASSERT_EQ(done.wait_for(kPatience), std::future_status::ready);
  EXPECT_EQ(done.get(), request);
  EXPECT_EQ(request->builds, 4);
  EXPECT_EQ(request->resets, 3);
  EXPECT_EQ(request->response.httpStatus, 200);
  EXPECT_EQ(RetryCounters(log_), (std::vector<int>{1, 2, 3}));
  EXPECT_TRUE(sleeps().empty());
}

TEST_F(CloudConnectionTest, AsyncGivesUpAfterElevenSends) {
  clock_ = std::make_unique<FakeClock>();
  HeldServer server(Script(Statuses(std::vector<int>(20, 500))));
  auto request = std::make_shared<TestRequest>(server.url(""));
  std::future<std::shared_ptr<TestRequest>> done = Connect()->RequestAsync(request);
  for (int retry = 1; retry <= 10; ++retry) {
    ASSERT_TRUE(log_.WaitFor(", retrying (" + std::to_string(retry) + ")"));
    OnPool([] {});
    clock_->AdvanceMilliseconds(Backoff(10)[static_cast<size_t>(retry - 1)]);
  }
  ASSERT_EQ(done.wait_for(kPatience), std::future_status::ready);
  EXPECT_EQ(request->builds, 11);
  EXPECT_EQ(request->response.httpStatus, 500);
  EXPECT_EQ(server.WaitForRequests(11).size(), 11u);
  EXPECT_EQ(RetryCounters(log_).size(), 10u);
}

TEST_F(CloudConnectionTest, AsyncFinishesAtOnceOnWhatIsNotRetried) {
  struct Case {
    const char* name;
    int status;
    bool quitting;
    int32_t error;
  };
  const Case cases[] = {{"404", 404, false, 0}, {"409", 409, false, 0}, {"shutdown", 200, true, kShuttingDown}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HeldServer server(Reply(c.status));
    auto request = std::make_shared<TestRequest>(server.url(""));
    SetQuitRequested(c.quitting);
    std::future<std::shared_ptr<TestRequest>> done = Connect()->RequestAsync(request);
    ASSERT_EQ(done.wait_for(kPatience), std::future_status::ready);
    SetQuitRequested(false);
    EXPECT_EQ(request->builds, 1);
    EXPECT_EQ(request->response.transportError, c.error);
    if (c.error == 0) {
      EXPECT_EQ(request->response.httpStatus, c.status);
    }
  }
  EXPECT_TRUE(RetryCounters(log_).empty());
}

TEST_F(CloudConnectionTest, AsyncWaitsUncountedWhileTheClientIsFull) {
  // A cap of two exchanges: two held blocking sends fill it.
  HeldServer server;
  std::vector<std::thread> callers;
  for (int i = 0; i < 2; ++i) {
    callers.emplace_back([this, &server] { pool_->SendRequest(HttpRequest(HttpRequest::kGet, server.url("/hold"))); });
  }
  server.WaitForRequests(2);
  auto request = std::make_shared<TestRequest>(server.url(""));
  std::future<std::shared_ptr<TestRequest>> done = Connect()->RequestAsync(request);
  for (int pass = 0; pass < 3; ++pass) PassTimers();
  int32_t builds = -1;
  OnPool([&] { builds = request->builds; });
  EXPECT_EQ(builds, 0);
  server.Answer(0, Reply(200));
  const std::vector<HeldServer::Request> seen = server.WaitForRequests(3);
  ASSERT_EQ(seen.size(), 3u);
  server.Answer(2, Reply(200));
  ASSERT_EQ(done.wait_for(kPatience), std::future_status::ready);
  EXPECT_EQ(request->builds, 1);
  EXPECT_EQ(request->response.httpStatus, 200);
  server.Answer(1, Reply(200));
  for (std::thread& caller : callers) caller.join();
  EXPECT_TRUE(RetryCounters(log_).empty());
}

TEST_F(CloudConnectionTest, AsyncRequestsRunTogetherAndCompleteInAnyOrder) {
  HeldServer server(Reply(200));
  auto connection = Connect();
  std::vector<std::shared_ptr<TestRequest>> requests;
  std::vector<std::future<std::shared_ptr<TestRequest>>> futures;
  for (int i = 0; i < 6; ++i) {
    requests.push_back(std::make_shared<TestRequest>(server.url("")));
    futures.push_back(connection->RequestAsync(requests.back()));
  }
  // The caller may let go of the connection: the requests hold it.
  connection.reset();
  for (size_t i = 0; i < futures.size(); ++i) {
    ASSERT_EQ(futures[i].wait_for(kPatience), std::future_status::ready);
    EXPECT_EQ(futures[i].get(), requests[i]);
    EXPECT_EQ(requests[i]->response.httpStatus, 200);
  }
}

}  // namespace
}  // namespace zuza::cloud_test
