#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "utp3/config.h"
#include "utp3/context.h"
#include "utp3/context_test_support.h"
#include "utp3/send_statistics.h"
#include "utp3/service_threads.h"
#include "utp3/sleep.h"
#include "utp3/socket.h"

namespace zuza {

namespace Utp3 {

namespace {

using std::chrono::microseconds;

const SockAddr kStatsSelf = Ipv4Address(0x0A000001, 1000);

std::string WaiterCounters(IdleWaiter& waiter) {
  std::ostringstream out;
  waiter.DumpCounters(out);
  return out.str();
}

// The socket lines of a statistics text: what follows its first line, split
// at each "\n\t".
std::vector<std::string> SocketLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t at = text.find('\n') + 1;
  for (size_t end; (end = text.find("\n\t", at)) != std::string::npos; at = end + 2) {
    lines.push_back(text.substr(at, end - at));
  }
  return lines;
}

TEST(BackoffTest, CurvesOfTheServiceThreads) {
  struct Row {
    const char* curve;
    uint64_t k;
    std::optional<int64_t> pause_us;
  };
  auto pause = [](const std::string& curve, uint64_t k) -> std::optional<int64_t> {
    if (curve == "ack") return AckIdlePause(k).count();
    if (curve == "dispatch") return DispatchIdlePause(k).count();
    const std::optional<microseconds> read = ReadRetryPause(k);
    return read ? std::optional<int64_t>(read->count()) : std::nullopt;
  };
  const Row rows[] = {
      {"ack", 0, 1662},      {"ack", 5, 4410},           {"ack", 15, 50500},         {"ack", 1000, 100000},
      {"dispatch", 0, 1662}, {"dispatch", 50, 50500},    {"dispatch", 100, 99337},   {"read", 0, 563},
      {"read", 9, 1632},     {"read", 10, std::nullopt}, {"read", 50, std::nullopt},
  };
  for (const Row& row : rows) EXPECT_EQ(pause(row.curve, row.k), row.pause_us) << row.curve << " " << row.k;
  EXPECT_EQ(kBusyPassPause.count(), 1662);
  for (uint64_t k = 0; k < 100000; k += 7) {
    ASSERT_LE(AckIdlePause(k).count(), 100000) << k;
    ASSERT_LE(AckIdlePause(k), AckIdlePause(k + 1)) << k;
  }
}

TEST(SendStatisticsTest, GroupsPeaksAndTotalsAreTakenAndZeroed) {
  SendStatistics statistics;
  statistics.Record(10, 4, false);
  statistics.Record(3, 3, false);
  statistics.Record(7, 7, true);
  statistics.Record(20, 0, true);
  statistics.Record(5, 5, true);
  const SendStatistics::Snapshot taken = statistics.Take();
  EXPECT_EQ(taken.after_idle.sent, 7u);
  EXPECT_EQ(taken.after_idle.peak_pending, 10u);
  EXPECT_EQ(taken.after_idle.unsent, 6u);
  EXPECT_EQ(taken.after_busy.sent, 12u);
  EXPECT_EQ(taken.after_busy.peak_pending, 20u);
  EXPECT_EQ(taken.after_busy.unsent, 20u);
  const SendStatistics::Snapshot again = statistics.Take();
  EXPECT_EQ(again.after_idle.peak_pending + again.after_idle.sent + again.after_idle.unsent, 0u);
  EXPECT_EQ(again.after_busy.peak_pending + again.after_busy.sent + again.after_busy.unsent, 0u);
}

TEST(ContextStatsTest, OnlyListenersGiveNoTextYetZeroTheSendStatisticsAndKeepTheWaiters) {
  TestContext test(kStatsSelf);
  Context& context = *test.context;
  EXPECT_EQ(context.GetStats(), "");
  context.Listen(nullptr, SocketConfig());
  context.send_statistics().Record(9, 2, false);
  context.waiters()[0].MarkBusy();
  EXPECT_EQ(context.GetStats(), "");
  const SendStatistics::Snapshot left = context.send_statistics().Take();
  EXPECT_EQ(left.after_idle.peak_pending + left.after_idle.sent + left.after_idle.unsent, 0u);
  EXPECT_EQ(WaiterCounters(context.waiters()[0]), "s/i/b/p=0/0/1/0");
}

// Seven connection sockets: five consecutive ones from the drawn start,
// then "...".
TEST(ContextStatsTest, SevenConnectionsShowFiveConsecutiveOnes) {
  struct Case {
    uint32_t draw;
    size_t first;
  };
  for (const Case& c : {Case{0, 0}, Case{0x80000000u, 1}, Case{0xFFFFFFFFu, 2}}) {
    TestContext test(kStatsSelf);
    Context& context = *test.context;
    for (int i = 0; i < 7; ++i) {
      context.Connect(nullptr, Ipv4Address(0x0A000002, static_cast<uint16_t>(2000 + i)), SocketConfig())
          ->SetName("c" + std::to_string(i));
    }
    context.Tick(test.handler->now_us, true);
    const std::vector<std::string> expected_names = [&] {
      std::vector<std::string> names;
      for (size_t i = c.first; i < c.first + 5; ++i) names.push_back(context.sockets()[i]->name());
      return names;
    }();
    test.handler->random.push_back(c.draw);
    const std::string text = context.GetStats();
    ASSERT_GE(text.size(), 4u);
    EXPECT_EQ(text.substr(text.size() - 4), "...\n");
    const std::vector<std::string> lines = SocketLines(text);
    ASSERT_EQ(lines.size(), 5u) << text;
    for (size_t i = 0; i < 5; ++i) EXPECT_EQ(lines[i].rfind(expected_names[i] + ": ", 0), 0u) << text;
  }
}

// The whole text for one connection socket, a listener, the send threads'
// figures and the waiters' counters.
TEST(ContextStatsTest, TheStatisticsTextOfAFixedSetup) {
  TestContext test(kStatsSelf);
  Context& context = *test.context;
  context.Listen(nullptr, SocketConfig());
  test.handler->random.push_back(0x1234);
  context.Connect(nullptr, Ipv4Address(0x0A000002, 2000), SizedConfig(1440))->SetName("peer");
  context.send_statistics().Record(10, 4, false);
  context.send_statistics().Record(12, 12, true);
  context.send_statistics().Record(30, 10, true);
  context.waiters()[0].MarkBusy();
  context.waiters()[1].MarkBusy();
  context.waiters()[1].MarkBusy();
  EXPECT_EQ(context.GetStats(),
            "cpu={ max=0ms avg=0ms } recv={  } out={ ttl/pc/rj imm={ 4/10/6 } wait={ 22/30/20 } "
            "times=0={ s/i/b/p=0/0/1/0 } 1={ s/i/b/p=0/0/2/0 } \n"
            "peer:4660: idata={  wnd=0 cap=63 ovr=0 und=0 acc=0 } odata={  new=0 tr1=0 other=0 ack=0 infl=0 "
            "lomem=no cnt=0 cap=63 rtt={max=100 avg=100} ctrl={SlowStart i=tA,tE >S,L @L,A,E u, } } oack={ "
            "lost=0 } "
            "ipb={  holes=0 drop=0 } iacks={ maxCnt=0 } dq={ maxsz=0 noq=0 nopkt=0 runs=0 } urun={ cwnd=0 "
            "spd=0 }\n\t");
  // Taking the text zeroed what it showed.
  EXPECT_EQ(WaiterCounters(context.waiters()[1]), "s/i/b/p=0/0/0/0");
}

TEST(ContextStatsTest, ForceDisconnectSocketsClosesAndRemovesEverySocket) {
  TestContext test(kStatsSelf);
  Context& context = *test.context;
  context.ForceDisconnectSockets();
  auto listener_owner = std::make_shared<TestSocketHandler>();
  auto owner = std::make_shared<TestSocketHandler>();
  context.Listen(listener_owner, SocketConfig());
  std::weak_ptr<ISocket> connection = context.Connect(owner, Ipv4Address(0x0A000002, 2000), SocketConfig());
  context.ForceDisconnectSockets();
  EXPECT_TRUE(context.socket_list().sockets().empty());
  EXPECT_TRUE(connection.expired());
  using Errors = std::vector<std::pair<int32_t, std::string>>;
  EXPECT_EQ(owner->errors, (Errors{{kErrorContextRemoved, "Socket context removed"}}));
  EXPECT_EQ(listener_owner->errors, (Errors{{kErrorContextRemoved, "Socket context removed"}}));
  EXPECT_FALSE(context.Tick(test.handler->now_us, true));
}

}  // namespace

}  // namespace Utp3

}  // namespace zuza
