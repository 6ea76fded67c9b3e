#pragma once
// The S3 stand-in and a real HTTP client pool leased to the cloud
// connections, for tests that send S3 requests over loopback; retries do
// not wait (cloud/cloud_pool_test.h).

#include <memory>
#include <string>
#include <string_view>

#include "base/bytevector.h"
#include "cloud/cloud_pool_test.h"
#include "cloud_s3/s3_credentials.h"
#include "cloud_s3/s3_request.h"
#include "support/s3_stand_in.h"

namespace zuza::s3_test {

inline ByteVector Bytes(std::string_view text) { return ByteVector(text.data(), text.size()); }
inline std::string Text(const ByteVector& bytes) { return std::string(bytes.begin(), bytes.end()); }

class S3ExchangeTest : public cloud_test::CloudPoolTest {
 protected:
  void TearDown() override {
    EXPECT_TRUE(stand_in_.frame().complaints().empty());
    CloudPoolTest::TearDown();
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
  S3StandIn stand_in_;
};

// With the stand-in's credentials stored for its bucket, as the backend's
// handles, listings and file information look them up.
class S3BucketTest : public S3ExchangeTest {
 protected:
  void SetUp() override {
    S3ExchangeTest::SetUp();
    SetS3Credentials(Credentials());
  }
  void TearDown() override {
    RemoveS3CredentialsExcept({});
    S3ExchangeTest::TearDown();
  }
};

}  // namespace zuza::s3_test
