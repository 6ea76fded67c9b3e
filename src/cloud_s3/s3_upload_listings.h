#pragma once
// The listings of multipart uploads: the parts the service holds for one
// upload (S3ListPartsRequest, which a resumed upload reads) and the uploads
// in progress below a prefix (S3ListMultipartUploadsRequest). Each fetches
// every page within one exchange: after a truncated page TakeResponse sets
// the page marker from the reply and asks to be sent again at once; the
// records of all pages gather in the one response. A failed page empties
// the list; a retry (ResetResponse) starts over from the first page.
//
// A truncated page that names no next page, or the page just asked for,
// fails the listing rather than asking for the same page forever.
//
// Threads and lifetime as for every S3Request (s3_request.h).

#include <string>
#include <string_view>
#include <vector>

#include "cloud_s3/s3_complete_multipart_upload_request.h"
#include "cloud_s3/s3_request.h"

namespace zuza {

struct S3UploadInfo {
  std::string key;  // as the reply spelt it
  std::string upload_id;
  std::string initiated;  // the reply's text, not read as a time
  bool operator==(const S3UploadInfo&) const = default;
};

struct S3ListPartsResponse : S3Response {
  using S3Response::S3Response;
  std::vector<S3PartInfo> parts;  // in reply order; ETags keep their quotes
};

struct S3ListMultipartUploadsResponse : S3Response {
  using S3Response::S3Response;
  std::vector<S3UploadInfo> uploads;  // in reply order
};

class S3ListPartsRequest final : public S3Request {
 public:
  S3ListPartsRequest(std::string key, std::string_view upload_id);
  void BuildHttpRequest(HttpRequest& out, const S3Target& target) override;
  bool TakeResponse(HttpClientResponse& reply) override;
  void ResetResponse() override;
  S3ListPartsResponse response;
};

// The bucket's uploads whose keys begin with prefix ("" for all).
class S3ListMultipartUploadsRequest final : public S3Request {
 public:
  explicit S3ListMultipartUploadsRequest(std::string_view prefix);
  void BuildHttpRequest(HttpRequest& out, const S3Target& target) override;
  bool TakeResponse(HttpClientResponse& reply) override;
  void ResetResponse() override;
  S3ListMultipartUploadsResponse response;
};

}  // namespace zuza
