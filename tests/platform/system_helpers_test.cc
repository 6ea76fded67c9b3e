#include "platform/system_helpers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/linux_vavo_platform_api.h"

namespace zuza {

namespace {

// Waits, bounded, for the message thread to release the request.
bool WaitUntilIdle(const MessageBoxRequest& request) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (request.busy.load(std::memory_order_acquire)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

TEST(ShowMessageBoxAsync, PrintsOnAThreadAndReleasesTheRequest) {
  MessageBoxRequest request;
  testing::internal::CaptureStdout();
  ASSERT_TRUE(ShowMessageBoxAsync(&request, "Title", "Hello"));
  ASSERT_TRUE(WaitUntilIdle(request));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Hello\n");
  EXPECT_EQ(request.title, "");
  EXPECT_EQ(request.message, "");

  // Released, the request takes the next message.
  testing::internal::CaptureStdout();
  ASSERT_TRUE(ShowMessageBoxAsync(&request, "Title", "again"));
  ASSERT_TRUE(WaitUntilIdle(request));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "again\n");
}

TEST(ShowMessageBoxAsync, StartsNothingForABusyRequestOrAnEmptyText) {
  MessageBoxRequest request;
  testing::internal::CaptureStdout();
  EXPECT_FALSE(ShowMessageBoxAsync(&request, "", "text"));
  EXPECT_FALSE(ShowMessageBoxAsync(&request, "title", ""));
  EXPECT_FALSE(request.busy);

  request.busy = true;
  request.title = "shown";
  request.message = "already";
  EXPECT_FALSE(ShowMessageBoxAsync(&request, "title", "text"));
  EXPECT_TRUE(request.busy);
  EXPECT_EQ(request.message, "already");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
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

}  // namespace zuza
