#include "netconfig/network_lock.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace zuza {

namespace {

TEST(NetworkLock, SameThreadMayTakeItAgain) {
  NetworkLockGuard outer;
  NetworkLockGuard inner;
  NetworkLock();
  NetworkUnlock();
}

TEST(NetworkLock, ExcludesOtherThreads) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 10000;
  int counter = 0;  // plain int: only the lock keeps the increments whole
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        NetworkLockGuard lock;
        ++counter;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(counter, kThreads * kRounds);
}

}  // namespace

}  // namespace zuza
