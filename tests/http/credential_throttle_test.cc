// The slowing of password guesses: over loopback on the fake clock, a
// thousand wrong tries from one address take at least the delays of the
// schedule and log a bounded number of lines, the right password then
// passes; tries that wait hold neither the server nor other addresses; the
// table of addresses stays bounded.

#include "http/credential_throttle.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "http/webui_credentials.h"
#include "http_test_server.h"
#include "net/network_thread.h"
#include "netconfig/network_lock.h"
#include "netconfig/webui_settings.h"
#include "platform/monotonic_clock.h"
#include "support/capture_log.h"

namespace zuza {
namespace {

using http_test::Client;
using http_test::kServed;
using http_test::TestServer;

constexpr char kRight[] = "YWRtaW46c2VjcmV0";  // admin:secret
constexpr char kWrong[] = "YWRtaW46d3Jvbmc=";  // admin:wrong
constexpr char kBadLine[] = "HTTP: IP 127.0.0.1: Bad username/password (";

// The fake clock moves by this while a try waits for its answer.
constexpr uint64_t kStepMs = kCredentialDelayFirstMs;

class CredentialThrottleTest : public ::testing::Test {
 protected:
  CredentialThrottleTest() {
    NetworkLockGuard lock;
    g_webui_settings.username.Set(std::string("admin"));
    EXPECT_TRUE(HashWebuiPassword("secret"));
  }

  static void SendTry(Client& client, const char* credentials) {
    client.Send(std::string("GET /gui/auth HTTP/1.1\r\nAuthorization: Basic ") + credentials + "\r\n\r\n");
  }

  // Two iterations of the network loop, each woken at once: the second ends
  // after the first has polled its sockets.
  static void RunTwoIterations() {
    for (int i = 0; i < 2; ++i) {
      std::promise<void> done;
      ASSERT_TRUE(Network_PostTask([&] { done.set_value(); }));
      Network_Wakeup(true);
      done.get_future().wait();
    }
  }

  // Moves the fake clock on until the client's answer has begun; false
  // when it does not come within limit_ms.
  bool AdvanceUntilAnswered(Client& client, uint64_t limit_ms = 2 * kCredentialDelayMaxMs) {
    RunTwoIterations();
    for (uint64_t waited = 0; !client.HasBytes(); waited += kStepMs) {
      if (waited > limit_ms) return false;
      server_.clock().AdvanceMilliseconds(kStepMs);
      RunTwoIterations();
    }
    return true;
  }

  // One try on a connection of its own: the status line's code.
  std::string Try(const char* credentials) {
    Client client(server_.port());
    SendTry(client, credentials);
    if (!AdvanceUntilAnswered(client)) return "no answer";
    return client.ReadResponse().substr(9, 3);
  }

  TestServer server_;
};

// The counts of the "Bad username/password" lines, in order.
std::vector<unsigned> BadLineCounts(const CaptureLog& log) {
  std::vector<unsigned> counts;
  for (const std::string& line : log.Lines()) {
    const size_t at = line.find(kBadLine);
    if (at == std::string::npos) continue;
    unsigned since = 0;
    unsigned in_a_row = 0;
    EXPECT_EQ(std::sscanf(line.c_str() + at + sizeof kBadLine - 1, "%u since the last line, %u in a row)",
                          &since, &in_a_row),
              2)
        << line;
    counts.push_back(since);
  }
  return counts;
}

TEST_F(CredentialThrottleTest, AThousandWrongTriesTakeTheWholeScheduleAndTheRightPasswordThenPasses) {
  CaptureLog log;
  const uint64_t start_ms = GetMonotonicMs();
  // Each try is checked no sooner than the delay its failures before it set.
  uint64_t schedule_ms = 0;
  for (uint32_t failures = 0; failures < 1000; ++failures) {
    schedule_ms += CredentialDelayMs(failures);
    ASSERT_EQ(Try(kWrong), "401") << "try " << failures + 1;
  }
  schedule_ms += CredentialDelayMs(1000);
  EXPECT_EQ(Try(kRight), "200");
  const uint64_t elapsed_ms = GetMonotonicMs() - start_ms;
  EXPECT_GE(elapsed_ms, schedule_ms);
  // A success forgets the address: the next wrong try is answered at once.
  {
    Client client(server_.port());
    SendTry(client, kWrong);
    EXPECT_EQ(client.ReadResponse().substr(0, 12), "HTTP/1.1 401");
  }

  // One line at the first failure, then one per interval, and the rest when
  // the right password came; every failure counted once.
  const std::vector<unsigned> counts = BadLineCounts(log);
  EXPECT_LE(counts.size(), elapsed_ms / kCredentialLogIntervalMs + 3);
  ASSERT_GE(counts.size(), 2u);
  EXPECT_EQ(counts.front(), 1u);
  unsigned total = 0;
  for (unsigned count : counts) total += count;
  EXPECT_EQ(total, 1001u);
}

TEST_F(CredentialThrottleTest, WaitingTriesHoldNeitherTheServerNorOtherAddresses) {
  ASSERT_EQ(Try(kWrong), "401");
  // Within the delay: kMaxHeldCredentialChecks tries wait, the right one
  // among them, and one more is refused unchecked at once.
  std::vector<std::unique_ptr<Client>> waiting;
  for (uint32_t i = 0; i < kMaxHeldCredentialChecks; ++i) {
    waiting.push_back(std::make_unique<Client>(server_.port()));
    SendTry(*waiting.back(), i == 0 ? kRight : kWrong);
  }
  ASSERT_TRUE(server_.WaitOnNetworkThread([] {
    size_t held = 0;
    TestServer::AnyConnection([&](HttpConnection& c) {
      held += c.read_state() == HttpConnection::ReadState::kAnswerPending;
      return false;
    });
    return held == kMaxHeldCredentialChecks;
  }));
  Client refused(server_.port());
  SendTry(refused, kRight);
  const std::string answer = refused.ReadResponse();
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 401 Unauthorized\r\nConnection: close\r\n")) << answer;
  EXPECT_NE(answer.find("WWW-Authenticate: Basic realm=\"Quorvik Zuza\"\r\n"), std::string::npos) << answer;

  // Another address, and this one without credentials, are served meanwhile.
  Client other(server_.port(), INADDR_LOOPBACK + 1, INADDR_LOOPBACK);
  SendTry(other, kRight);
  EXPECT_EQ(other.ReadResponse().substr(0, 15), "HTTP/1.1 200 OK");
  Client plain(server_.port());
  plain.Send("GET /gui/ HTTP/1.1\r\n\r\n");
  EXPECT_EQ(plain.ReadResponse(), kServed);
  for (const auto& client : waiting) EXPECT_FALSE(client->HasBytes());

  // Their turns come with the clock, one check at a time; only the right
  // one passes.
  const uint64_t all_turns_ms = 2 * (kMaxHeldCredentialChecks + 1) * kCredentialDelayMaxMs;
  for (size_t i = 0; i < waiting.size(); ++i) {
    ASSERT_TRUE(AdvanceUntilAnswered(*waiting[i], all_turns_ms)) << i;
    EXPECT_EQ(waiting[i]->ReadResponse().substr(0, 12), i == 0 ? "HTTP/1.1 200" : "HTTP/1.1 401") << i;
  }
}

TEST(CredentialThrottleTable, KeepsABoundedNumberOfAddressesAndForgetsTheOldest) {
  CredentialThrottle& throttle = CredentialThrottle::Get();
  NetworkLockGuard lock;
  throttle.Clear();
  CaptureLog log;
  auto address = [](uint32_t i) {
    SockAddr peer;
    peer.SetIPv4(0x0A000000u + i, static_cast<uint16_t>(40000 + i % 1000));  // 10.0.x.y
    return peer;
  };
  constexpr uint64_t kNow = 1000000;
  // The first address fails twice: its second failure waits for a line.
  throttle.RecordFailure(address(0), kNow);
  throttle.RecordFailure(address(0), kNow + 1);
  for (uint32_t i = 1; i <= kCredentialThrottleAddresses; ++i)
    throttle.RecordFailure(address(i), kNow + 1 + i);
  EXPECT_EQ(throttle.size(), kCredentialThrottleAddresses);
  EXPECT_EQ(throttle.CheckTime(address(0), kNow + 2), kNow + 2);
  EXPECT_GT(throttle.CheckTime(address(1), kNow + 2), kNow + 2);
  EXPECT_TRUE(log.Contains("HTTP: IP 10.0.0.0: Bad username/password (1 since the last line, 2 in a row)"));

  // Another port of the same address is the same address; a clock that
  // went back, or a long quiet, forgets it.
  SockAddr same = address(7);
  same.port = 1;
  EXPECT_EQ(throttle.CheckTime(same, kNow + 9), kNow + 8 + kCredentialDelayFirstMs);
  EXPECT_EQ(throttle.CheckTime(address(5), kNow), kNow);
  EXPECT_EQ(throttle.CheckTime(same, kNow + 8 + kCredentialForgetMs), kNow + 8 + kCredentialForgetMs);
  EXPECT_EQ(throttle.size(), kCredentialThrottleAddresses - 2);
  throttle.Clear();
}

}  // namespace
}  // namespace zuza
