#include "util/system_helpers.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <cstdlib>
#include <future>
#include <memory>

namespace {

// The thread owns the promise: nobody joins it, so it may still be inside
// set_value when the test has its answer.
uintptr_t ReportThread(void* argument) {
  std::unique_ptr<std::promise<uint64_t>> id(static_cast<std::promise<uint64_t>*>(argument));
  id->set_value(static_cast<uint64_t>(pthread_self()));
  return 0;
}

TEST(StartDetachedThread, RunsTheEntryWithItsArgument) {
  auto* promise = new std::promise<uint64_t>;
  std::future<uint64_t> ran = promise->get_future();
  uint64_t id = 0;
  ASSERT_EQ(StartDetachedThread(ReportThread, promise, &id), 0);
  EXPECT_EQ(ran.get(), id);
}

TEST(StartDetachedThread, TheIdentifierIsOptional) {
  auto* promise = new std::promise<uint64_t>;
  std::future<uint64_t> ran = promise->get_future();
  ASSERT_EQ(StartDetachedThread(ReportThread, promise), 0);
  EXPECT_NE(ran.get(), 0u);
}

TEST(SeedRandom, EachCallSeedsAfresh) {
  // Two seeds from the random source differ (but for one chance in 2^32), and
  // so do the first outputs; an unseeded or fixed generator repeats them.
  SeedRandom();
  const int first[3] = {rand(), rand(), rand()};
  SeedRandom();
  const int second[3] = {rand(), rand(), rand()};
  EXPECT_FALSE(first[0] == second[0] && first[1] == second[1] && first[2] == second[2]);
}

}  // namespace
