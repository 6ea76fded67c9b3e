// The leases of the HTTP client: handed out while the pool is set, none
// after it was taken back, and the take-back told when the last one goes
// wherever it goes, with the owner's reference still the pool's last.

#include "cloud/cloud_http_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "http/http_connection_pool.h"

namespace zuza {
namespace {

TEST(CloudHttpPool, LeasesEndBeforeTheOwnerDestroysThePool) {
  auto pool = std::make_shared<HttpConnectionPool>(nullptr);
  SetCloudHttpPool(pool);
  std::shared_ptr<HttpConnectionPool> lease = GetCloudHttpPool();
  ASSERT_EQ(lease.get(), pool.get());
  std::shared_ptr<HttpConnectionPool> second = GetCloudHttpPool();
  // Held leases: the take-back stops handing them out but cannot finish.
  EXPECT_FALSE(TakeBackCloudHttpPool(std::chrono::milliseconds(0)));
  EXPECT_EQ(GetCloudHttpPool(), nullptr);
  lease.reset();
  EXPECT_FALSE(TakeBackCloudHttpPool(std::chrono::milliseconds(0)));
  // The last lease goes on another thread; the pool stays the owner's.
  std::thread holder([second = std::move(second)]() mutable { second.reset(); });
  EXPECT_TRUE(TakeBackCloudHttpPool(std::chrono::seconds(30)));
  holder.join();
  EXPECT_EQ(pool.use_count(), 1);
}

TEST(CloudHttpPool, NothingHandedOutAndNothingToWaitFor) {
  SetCloudHttpPool(nullptr);
  EXPECT_EQ(GetCloudHttpPool(), nullptr);
  EXPECT_TRUE(TakeBackCloudHttpPool(std::chrono::milliseconds(0)));
  // A pool handed over again after a take-back leases anew.
  auto pool = std::make_shared<HttpConnectionPool>(nullptr);
  SetCloudHttpPool(pool);
  EXPECT_EQ(GetCloudHttpPool().get(), pool.get());
  EXPECT_TRUE(TakeBackCloudHttpPool(std::chrono::milliseconds(0)));
  EXPECT_EQ(pool.use_count(), 1);
}

// A take-back that gave up leaves its pool to its owner with the leases
// still out: a pool handed over later is taken back on its own leases, also
// after the old ones went.
TEST(CloudHttpPool, ATakeBackThatGaveUpHoldsNoLaterOneBack) {
  auto first = std::make_shared<HttpConnectionPool>(nullptr);
  SetCloudHttpPool(first);
  std::shared_ptr<HttpConnectionPool> stuck = GetCloudHttpPool();
  EXPECT_FALSE(TakeBackCloudHttpPool(std::chrono::milliseconds(0)));

  auto second = std::make_shared<HttpConnectionPool>(nullptr);
  SetCloudHttpPool(second);
  std::shared_ptr<HttpConnectionPool> held = GetCloudHttpPool();
  ASSERT_EQ(held.get(), second.get());
  EXPECT_FALSE(TakeBackCloudHttpPool(std::chrono::milliseconds(0)));
  held.reset();
  EXPECT_TRUE(TakeBackCloudHttpPool(std::chrono::milliseconds(0)));
  EXPECT_EQ(second.use_count(), 1);

  stuck.reset();
  EXPECT_EQ(first.use_count(), 1);
  auto third = std::make_shared<HttpConnectionPool>(nullptr);
  SetCloudHttpPool(third);
  held = GetCloudHttpPool();
  EXPECT_FALSE(TakeBackCloudHttpPool(std::chrono::milliseconds(0)));
  held.reset();
  EXPECT_TRUE(TakeBackCloudHttpPool(std::chrono::milliseconds(0)));
  EXPECT_EQ(third.use_count(), 1);
}

}  // namespace
}  // namespace zuza
