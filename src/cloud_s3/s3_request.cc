#include "cloud_s3/s3_request.h"

#include <algorithm>
#include <memory>
#include <string>

#include "base/log.h"
#include "base/number_text.h"
#include "base/string.h"
#include "base/url.h"
#include "cloud_s3/aws_signature.h"
#include "core/content_types.h"
#include "crypto/hash.h"
#include "platform/clock_cache.h"
#include "platform/timestamp.h"
#include "platform/vavo_error.h"

namespace zuza {

namespace {

constexpr int32_t kUnreadableReply = static_cast<int32_t>(VAVO_ERROR::SE_HTTP_CLIENT_ERROR);

// Up to the "/" before the key: virtual-host form on the default endpoint in
// us-east-1, region-host form on the default endpoint elsewhere, path style
// on any other endpoint. Compared exactly: "S3.amazonaws.com" is custom.
std::string RootUrl(const S3Credentials& credentials) {
  const std::string default_host = GetDefaultCloudEndpoints().s3;
  std::string url = credentials.proto + "://";
  if (credentials.endpoint != default_host) {
    url += credentials.endpoint + "/" + credentials.bucket + "/";
  } else if (credentials.region == "us-east-1") {
    url += credentials.bucket + "." + default_host + "/";
  } else {
    const size_t dot = default_host.find('.');
    const std::string domain = dot == std::string::npos ? std::string() : default_host.substr(dot + 1);
    url += credentials.bucket + ".s3-" + credentials.region + "." + domain + "/";
  }
  return url;
}

std::string PayloadHash(const ByteVector& body) {
  const std::unique_ptr<BaseHash> digest = CreateSha2Hash();
  digest->Update(body);
  return HexEncodeLower(digest->Final());
}

}  // namespace

S3Target::S3Target(const S3Credentials& credentials)
    : service(S3Service::kAmazonS3),
      root_url(RootUrl(credentials)),
      bucket(credentials.bucket),
      endpoint(credentials.endpoint),
      access_id(credentials.access_id),
      access_secret(credentials.access_secret),
      region(credentials.region),
      header_prefix("x-amz-") {}

// Google has no path style: the bucket is the host's first label on every
// endpoint, a custom one with its port too.
S3Target::S3Target(const GSCredentials& credentials)
    : service(S3Service::kGoogleCloudStorage),
      root_url(credentials.proto + "://" + credentials.bucket + "." + credentials.endpoint + "/"),
      bucket(credentials.bucket),
      endpoint(credentials.endpoint),
      access_id(credentials.access_id),
      access_secret(credentials.access_secret),
      region(kGoogleSigningRegion),
      header_prefix("x-goog-"),
      project(credentials.project) {}

std::string S3Target::CopySource(std::string_view source_key) const {
  const std::string root = service == S3Service::kGoogleCloudStorage ? "/" + bucket + "/" : bucket + "/";
  return root + UriEncode(source_key);
}

void S3Request::AddQueryParam(std::string_view name, std::string_view value) {
  query_params.emplace_back(name, value);
  std::stable_sort(query_params.begin(), query_params.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
}

void S3Request::RemoveQueryParam(std::string_view name) {
  std::erase_if(query_params, [name](const auto& pair) { return pair.first == name; });
}

void S3Request::SetHeader(std::string_view name, std::string_view value) {
  headers.insert_or_assign(std::string(name), std::string(value));
}

HttpRequest S3Request::Prepare(int32_t method, ByteVector body, const S3Target& target) const {
  HttpRequest request(method, target.root_url + UriEncode(key));
  // The signature covers the bytes the service stores: a ranged read must
  // get them, not a gzip re-encoding of them.
  request.SetAcceptGzip(false);

  // Date and date-time of one reading of the clock.
  const Timestamp now = Timestamp::FromSeconds(CachedWallNow());
  const std::string date_time = now.FormatUtc(Timestamp::UtcForm::kCompactIso);
  const std::string date = now.FormatUtc(Timestamp::UtcForm::kDate);
  const std::string payload_hash = PayloadHash(body);
  const std::string& prefix = header_prefix.empty() ? target.header_prefix : header_prefix;

  request.SetHeader(prefix + "date", date_time);
  if (prefix == "x-goog-") request.SetHeader(prefix + "project-id", target.project);
  request.SetHeader(prefix + "content-sha256", payload_hash);
  // S3 lets a request's own header replace the length; Google's dialect
  // always sends the body's.
  const bool length_last = target.service == S3Service::kGoogleCloudStorage;
  if (!length_last) request.SetHeader("Content-Length", std::to_string(body.size()));
  for (const auto& [name, value] : headers) request.SetHeader(name, value);
  if (length_last) request.SetHeader("Content-Length", std::to_string(body.size()));
  // Never AddParam: on a POST it would make the parameters a form body.
  for (const auto& [name, value] : query_params) request.SetQueryParam(name, value, true);
  if (!body.empty()) request.SetBody(std::move(body), kHttpContentOctetStream);
  if (range_length != 0) {
    request.SetRange(static_cast<uint64_t>(range_offset), static_cast<uint64_t>(range_offset + range_length - 1));
  }

  std::string signed_headers;
  const std::string canonical = BuildAws4CanonicalRequest(request, payload_hash, &signed_headers);
  const std::string to_sign = BuildAws4StringToSign(date_time, date, canonical, target.region);
  const std::string signature = ComputeAws4Signature(target.access_secret, to_sign, date, target.region);
  request.SetHeader("Authorization",
                    FormatAws4Authorization(target.access_id, date, signature, signed_headers, target.region));
  return request;
}

std::optional<XmlElement> S3Request::ReadXmlReply(HttpClientResponse& reply, std::string_view root,
                                                  CloudResponse& response, std::optional<XmlDocument>& document) {
  std::string reason;
  document = XmlDocument::Parse(
      std::string_view(reinterpret_cast<const char*>(reply.body.data()), reply.body.size()), &reason);
  if (document) {
    if (std::optional<XmlElement> element = document->Root(root)) return element;
    reason = "no " + std::string(root) + " element";
  }
  RejectReply(reply, response, reason);
  return std::nullopt;
}

void S3Request::RejectReply(HttpClientResponse& reply, CloudResponse& response, std::string_view reason) {
  LogLine("S3 reply of status %d unreadable: %.*s", reply.status, static_cast<int>(reason.size()), reason.data());
  reply.error = kUnreadableReply;
  response.transportError = kUnreadableReply;
}

std::string S3Request::QueryParam(std::string_view name) const {
  for (const auto& [pair_name, value] : query_params) {
    if (pair_name == name) return value;
  }
  return {};
}

void S3Request::SetQueryParam(std::string_view name, std::string_view value) {
  RemoveQueryParam(name);
  AddQueryParam(name, value);
}

std::string StripEtagQuotes(std::string_view etag) { return TrimChars(etag, "\""); }

}  // namespace zuza
