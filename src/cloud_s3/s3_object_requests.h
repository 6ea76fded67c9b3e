#pragma once
// The single-object requests of the S3 backend: a probe of the bucket, the
// head, ranged get, put and delete of one object. None adds a query
// parameter or a header of its own; each reads its reply's headers (or
// body) into its response whatever the status, and the caller judges the
// response (cloud/cloud_response.h: 404 is "not found").
//
// Threads and lifetime as for every S3Request (s3_request.h).

#include <cstdint>
#include <string>
#include <utility>

#include "base/bytevector.h"
#include "cloud/whole_reply_request.h"
#include "cloud_s3/s3_request.h"

namespace zuza {

struct S3HeadBucketResponse : S3Response {
  using S3Response::S3Response;
  std::string server;  // the "Server" header
};

struct S3HeadObjectResponse : S3Response {
  using S3Response::S3Response;
  int64_t size = 0;    // the reply's Content-Length; -1 without one
  int64_t mtime = -1;  // Last-Modified as an HTTP date, whole seconds; -1 when missing or unreadable
  std::string etag;    // without its surrounding quotes
  std::string content_type;
};

struct S3GetObjectResponse : S3Response {
  using S3Response::S3Response;
  ByteVector data;  // the body taken over, the error document of a failure too
};

struct S3PutObjectResponse : S3Response {
  using S3Response::S3Response;
  std::string etag;  // without its surrounding quotes
};

struct S3DeleteObjectResponse : S3Response {
  using S3Response::S3Response;
};

// HEAD of the bucket root; its users pass the empty key.
class S3HeadBucketRequest final : public S3Request {
 public:
  explicit S3HeadBucketRequest(std::string key) : S3Request(std::move(key)) {}
  void BuildHttpRequest(HttpRequest& out, const S3Target& target) override;
  bool TakeResponse(HttpClientResponse& reply) override;
  S3HeadBucketResponse response;
};

class S3HeadObjectRequest final : public S3Request {
 public:
  explicit S3HeadObjectRequest(std::string key) : S3Request(std::move(key)) {}
  void BuildHttpRequest(HttpRequest& out, const S3Target& target) override;
  bool TakeResponse(HttpClientResponse& reply) override;
  S3HeadObjectResponse response;
};

// length 0 reads the whole object, whatever offset says. A body shorter
// than the range whose Content-Range does not show the object ending inside
// it is failed as an incomplete one (SE_HTTP_CLIENT_INCOMPLETE_BODY).
class S3GetObjectRequest final : public S3Request {
 public:
  S3GetObjectRequest(std::string key, int64_t offset, int64_t length);
  void BuildHttpRequest(HttpRequest& out, const S3Target& target) override;
  bool TakeResponse(HttpClientResponse& reply) override;
  S3GetObjectResponse response;
};

// The content stays with the request, so that every attempt sends it whole.
class S3PutObjectRequest final : public S3Request {
 public:
  S3PutObjectRequest(std::string key, ByteVector content) : S3Request(std::move(key)), content(std::move(content)) {}
  void BuildHttpRequest(HttpRequest& out, const S3Target& target) override;
  bool TakeResponse(HttpClientResponse& reply) override;
  const ByteVector content;
  S3PutObjectResponse response;
};

class S3DeleteObjectRequest final : public WholeReplyRequest<S3Request, S3DeleteObjectResponse> {
 public:
  using WholeReplyRequest::WholeReplyRequest;
  void BuildHttpRequest(HttpRequest& out, const S3Target& target) override;
};

}  // namespace zuza
