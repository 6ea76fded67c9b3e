// The slowing of password guesses: over loopback on the fake clock, a
// thousand wrong tries from one address take at least the delays of the
// schedule and log a bounded number of lines, the right password then
// passes; a thousand from as many addresses take at least the global
// budget's turns, log a bounded number of lines too, and leave the right
// password of another address passing at once; tries that wait hold
// neither the server nor other addresses. At the throttle's own interface:
// the addresses of one IPv6 /64 share one schedule, the budget delays a
// new address by no more than its spacing, and the tables stay bounded.

#include "http/credential_throttle.h"

#include <gtest/gtest.h>

#include <algorithm>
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
using http_test::kOtherHost;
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

  // Moves the fake clock on, by step_ms at a time, until the client's
  // answer has begun; false when it does not come within limit_ms.
  bool AdvanceUntilAnswered(Client& client, uint64_t limit_ms = 2 * kCredentialDelayMaxMs,
                            uint64_t step_ms = kStepMs) {
    RunTwoIterations();
    for (uint64_t waited = 0; !client.HasBytes(); waited += step_ms) {
      if (waited > limit_ms) return false;
      server_.clock().AdvanceMilliseconds(step_ms);
      RunTwoIterations();
    }
    return true;
  }

  // One try on a connection of its own, from the source address (host
  // order): the status line's code.
  std::string Try(const char* credentials, uint32_t source = INADDR_LOOPBACK, uint64_t step_ms = kStepMs) {
    Client client(server_.port(), source);
    SendTry(client, credentials);
    if (!AdvanceUntilAnswered(client, 2 * kCredentialDelayMaxMs, step_ms)) return "no answer";
    return client.ReadResponse().substr(9, 3);
  }

  TestServer server_;
};

// The failures the "Bad username/password" lines of any address count,
// those of single peers and those folded into an interval's line.
unsigned AllBadLineCounts(const CaptureLog& log, size_t* lines) {
  unsigned total = 0;
  *lines = 0;
  for (const std::string& line : log.Lines()) {
    const size_t at = line.find(": Bad username/password (");
    if (line.find("HTTP: IP ") == std::string::npos || at == std::string::npos) continue;
    ++*lines;
    unsigned since = 0;
    unsigned other = 0;
    const char* counts = line.c_str() + at + sizeof ": Bad username/password (" - 1;
    EXPECT_TRUE(std::sscanf(counts, "%u since the last line, %u in a row)", &since, &other) == 2 ||
                std::sscanf(counts, "%u since the last line, from %u addresses)", &since, &other) == 2)
        << line;
    total += since;
  }
  return total;
}

// The counts of the "Bad username/password" lines of 127.0.0.1, in order.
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

TEST_F(CredentialThrottleTest, AThousandAddressesTakeTheBudgetsTurnsAndAnotherAddressStillPasses) {
  CaptureLog log;
  constexpr uint32_t kTries = 1000;
  // 127.1.x.y: a new address for every try.
  auto source = [](uint32_t i) { return (127u << 24) | (1u << 16) | (i + 1); };
  // Finer than the budget's spacing, so that the turns are measured.
  constexpr uint64_t kFineStepMs = kCredentialBudgetSpacingMs / 5;
  const uint64_t start_ms = GetMonotonicMs();
  uint32_t answered_at_once = 0;
  for (uint32_t i = 0; i < kTries; ++i) {
    const uint64_t sent_ms = GetMonotonicMs();
    ASSERT_EQ(Try(kWrong, source(i), kFineStepMs), "401") << "try " << i + 1;
    const uint64_t waited_ms = GetMonotonicMs() - sent_ms;
    // A step more when the answer left the server an iteration later.
    EXPECT_LE(waited_ms, kCredentialBudgetSpacingMs + kFineStepMs) << "try " << i + 1;
    answered_at_once += waited_ms == 0;
  }
  // Past the free allowance one wrong check per turn of the budget.
  EXPECT_LE(answered_at_once, kCredentialFreeFailures);
  EXPECT_GE(GetMonotonicMs() - start_ms, (kTries - kCredentialFreeFailures) * kCredentialBudgetSpacingMs);

  // The right password of an address without failures of its own passes
  // within the schedule's first step.
  const uint64_t sent_ms = GetMonotonicMs();
  EXPECT_EQ(Try(kRight, kOtherHost, kFineStepMs), "200");
  EXPECT_LE(GetMonotonicMs() - sent_ms, kCredentialDelayFirstMs);

  // Every failure is counted once the interval has ended, in a few lines
  // per interval.
  server_.AdvanceSeconds(kCredentialLogIntervalMs / 1000);
  size_t lines = 0;
  EXPECT_EQ(AllBadLineCounts(log, &lines), kTries);
  const size_t intervals = (GetMonotonicMs() - start_ms) / kCredentialLogIntervalMs + 1;
  EXPECT_LE(lines, intervals * (kCredentialLogLinesPerInterval + 1));
}

// The process's throttle, from a fresh start, under the network lock.
class CredentialThrottleTable : public ::testing::Test {
 protected:
  CredentialThrottleTable() { throttle_.Clear(); }
  ~CredentialThrottleTable() override { throttle_.Clear(); }

  // 10.0.x.y, on some port.
  static SockAddr Address(uint32_t i) {
    SockAddr peer;
    peer.SetIPv4(0x0A000000u + i, static_cast<uint16_t>(40000 + i % 1000));
    return peer;
  }

  CredentialThrottle& throttle_ = CredentialThrottle::Get();
  NetworkLockGuard lock_;
  CaptureLog log_;
};

// Addresses of one IPv6 /64, each new to the throttle: n-th wrong check no
// earlier than the schedule allows after n - 1 failures of the /64.
TEST_F(CredentialThrottleTable, AddressesOfOneIpv6Slash64ShareOneSchedule) {
  auto in_slash64 = [](uint32_t net, uint32_t host) {
    uint8_t bytes[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 1, 0, static_cast<uint8_t>(net)};
    bytes[12] = static_cast<uint8_t>(host >> 24);
    bytes[13] = static_cast<uint8_t>(host >> 16);
    bytes[14] = static_cast<uint8_t>(host >> 8);
    bytes[15] = static_cast<uint8_t>(host);
    SockAddr peer;
    peer.SetIPv6(bytes, 443);
    return peer;
  };
  constexpr uint32_t kTries = 1000;
  const uint64_t start_ms = 1000000;
  uint64_t now = start_ms;
  uint64_t schedule_ms = 0;
  for (uint32_t i = 0; i < kTries; ++i) {
    const SockAddr peer = in_slash64(2, i + 1);
    now = std::max(throttle_.CheckTime(peer, now), throttle_.BudgetTime(now));
    throttle_.RecordFailure(peer, now);
    schedule_ms += CredentialDelayMs(i);
  }
  EXPECT_GE(now - start_ms, schedule_ms);
  EXPECT_EQ(throttle_.CheckTime(in_slash64(2, 0xffff), now), now + kCredentialDelayMaxMs);
  // Another /64 and an IPv4 address are not held by it.
  const SockAddr v4 = Address(1);
  EXPECT_EQ(throttle_.CheckTime(in_slash64(3, 1), now + 1), now + 1);
  EXPECT_EQ(throttle_.CheckTime(v4, now + 1), now + 1);

  // Requests that wait: kMaxHeldCredentialChecks for the whole /64.
  for (uint32_t i = 0; i < kMaxHeldCredentialChecks; ++i)
    EXPECT_TRUE(throttle_.Hold(in_slash64(2, 5000 + i)));
  EXPECT_FALSE(throttle_.Hold(in_slash64(2, 6000)));
  EXPECT_TRUE(throttle_.Hold(in_slash64(3, 1)));
  throttle_.Release(in_slash64(3, 1));
  for (uint32_t i = 0; i < kMaxHeldCredentialChecks; ++i) throttle_.Release(in_slash64(2, 5000 + i));

  // The /64 is one peer of the log, named by its first address; the right
  // password of one of its addresses forgets it.
  throttle_.RecordSuccess(in_slash64(2, 77), now);
  EXPECT_EQ(throttle_.CheckTime(in_slash64(2, 1), now), now);
  size_t lines = 0;
  EXPECT_EQ(AllBadLineCounts(log_, &lines), kTries);
  EXPECT_LE(lines, 2 + now / kCredentialLogIntervalMs - start_ms / kCredentialLogIntervalMs);
  EXPECT_TRUE(
      log_.Contains("HTTP: IP 2001:db8:1:2::: Bad username/password (1 since the last line, 1 in a row)"));
}

TEST_F(CredentialThrottleTable, TheBudgetDelaysEveryAddressPastItsAllowanceByAtMostItsSpacing) {
  constexpr uint64_t kNow = 1000000;
  for (uint32_t i = 0; i < kCredentialFreeFailures; ++i) {
    EXPECT_EQ(throttle_.BudgetTime(kNow), kNow) << i;
    throttle_.RecordFailure(Address(i), kNow);
  }
  EXPECT_EQ(throttle_.BudgetTime(kNow), kNow + kCredentialBudgetSpacingMs);
  // A flood moves the turns on no further.
  for (uint32_t i = 0; i < 100; ++i) throttle_.RecordFailure(Address(100 + i), kNow);
  EXPECT_EQ(throttle_.BudgetTime(kNow), kNow + kCredentialBudgetSpacingMs);
  EXPECT_EQ(throttle_.BudgetTime(kNow + kCredentialBudgetSpacingMs), kNow + kCredentialBudgetSpacingMs);
  // The allowance comes back with the time.
  EXPECT_EQ(throttle_.BudgetTime(kNow + 1000), kNow + 1000);

  // Past kCredentialLogLinesPerInterval lines, the interval's failures are
  // counted into one line at its end.
  EXPECT_EQ(log_.CountLines("Bad username/password"), kCredentialLogLinesPerInterval);
  throttle_.FlushLog(kNow + kCredentialLogIntervalMs - 1);
  EXPECT_EQ(log_.CountLines("Bad username/password"), kCredentialLogLinesPerInterval);
  throttle_.FlushLog(kNow + kCredentialLogIntervalMs);
  const uint32_t folded = kCredentialFreeFailures + 100 - kCredentialLogLinesPerInterval;
  EXPECT_TRUE(log_.Contains("HTTP: IP 10.0.0.199: Bad username/password (" + std::to_string(folded) +
                            " since the last line, from " + std::to_string(folded) + " addresses)"));
}

TEST_F(CredentialThrottleTable, KeepsABoundedNumberOfAddressesAndForgetsTheOldest) {
  constexpr uint64_t kNow = 1000000;
  // The first address fails twice: its second failure waits for a line.
  throttle_.RecordFailure(Address(0), kNow);
  throttle_.RecordFailure(Address(0), kNow + 1);
  for (uint32_t i = 1; i <= kCredentialThrottleAddresses; ++i)
    throttle_.RecordFailure(Address(i), kNow + 1 + i);
  EXPECT_EQ(throttle_.size(), kCredentialThrottleAddresses);
  EXPECT_EQ(throttle_.CheckTime(Address(0), kNow + 2), kNow + 2);
  EXPECT_GT(throttle_.CheckTime(Address(1), kNow + 2), kNow + 2);
  // Its second failure is counted with those of the interval past its
  // lines.
  throttle_.FlushLog(kNow + kCredentialLogIntervalMs);
  const uint32_t folded = kCredentialThrottleAddresses + 2 - kCredentialLogLinesPerInterval;
  EXPECT_TRUE(log_.Contains("HTTP: IP 10.0.4.0: Bad username/password (" + std::to_string(folded) +
                            " since the last line, from " + std::to_string(folded) + " addresses)"));

  // Another port of the same address is the same address; a clock that
  // went back, or a long quiet, forgets it.
  SockAddr same = Address(7);
  same.port = 1;
  EXPECT_EQ(throttle_.CheckTime(same, kNow + 9), kNow + 8 + kCredentialDelayFirstMs);
  EXPECT_EQ(throttle_.CheckTime(Address(5), kNow), kNow);
  EXPECT_EQ(throttle_.CheckTime(same, kNow + 8 + kCredentialForgetMs), kNow + 8 + kCredentialForgetMs);
  EXPECT_EQ(throttle_.size(), kCredentialThrottleAddresses - 2);
}

}  // namespace
}  // namespace zuza
