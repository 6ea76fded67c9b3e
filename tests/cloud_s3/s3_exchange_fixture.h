#pragma once
// The S3 stand-in and a real HTTP client pool, leased to the cloud
// connections as the daemon leases its own, for tests that send S3 requests
// over loopback. Retries do not wait; the waits asked for are counted.

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytevector.h"
#include "cloud/cloud_connection.h"
#include "cloud/cloud_credentials.h"
#include "cloud/cloud_http_client.h"
#include "cloud_s3/s3_request.h"
#include "http/client_loopback.h"
#include "s3_stand_in.h"
#include "settings/setting_ids.h"
#include "settings/transfer_settings.h"

namespace zuza::s3_test {

inline ByteVector Bytes(std::string_view text) { return ByteVector(text.data(), text.size()); }
inline std::string Text(const ByteVector& bytes) { return std::string(bytes.begin(), bytes.end()); }

class S3ExchangeTest : public http_client_test::ClientLoopbackTest {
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
    EXPECT_TRUE(stand_in_.frame().complaints().empty());
    SetCloudRetrySleep(nullptr);
    EXPECT_TRUE(TakeBackCloudHttpPool(std::chrono::seconds(30)));
    pool_.reset();
    ClientLoopbackTest::TearDown();
  }

  S3Credentials Credentials(std::string secret = S3StandIn::kSecret) {
    S3Credentials credentials;
    credentials.access_id = S3StandIn::kAccessId;
    credentials.access_secret = std::move(secret);
    credentials.bucket = S3StandIn::kBucket;
    credentials.region = S3StandIn::kRegion;
    credentials.endpoint = stand_in_.endpoint();
    credentials.proto = "http";
    return credentials;
  }
  template <typename Request>
  std::shared_ptr<Request> Send(std::shared_ptr<Request> request) {
    S3Connection::Create(Credentials(), GetCloudHttpPool())->RequestVavo(request);
    return request;
  }
  size_t sleeps() {
    std::lock_guard<std::mutex> lock(mutex_);
    return sleeps_.size();
  }

  S3StandIn stand_in_;
  std::shared_ptr<HttpConnectionPool> pool_;
  std::mutex mutex_;
  std::vector<uint32_t> sleeps_;
};

}  // namespace zuza::s3_test
