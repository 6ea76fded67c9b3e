#pragma once
// The S3 stand-in as Google Cloud Storage, reached the way the service is:
// the bucket "bkt" is the first label of the host "bkt.gcs.test". Each run
// forks a child with network and mount namespaces of its own whose
// /etc/hosts names that host 127.0.0.1 (support/net_namespace.h); the
// stand-in, the HTTP client pool and every thread they start are made in the
// child, and nothing it sends leaves it. The body's gtest failures come back
// as text and fail the test in the parent, which also checks that the
// machine's /etc/hosts reads as before. Skips where no namespace can be made.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cloud/cloud_pool_test.h"
#include "cloud_s3/gs_requests.h"
#include "cloud_s3/s3_credentials.h"
#include "support/s3_stand_in.h"

namespace zuza::s3_test {

inline constexpr char kGoogleEndpointHost[] = "gcs.test";
inline constexpr char kGoogleHost[] = "bkt.gcs.test";

class GSExchange final : public cloud_test::CloudPoolTest {
 public:
  GSExchange() : stand_in_(S3StandIn::Service::kGoogle) {}
  void Start() { SetUp(); }
  void Stop();
  void TestBody() override {}

  // "gcs.test:<port>": with the bucket before it, the stand-in's host.
  std::string Endpoint() const;
  GSCredentials Credentials(std::string secret = S3StandIn::kSecret) const;
  template <typename Request>
  std::shared_ptr<Request> Send(std::shared_ptr<Request> request) {
    GSConnection::Create(Credentials(), GetCloudHttpPool())->RequestVavo(request);
    return request;
  }
  using CloudPoolTest::sleeps;

  S3StandIn stand_in_;
};

// The failures body meets, as the child's text; see above.
void RunAsGoogle(const std::function<void(GSExchange&)>& body);

// The whole file; empty when it cannot be read.
std::string FileText(const char* path);

// The text of every failed check a body makes, "file:line: message" each,
// as gtest would report them; for bodies run where gtest cannot count them.
std::string FailuresOf(const std::function<void()>& body);

}  // namespace zuza::s3_test
