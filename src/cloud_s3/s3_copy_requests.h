#pragma once
// The server-side copies of the S3 backend, within the bucket of the
// connection's credentials: a whole object (S3CopyObjectRequest), or a byte
// range of one as a part of a multipart upload (S3UploadPartCopyRequest),
// whose response has the fields of an uploaded part's so that the handle
// keeps both alike for the completion. key is the destination, source_key
// the object copied from, both as stored.
//
// Threads and lifetime as for every S3Request (s3_request.h).

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "cloud_s3/s3_request.h"

namespace zuza {

struct S3CopyObjectResponse : S3Response {
  using S3Response::S3Response;
  std::string etag;    // without its surrounding quotes
  int64_t mtime = -1;  // LastModified rounded up to the whole second; -1 when missing or unreadable
};

struct S3UploadPartCopyResponse : S3Response {
  using S3Response::S3Response;
  uint64_t part_number = 0;  // the request's, on success
  uint64_t size = 0;
  std::string etag;  // without its surrounding quotes
};

class S3CopyObjectRequest final : public S3Request {
 public:
  S3CopyObjectRequest(std::string key, std::string source_key)
      : S3Request(std::move(key)), source_key(std::move(source_key)) {}
  void BuildHttpRequest(HttpRequest& out, const S3Target& target) override;
  bool TakeResponse(HttpClientResponse& reply) override;
  S3CopyObjectResponse response;
  const std::string source_key;
};

// Copies length bytes of the source from offset on as part part_number.
class S3UploadPartCopyRequest final : public S3Request {
 public:
  S3UploadPartCopyRequest(std::string key, uint64_t part_number, std::string_view upload_id, std::string source_key,
                          int64_t offset, int64_t length);
  void BuildHttpRequest(HttpRequest& out, const S3Target& target) override;
  bool TakeResponse(HttpClientResponse& reply) override;
  S3UploadPartCopyResponse response;
  const uint64_t part_number;
  const uint64_t size;
  const std::string source_key;
};

}  // namespace zuza
