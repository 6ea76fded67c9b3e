#pragma once
// S3Request: the base of every request of the Amazon S3 backend and of
// Google Cloud Storage's XML interface, which speaks the same protocol under
// HMAC keys (GSRequest is this class). A request holds its object key, an
// optional byte range, its query parameters sorted by name and its extra
// headers by name; Prepare turns them into one signed HttpRequest: the URL
// form the bucket's credentials call for, the date, payload-hash and length
// headers, the body, the Range, and AWS Signature Version 4 over all of it.
// Each concrete request picks its method and body in BuildHttpRequest and
// reads the reply into its own response in TakeResponse.
//
// Which service a request goes to is the credentials' type: an S3Target made
// from S3Credentials or from GSCredentials carries the few points where
// Google's dialect differs (the bucket always in the host name, "x-goog-"
// header names with the project, the length set after the request's own
// headers, the fixed signing region "nowhere-1"); the requests themselves
// are the same classes for both.
//
// Requests go through S3Connection or GSConnection
// (cloud/cloud_connection.h), which builds every attempt afresh, so each
// attempt carries a new date and signature over the same key, query,
// headers and body. A request is used by one exchange at a time and read
// by its caller only after the connection returned it; nothing here locks.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/bytevector.h"
#include "cloud/cloud_connection.h"
#include "cloud/cloud_response.h"
#include "cloud_s3/s3_credentials.h"
#include "codec/xml_reader.h"
#include "http/http_client_response.h"
#include "http/http_request.h"

namespace zuza {

// The response base of every S3 request. Before any reply it holds no
// transport error and status 200, so a request never answered does not
// read as failed.
class S3Response : public CloudResponse {
 public:
  S3Response() { httpStatus = 200; }
  explicit S3Response(const HttpClientResponse& reply) : CloudResponse(reply) {}
};

enum class S3Service { kAmazonS3, kGoogleCloudStorage };

// What a bucket's credentials make of a request: where it goes and how it is
// signed. The connection's record converts on its own, once per attempt.
struct S3Target {
  S3Target(const S3Credentials& credentials);  // NOLINT(google-explicit-constructor)
  S3Target(const GSCredentials& credentials);  // NOLINT(google-explicit-constructor)

  // The copy-source header's value for an object of the same bucket: S3
  // wants "bucket/key", Google "/bucket/key" (the key encoded, '/' kept).
  std::string CopySource(std::string_view source_key) const;

  S3Service service;
  std::string root_url;  // up to the "/" the encoded key follows
  std::string bucket;
  std::string endpoint;
  std::string access_id;
  std::string access_secret;  // never logged
  std::string region;         // of the credential scope
  std::string header_prefix;  // "x-amz-" or "x-goog-"
  std::string project;        // Google's; sent only under "x-goog-"
};

// Google's HMAC keys are signed for no region of its own.
inline constexpr char kGoogleSigningRegion[] = "nowhere-1";

class S3Request {
 public:
  explicit S3Request(std::string key) : key(std::move(key)) {}
  virtual ~S3Request() = default;
  S3Request(const S3Request&) = delete;
  S3Request& operator=(const S3Request&) = delete;

  // The connection's contract (cloud/cloud_connection.h).
  virtual void BuildHttpRequest(HttpRequest& out, const S3Target& target) = 0;
  virtual bool TakeResponse(HttpClientResponse& reply) = 0;
  // Only the listings forget anything before a retry.
  virtual void ResetResponse() {}

  // Appends the pair and keeps the list sorted by name, bytewise; the
  // order of pairs of one name is unspecified.
  void AddQueryParam(std::string_view name, std::string_view value);
  // Every pair of exactly that name goes.
  void RemoveQueryParam(std::string_view name);
  // Replaces every pair of that name by one with this value, as a listing
  // sets its page marker.
  void SetQueryParam(std::string_view name, std::string_view value);
  // The value of the first pair of that name; empty when there is none.
  std::string QueryParam(std::string_view name) const;
  // Inserts or replaces the header of exactly that name.
  void SetHeader(std::string_view name, std::string_view value);

  // The signed request of one attempt, at the time the clock cache holds.
  HttpRequest Prepare(int32_t method, ByteVector body, const S3Target& target) const;

  int64_t range_offset = 0;
  int64_t range_length = 0;  // 0: no Range header
  std::string key;           // as stored, not encoded; empty for the bucket
  std::vector<std::pair<std::string, std::string>> query_params;
  std::map<std::string, std::string, std::less<>> headers;
  // The date, payload-hash and project header names begin with this; empty:
  // the service's own. Google's copy is signed with "x-amz-" names, which
  // also drops the project header.
  std::string header_prefix;

  // The element named root at the top of a successful reply's XML body
  // (document keeps it alive). A body that does not parse, is too large or
  // has another root is no success whatever its status: the reply and
  // response are marked SE_HTTP_CLIENT_ERROR, which the connection retries
  // and then reports, and nullopt comes back.
  static std::optional<XmlElement> ReadXmlReply(HttpClientResponse& reply, std::string_view root,
                                                CloudResponse& response, std::optional<XmlDocument>& document);
  // Replaces the response by one of the reply and, when the exchange
  // succeeded, answers ReadXmlReply; nullopt otherwise.
  template <typename Response>
  static std::optional<XmlElement> TakeXmlResponse(HttpClientResponse& reply, std::string_view root,
                                                   Response& response, std::optional<XmlDocument>& document) {
    response = Response(reply);
    if (response.IsFailed()) return std::nullopt;
    return ReadXmlReply(reply, root, response, document);
  }
  // Marks a successful reply that cannot be used as failed, as above, and
  // logs why.
  static void RejectReply(HttpClientResponse& reply, CloudResponse& response, std::string_view reason);
};

using S3Connection = CloudConnection<S3Request, S3Credentials>;
using GSConnection = CloudConnection<S3Request, GSCredentials>;

// An ETag without every double quote around it.
std::string StripEtagQuotes(std::string_view etag);

}  // namespace zuza
