#pragma once
// GSComposeObjectsRequest: joins up to 32 objects of the bucket, in the
// given order, into the object key names ("compose" query, a ComposeRequest
// document naming each source). The caller passes at most 32 components:
// the service refuses more, and the refusal comes back in the response.
//
// Threads and lifetime as for every S3Request (s3_request.h); it finishes on
// its first answer, so it may go through RequestAsync.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "cloud_s3/gs_requests.h"

namespace zuza {

inline constexpr size_t kGSMaxComposeComponents = 32;

struct GSComposeObjectsResponse : GSResponse {
  using GSResponse::GSResponse;
  std::string etag;             // as the reply sends it, quotes and all
  int64_t component_count = 0;  // "x-goog-component-count"; 0 without one
};

class GSComposeObjectsRequest final : public GSRequest {
 public:
  GSComposeObjectsRequest(std::string key, std::vector<std::string> components);
  void BuildHttpRequest(HttpRequest& out, const S3Target& target) override;
  bool TakeResponse(HttpClientResponse& reply) override;

  GSComposeObjectsResponse response;
  const std::vector<std::string> components;
};

// The document the request sends: rapidxml's print of a ComposeRequest with
// one Component/Name per key (each up to its first zero byte), no
// declaration.
std::string FormatComposeRequest(const std::vector<std::string>& components);

}  // namespace zuza
