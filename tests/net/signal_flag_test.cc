#include "net/signal_flag.h"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <thread>
#include <vector>

namespace zuza {
namespace {

TEST(SignalFlagTest, ArmAndDisarm) {
  SignalFlag flag(true);
  EXPECT_TRUE(flag.IsArmed());
  EXPECT_TRUE(flag.TryDisarm());
  EXPECT_FALSE(flag.IsArmed());
  EXPECT_FALSE(flag.TryDisarm());
  EXPECT_EQ(flag.Arm(), 0);
  EXPECT_EQ(flag.Arm(), 1);
  EXPECT_TRUE(flag.IsArmed());

  SignalFlag off(false);
  EXPECT_FALSE(off.IsArmed());
  EXPECT_FALSE(off.TryDisarm());
}

// Of several threads racing for an armed flag, exactly one disarms it, in
// every round.
TEST(SignalFlagTest, OneThreadWinsEachRound) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 500;
  SignalFlag flag(true);
  std::atomic<int> wins{0};
  std::vector<int> wins_per_round;
  // Runs between rounds, while every thread waits: records the round and
  // arms the flag for the next.
  std::barrier round_end(kThreads, [&]() noexcept {
    wins_per_round.push_back(wins.exchange(0));
    flag.Arm();
  });
  std::barrier round_start(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int round = 0; round < kRounds; ++round) {
        round_start.arrive_and_wait();
        if (flag.TryDisarm()) wins.fetch_add(1);
        round_end.arrive_and_wait();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wins_per_round, std::vector<int>(kRounds, 1));
}

}  // namespace
}  // namespace zuza
