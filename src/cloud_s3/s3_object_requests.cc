#include "cloud_s3/s3_object_requests.h"

#include <optional>
#include <utility>

#include "platform/timestamp.h"

namespace zuza {

void S3HeadBucketRequest::BuildHttpRequest(HttpRequest& out, const S3Target& target) {
  out = Prepare(HttpRequest::kHead, ByteVector(), target);
}

bool S3HeadBucketRequest::TakeResponse(HttpClientResponse& reply) {
  S3HeadBucketResponse parsed(reply);
  parsed.server = reply.GetHeader("Server");
  response = std::move(parsed);
  return true;
}

void S3HeadObjectRequest::BuildHttpRequest(HttpRequest& out, const S3Target& target) {
  out = Prepare(HttpRequest::kHead, ByteVector(), target);
}

bool S3HeadObjectRequest::TakeResponse(HttpClientResponse& reply) {
  S3HeadObjectResponse parsed(reply);
  parsed.size = reply.content_length;
  parsed.etag = StripEtagQuotes(reply.GetHeader("ETag"));
  parsed.content_type = reply.GetHeader("Content-Type");
  const std::optional<Timestamp> modified = Timestamp::Parse(
      reply.GetHeader("Last-Modified"), Timestamp::ParseForm::kHttpDate, Timestamp::Rounding::kDown);
  if (modified) parsed.mtime = modified->GetSeconds();
  response = std::move(parsed);
  return true;
}

S3GetObjectRequest::S3GetObjectRequest(std::string key, int64_t offset, int64_t length) : S3Request(std::move(key)) {
  range_offset = offset;
  range_length = length;
}

void S3GetObjectRequest::BuildHttpRequest(HttpRequest& out, const S3Target& target) {
  out = Prepare(HttpRequest::kGet, ByteVector(), target);
}

bool S3GetObjectRequest::TakeResponse(HttpClientResponse& reply) {
  S3GetObjectResponse parsed(reply);
  parsed.data = std::move(reply.body);
  response = std::move(parsed);
  return true;
}

void S3PutObjectRequest::BuildHttpRequest(HttpRequest& out, const S3Target& target) {
  out = Prepare(HttpRequest::kPut, content, target);
}

bool S3PutObjectRequest::TakeResponse(HttpClientResponse& reply) {
  S3PutObjectResponse parsed(reply);
  parsed.etag = StripEtagQuotes(reply.GetHeader("ETag"));
  response = std::move(parsed);
  return true;
}

void S3DeleteObjectRequest::BuildHttpRequest(HttpRequest& out, const S3Target& target) {
  out = Prepare(HttpRequest::kDelete, ByteVector(), target);
}

bool S3DeleteObjectRequest::TakeResponse(HttpClientResponse& reply) {
  response = S3DeleteObjectResponse(reply);
  return true;
}

}  // namespace zuza
