#include "utp3/active_send_threads.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "utp3/config.h"
#include "utp3/idle_waiter.h"
#include "utp3/send_pass.h"
#include "utp3/send_test_support.h"

namespace zuza {

namespace Utp3 {

namespace {

// Send-thread waiters, all blocked as made, except those marked running.
std::vector<IdleWaiter> SendWaiters(size_t count, const std::vector<uint32_t>& running = {}) {
  std::vector<IdleWaiter> waiters;
  waiters.reserve(count);
  for (size_t i = 0; i < count; ++i)
    waiters.emplace_back(static_cast<int64_t>(i), 0, IdleWaiter::kArmAfter,
                         IdleWaiter::kBlockAfter - IdleWaiter::kArmAfter, [](std::chrono::microseconds) {});
  for (uint32_t i : running) waiters[i].MarkBusy();
  return waiters;
}

struct ActivateCase {
  std::string name;
  std::vector<uint32_t> running;
  uint64_t wanted;
  bool wake;
  std::vector<uint32_t> active;
  std::vector<uint32_t> woken;
};

TEST(Utp3ActiveSendThreadsTest, ActivatePrefersRunningThreadsAndWakesOnlyWhenAsked) {
  const std::vector<ActivateCase> cases = {
      {"one wanted: thread 0 alone", {}, 1, false, {0}, {}},
      {"one wanted with wake: thread 0 is woken", {}, 1, true, {0}, {0}},
      {"a running thread before a sleeping one, which stays asleep", {2}, 2, true, {0, 2}, {0}},
      {"the sleeping one joins and is woken", {2}, 3, true, {0, 2, 1}, {0, 1}},
      {"without wake the sleeping one joins asleep", {2}, 3, false, {0, 2, 1}, {}},
      {"never more than there are threads", {0, 1, 2}, 5, true, {0, 1, 2}, {}},
  };
  for (const ActivateCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<IdleWaiter> waiters = SendWaiters(3, c.running);
    ActiveSendThreads threads(waiters);
    threads.Activate(1234, c.wanted, c.wake);
    EXPECT_EQ(std::vector<uint32_t>(threads.active().begin(), threads.active().end()), c.active);
    EXPECT_EQ(threads.last_activation_us(), 1234);
    std::vector<uint32_t> woken;
    for (uint32_t i = 0; i < waiters.size(); ++i) {
      if (waiters[i].state() == IdleWaiter::State::Signalled) woken.push_back(i);
    }
    EXPECT_EQ(woken, c.woken);
  }
}

TEST(Utp3ActiveSendThreadsTest, TheWakeIntervalIsTheFirstWaitersSpinTimeAndElevenThreadsAreTooMany) {
  std::vector<IdleWaiter> ten = SendWaiters(10);
  EXPECT_EQ(ActiveSendThreads(ten).wake_interval_us(), 7000u);
  std::vector<IdleWaiter> eleven = SendWaiters(11);
  try {
    ActiveSendThreads threads(eleven);
    ADD_FAILURE() << "eleven threads were accepted";
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(std::string(error.what()), "ActiveSendThreads() too many threads");
  }
}

struct ThreadCountCase {
  std::string name;
  std::vector<double> rates;
  uint64_t speed_per_worker;
  uint64_t send_threads;
  uint64_t wanted;
};

TEST(Utp3ActiveSendThreadsTest, TheThreadCountFollowsTheSummedRates) {
  const std::vector<ThreadCountCase> cases = {
      {"no socket", {}, 400, 4, 1},
      {"1 + rates just below 401,000", {400998}, 400, 4, 1},
      {"1 + rates at 401,000", {400999}, 400, 4, 2},
      {"rates of several sockets add up", {200000, 200999}, 400, 4, 2},
      {"just past two threads' worth", {800999}, 400, 4, 3},
      {"never more than there are threads", {1e12}, 400, 2, 2},
      {"a rate that is no number asks for every thread", {std::nan("")}, 400, 3, 3},
      {"a speed per worker of 0 asks for every thread", {10}, 0, 3, 3},
  };
  for (const ThreadCountCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::unique_ptr<TestSendSocket>> owned;
    std::vector<SendSocketView*> sockets;
    SocketConfig config;
    config.max_send_threads = 0;
    for (double rate : c.rates) {
      owned.push_back(std::make_unique<TestSendSocket>(1, config, ContextConfig()));
      owned.back()->rate = rate;
      sockets.push_back(owned.back().get());
    }
    ContextConfig context;
    context.speed_per_worker = c.speed_per_worker;
    EXPECT_EQ(ActiveSendThreadCount(sockets, context, c.send_threads), c.wanted);
  }
}

}  // namespace

}  // namespace Utp3

}  // namespace zuza
