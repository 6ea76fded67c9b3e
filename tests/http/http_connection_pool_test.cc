// The client pool over real stacks on loopback: the cap and its queue,
// reuse by server, the network restart and shutdown answers.

#include "http/http_connection_pool.h"

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/exit_status.h"
#include "client_error_codes.h"
#include "client_stand_in.h"
#include "client_loopback.h"
#include "held_server.h"
#include "settings/setting_ids.h"
#include "settings/transfer_settings.h"
#include "support/capture_log.h"
#include "support/scoped_log_mask.h"

namespace zuza::http_client_test {
namespace {

constexpr int32_t kNetRestart = static_cast<int32_t>(VAVO_ERROR::SE_NET_RESTART);
constexpr int32_t kShuttingDown = static_cast<int32_t>(VAVO_ERROR::SE_SHUTTING_DOWN);
const char kOk[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";

class HttpConnectionPoolTest : public ClientLoopbackTest {
 protected:
  void SetUp() override {
    ClientLoopbackTest::SetUp();
    context_->settings()->SetByIndex<int32_t>(kDiskWorkerPoolSize, 1);
    pool_ = std::make_unique<HttpConnectionPool>(context_);
  }
  void TearDown() override {
    pool_.reset();
    ClientLoopbackTest::TearDown();
  }

  void OnPool(const std::function<void()>& function) { RunOnPoolThread(*pool_, function); }

  void Send(const std::string& url, Outcomes& outcomes, std::function<void()> after = nullptr) {
    pool_->SendRequest(
        HttpRequest(HttpRequest::kGet, url),
        [&outcomes, after = std::move(after)](HttpClientResponse&& response) {
          if (after) after();
          outcomes.Record(std::move(response));
        },
        true);
  }

  std::unique_ptr<HttpConnectionPool> pool_;
};

TEST_F(HttpConnectionPoolTest, ThirdRequestWaitsAndGoesOutRightAfterACallback) {
  HeldServer server;
  Outcomes outcomes;
  // Seen on the pool's thread inside the first callback and right after it.
  bool spare_in_callback = false;
  std::promise<bool> spare_after;
  Send(server.url("/1"), outcomes, [&] {
    spare_in_callback = pool_->HasSpareCapacity();
    pool_->thread().Post([&] { spare_after.set_value(pool_->HasSpareCapacity()); });
  });
  Send(server.url("/2"), outcomes);
  Send(server.url("/3"), outcomes);
  const std::vector<HeldServer::Request> first_two = server.WaitForRequests(2);
  bool spare = true;
  OnPool([&] { spare = pool_->HasSpareCapacity(); });
  EXPECT_FALSE(spare);
  ASSERT_EQ(first_two.size(), 2u);
  EXPECT_EQ(server.accepted(), 2u);

  const size_t first = first_two[0].head.starts_with("GET /1 ") ? 0 : 1;
  server.Answer(first, kOk);
  EXPECT_EQ(outcomes.Wait(0).GetBodyAsString(), "ok");
  EXPECT_TRUE(spare_in_callback);
  // The third request took the slot as the callback returned.
  EXPECT_FALSE(spare_after.get_future().get());
  const std::vector<HeldServer::Request> all = server.WaitForRequests(3);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_TRUE(all[2].head.starts_with("GET /3 "));
  // On the connection the first reply left idle.
  EXPECT_EQ(all[2].connection, first_two[first].connection);
  server.Answer(1 - first, kOk);
  server.Answer(2, kOk);
  outcomes.Wait(2);
}

TEST_F(HttpConnectionPoolTest, SameServerReusesItsConnectionOtherServersGetTheirOwn) {
  ScopedLogMask mask(0x1);
  CaptureLog log;
  HeldServer a(kOk);
  HeldServer b(kOk);
  for (const HeldServer* server : {&a, &a, &b}) {
    const HttpClientResponse response = pool_->SendRequest(HttpRequest(HttpRequest::kGet, server->url()));
    EXPECT_EQ(response.error, 0) << response.error_text;
    EXPECT_EQ(response.GetBodyAsString(), "ok");
  }
  EXPECT_EQ(a.accepted(), 1u);
  EXPECT_EQ(b.accepted(), 1u);
  std::vector<std::string> pool_lines;
  for (const std::string& line : log.Lines()) {
    if (line.starts_with("HTTP_pool: ")) pool_lines.push_back(line);
  }
  ASSERT_EQ(pool_lines.size(), 3u);
  const std::string key_a = "http://127.0.0.1:" + a.url().substr(17, a.url().size() - 18);
  EXPECT_TRUE(pool_lines[0].starts_with("HTTP_pool: created new conn ")) << pool_lines[0];
  EXPECT_TRUE(pool_lines[0].ends_with(" for " + key_a + ", total 1")) << pool_lines[0];
  const std::string conn = pool_lines[0].substr(28, pool_lines[0].find(" for ") - 28);
  EXPECT_EQ(pool_lines[1], "HTTP_pool: reusing conn " + conn + " for " + key_a + ", total 1");
  EXPECT_TRUE(pool_lines[2].starts_with("HTTP_pool: created new conn ")) << pool_lines[2];
  EXPECT_TRUE(pool_lines[2].ends_with(", total 2")) << pool_lines[2];
}

TEST_F(HttpConnectionPoolTest, NetworkRestartAbortsAnswersAtOnceAndResumes) {
  HeldServer server;
  Outcomes outcomes;
  for (int i = 1; i <= 5; ++i) Send(server.url("/" + std::to_string(i)), outcomes);
  server.WaitForRequests(2);
  pool_->SuspendForNetworkRestart();
  // Both exchanges in flight were aborted and their stacks torn down; each
  // completion started one waiting request, answered at once.
  EXPECT_TRUE(server.WaitForClosed(2));
  ASSERT_EQ(outcomes.count(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    const HttpClientResponse response = outcomes.Wait(i);
    EXPECT_EQ(response.error, kNetRestart);
    EXPECT_EQ(response.error_text, i % 2 == 0 ? "aborted" : "") << i;
  }
  // While suspended, both send forms answer at once.
  EXPECT_EQ(pool_->SendRequest(HttpRequest(HttpRequest::kGet, server.url())).error, kNetRestart);
  Send(server.url("/6"), outcomes);
  EXPECT_EQ(outcomes.Wait(4).error, kNetRestart);
  EXPECT_EQ(server.accepted(), 2u);

  // Resuming sends the request still waiting.
  pool_->Resume();
  const std::vector<HeldServer::Request> requests = server.WaitForRequests(3);
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_TRUE(requests[2].head.starts_with("GET /5 ")) << requests[2].head;
  server.Answer(2, kOk);
  const HttpClientResponse resumed = outcomes.Wait(5);
  EXPECT_EQ(resumed.error, 0);
  EXPECT_EQ(resumed.GetBodyAsString(), "ok");
}

TEST_F(HttpConnectionPoolTest, QuittingAnswersBothFormsWithoutTheNetwork) {
  HeldServer server(kOk);
  SetQuitRequested(true);
  Outcomes outcomes;
  Send(server.url(), outcomes);
  const HttpClientResponse blocking = pool_->SendRequest(HttpRequest(HttpRequest::kGet, server.url()));
  EXPECT_EQ(outcomes.Wait(0).error, kShuttingDown);
  EXPECT_EQ(blocking.error, kShuttingDown);
  SetQuitRequested(false);
  EXPECT_EQ(server.accepted(), 0u);
}

TEST_F(HttpConnectionPoolTest, DestructionDropsCallbacksOfRunningAndWaitingRequests) {
  HeldServer server;
  Outcomes outcomes;
  for (int i = 0; i < 3; ++i) Send(server.url(), outcomes);
  server.WaitForRequests(2);
  pool_.reset();
  EXPECT_TRUE(server.WaitForClosed(2));
  EXPECT_EQ(outcomes.count(), 0u);
}

TEST_F(HttpConnectionPoolTest, BlockedCallerOfAPoolThatGoesAwayReadsShuttingDown) {
  HeldServer server;
  HttpConnectionPool* const pool = pool_.get();
  std::promise<HttpClientResponse> seen;
  std::thread caller([&] { seen.set_value(pool->SendRequest(HttpRequest(HttpRequest::kGet, server.url()))); });
  server.WaitForRequests(1);
  pool_.reset();
  std::future<HttpClientResponse> answer = seen.get_future();
  ASSERT_EQ(answer.wait_for(kPatience), std::future_status::ready);
  EXPECT_EQ(answer.get().error, kShuttingDown);
  caller.join();
}

TEST_F(HttpConnectionPoolTest, IdleConnectionTheServerClosedIsDroppedByTheNextWalk) {
  // Stand-in stacks on the pool's thread: the test plays the server there.
  std::vector<StandInStack*> stacks;
  HttpConnectionPool pool(context_, [&stacks](const parsed_url&) {
    auto stack = std::make_unique<StandInStack>();
    stacks.push_back(stack.get());
    return stack;
  });
  ScopedLogMask mask(0x1);
  CaptureLog log;
  Outcomes outcomes;
  auto exchange = [&](size_t stack, bool connect) {
    std::promise<void> done;
    pool.thread().Post([&] {
      pool.SendRequest(HttpRequest(HttpRequest::kGet, "http://h/"),
                       [&outcomes](HttpClientResponse&& response) { outcomes.Record(std::move(response)); }, false);
      if (stack >= stacks.size()) {
        ADD_FAILURE() << "no connection was made for the request";
        done.set_value();
        return;
      }
      if (connect) stacks[stack]->Connect();
      stacks[stack]->Deliver("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
      done.set_value();
    });
    done.get_future().wait();
  };
  exchange(0, true);
  // The server closes the kept connection while it waits in the idle list.
  std::promise<void> closed;
  pool.thread().Post([&] {
    stacks[0]->End();
    closed.set_value();
  });
  closed.get_future().wait();
  exchange(1, true);
  exchange(1, false);
  EXPECT_EQ(outcomes.count(), 3u);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(outcomes.Wait(i).status, 200);
  std::vector<std::string> pool_lines;
  for (const std::string& line : log.Lines()) {
    if (line.starts_with("HTTP_pool: ")) pool_lines.push_back(line.substr(0, line.find(" conn ")));
  }
  EXPECT_EQ(pool_lines, (std::vector<std::string>{"HTTP_pool: created new", "HTTP_pool: created new",
                                                   "HTTP_pool: reusing"}));
}

}  // namespace
}  // namespace zuza::http_client_test
