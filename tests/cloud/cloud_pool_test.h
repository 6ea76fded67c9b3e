#pragma once
// A real HTTP client pool on the loopback stacks, leased to the cloud
// connections as the daemon leases its own: an asynchronous request lets its
// connection go on the client's thread after its future is ready, and the
// pool must not go there with it. The connection's back-off does not wait
// here; the waits it asks for are recorded.

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "cloud/cloud_connection.h"
#include "cloud/cloud_http_client.h"
#include "http/client_loopback.h"
#include "settings/setting_ids.h"
#include "settings/transfer_settings.h"

namespace zuza::cloud_test {

class CloudPoolTest : public http_client_test::ClientLoopbackTest {
 protected:
  void SetUp() override {
    ClientLoopbackTest::SetUp();
    context_->settings()->SetByIndex<int32_t>(kDiskWorkerPoolSize, 1);
    pool_ = std::make_shared<HttpConnectionPool>(context_);
    SetCloudHttpPool(pool_);
    SetCloudRetrySleep([this](uint32_t milliseconds) {
      std::lock_guard<std::mutex> lock(mutex_);
      sleeps_.push_back(milliseconds);
    });
  }
  void TearDown() override {
    ReleasePool();
    ClientLoopbackTest::TearDown();
  }
  // Takes the pool back once no lease is left; before the stacks go.
  void ReleasePool() {
    SetCloudRetrySleep(nullptr);
    EXPECT_TRUE(TakeBackCloudHttpPool(kPatience));
    pool_.reset();
  }

  // The back-off waits asked for so far, in order.
  std::vector<uint32_t> sleeps() {
    std::lock_guard<std::mutex> lock(mutex_);
    return sleeps_;
  }
  void ForgetSleeps() {
    std::lock_guard<std::mutex> lock(mutex_);
    sleeps_.clear();
  }

  std::shared_ptr<HttpConnectionPool> pool_;

 private:
  std::mutex mutex_;
  std::vector<uint32_t> sleeps_;
};

}  // namespace zuza::cloud_test
