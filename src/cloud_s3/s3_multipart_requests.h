#pragma once
// The start, the parts and the abandonment of an S3 multipart upload of the
// object key: S3InitMultipartUploadRequest (POST "?uploads=", answering the
// upload id), S3UploadPartRequest (PUT of one part's bytes) and
// S3AbortMultipartUploadRequest (DELETE of the upload and its parts). The
// completion is s3_complete_multipart_upload_request.h.
//
// Threads and lifetime as for every S3Request (s3_request.h).

#include <cstdint>
#include <string>
#include <string_view>

#include "base/bytevector.h"
#include "cloud/whole_reply_request.h"
#include "cloud_s3/s3_request.h"

namespace zuza {

struct S3InitMultipartUploadResponse : S3Response {
  using S3Response::S3Response;
  std::string upload_id;  // as the reply spelt it
};

struct S3UploadPartResponse : S3Response {
  using S3Response::S3Response;
  uint64_t part_number = 0;  // the request's, on success
  uint64_t size = 0;
  std::string etag;  // without one pair of surrounding quotes
};

struct S3AbortMultipartUploadResponse : S3Response {
  using S3Response::S3Response;
};

// A 2xx reply without an upload id is a failure: nothing could go on it.
class S3InitMultipartUploadRequest final : public S3Request {
 public:
  explicit S3InitMultipartUploadRequest(std::string key);
  void BuildHttpRequest(HttpRequest& out, const S3Target& target) override;
  bool TakeResponse(HttpClientResponse& reply) override;
  S3InitMultipartUploadResponse response;
};

// The part's bytes are moved in and stay, so that every attempt sends them.
class S3UploadPartRequest final : public S3Request {
 public:
  S3UploadPartRequest(std::string key, uint64_t part_number, std::string_view upload_id, ByteVector body);
  void BuildHttpRequest(HttpRequest& out, const S3Target& target) override;
  bool TakeResponse(HttpClientResponse& reply) override;
  S3UploadPartResponse response;
  const ByteVector body;
  const uint64_t part_number;
  const uint64_t size;
};

class S3AbortMultipartUploadRequest final : public WholeReplyRequest<S3Request, S3AbortMultipartUploadResponse> {
 public:
  S3AbortMultipartUploadRequest(std::string key, std::string_view upload_id);
  void BuildHttpRequest(HttpRequest& out, const S3Target& target) override;
};

}  // namespace zuza
