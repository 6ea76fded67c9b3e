#include "cloud_s3/s3_object_requests.h"

#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

#include "http/http_client_response.h"
#include "platform/timestamp.h"
#include "platform/vavo_error.h"

namespace zuza {

namespace {

// "bytes first-last/total" of a ranged answer, last inclusive.
struct AnsweredRange {
  uint64_t first = 0;
  uint64_t last = 0;
  uint64_t total = 0;
};

std::optional<AnsweredRange> ParseContentRange(std::string_view text) {
  constexpr std::string_view kUnit = "bytes ";
  if (!text.starts_with(kUnit)) return std::nullopt;
  text.remove_prefix(kUnit.size());
  // A number, then the separator after it (none: the end of the text).
  const auto number = [&text](uint64_t& out, std::optional<char> separator) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
    if (error != std::errc() || end == text.data()) return false;
    text.remove_prefix(static_cast<size_t>(end - text.data()));
    if (!separator) return text.empty();
    if (text.empty() || text.front() != *separator) return false;
    text.remove_prefix(1);
    return true;
  };
  AnsweredRange range;
  if (!number(range.first, '-') || !number(range.last, '/') || !number(range.total, std::nullopt)) return std::nullopt;
  if (range.last < range.first || range.last >= range.total) return std::nullopt;
  return range;
}

// A success with fewer bytes than the range asked for is the object's end
// only when its Content-Range says so: its range begins where asked, holds
// exactly the body and ends with the object. Any other short body (a 200, a
// range that goes on, none given) was cut on the way, however cleanly it is
// framed, and a caller that took it for the end would take the object for
// changed and read it again at once.
bool EndsShort(const HttpClientResponse& reply, int64_t offset, int64_t length) {
  if (length <= 0 || IsHttpFailure(reply.status, reply.error) || reply.body.size() >= static_cast<uint64_t>(length))
    return false;
  const std::optional<AnsweredRange> range = ParseContentRange(reply.GetHeader("Content-Range"));
  const bool object_ends = reply.status == 206 && range && range->first == static_cast<uint64_t>(offset) &&
                           range->last - range->first + 1 == reply.body.size() && range->last + 1 == range->total;
  return !object_ends;
}

}  // namespace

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
  const std::optional<Timestamp> modified =
      Timestamp::Parse(reply.GetHeader("Last-Modified"), Timestamp::ParseForm::kHttpDate, Timestamp::Rounding::kDown);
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
  // Failed as a cut answer is, so it is retried with the same back-off.
  if (EndsShort(reply, range_offset, range_length)) {
    reply.error = static_cast<int32_t>(VAVO_ERROR::SE_HTTP_CLIENT_INCOMPLETE_BODY);
    reply.error_text = "Incomplete HTTP response body";
  }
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

}  // namespace zuza
