#pragma once
// A request of a made-up provider for the cloud connection's tests: a GET
// of the server's "/object?page=N", signed with a header from its
// credentials, that counts every call of the request contract. It can ask
// for further pages (TakeResponse false on each good reply until the last
// page) and mark good replies for a retry.
//
// The counters are the request's: touched on the thread that runs the
// request, read by the test after it finished (or on that thread).

#include <cstdint>
#include <string>
#include <utility>

#include "cloud/cloud_connection.h"
#include "cloud/cloud_response.h"
#include "files/store_refusals.h"
#include "http/http_client_response.h"
#include "http/http_request.h"

namespace zuza::cloud_test {

// No signature: as the record of a store whose credentials were never set.
struct TestCredentials {
  std::string signature;
  std::string container;
};
// The connection's store, as the provider "test" and the container.
inline CloudStoreName StoreNameOf(const TestCredentials& credentials) { return {"test", "", credentials.container}; }
inline bool HasCloudKey(const TestCredentials& credentials) { return !credentials.signature.empty(); }

class TestRequest {
 public:
  explicit TestRequest(std::string url) : url_(std::move(url)) {}
  virtual ~TestRequest() = default;

  virtual void BuildHttpRequest(HttpRequest& out, const TestCredentials& credentials) {
    ++builds;
    out = HttpRequest(HttpRequest::kGet, url_ + "/object");
    out.SetQueryParam("page", std::to_string(page), true);
    out.SetHeader("X-Test-Signature", credentials.signature);
  }
  virtual bool TakeResponse(HttpClientResponse& reply) {
    ++takes;
    response = CloudResponse(reply);
    body = reply.GetBodyAsString();
    if (response.IsFailed()) return true;
    if (restart_marks > 0) {
      --restart_marks;
      reply.SetRequestRestart();
      return true;
    }
    if (page < pages) {
      ++page;
      return false;
    }
    return true;
  }
  virtual void ResetResponse() {
    ++resets;
    page = 1;
  }

  // What to ask for.
  int32_t pages = 1;
  int32_t restart_marks = 0;
  // What happened.
  CloudResponse response;
  std::string body;
  int32_t page = 1;
  int32_t builds = 0;
  int32_t takes = 0;
  int32_t resets = 0;

 private:
  const std::string url_;
};

using TestCloudConnection = CloudConnection<TestRequest, TestCredentials>;

}  // namespace zuza::cloud_test
