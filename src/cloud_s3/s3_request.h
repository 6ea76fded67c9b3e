#pragma once
// S3Request: the base of every request of the Amazon S3 backend (and of
// Google Cloud Storage's S3-compatible one). A request holds its object key,
// an optional byte range, its query parameters sorted by name and its extra
// headers by name; Prepare turns them into one signed HttpRequest: the URL
// form the bucket's credentials call for, the date, payload-hash and length
// headers, the body, the Range, and AWS Signature Version 4 over all of it.
// Each concrete request picks its method and body in BuildHttpRequest and
// reads the reply into its own response in TakeResponse.
//
// Requests go through S3Connection (cloud/cloud_connection.h), which builds
// every attempt afresh, so each attempt carries a new date and signature
// over the same key, query, headers and body. A request is used by one
// exchange at a time and read by its caller only after the connection
// returned it; nothing here locks.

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
#include "cloud/cloud_credentials.h"
#include "cloud/cloud_response.h"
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

class S3Request {
 public:
  explicit S3Request(std::string key) : key(std::move(key)) {}
  virtual ~S3Request() = default;
  S3Request(const S3Request&) = delete;
  S3Request& operator=(const S3Request&) = delete;

  // The connection's contract (cloud/cloud_connection.h).
  virtual void BuildHttpRequest(HttpRequest& out, const S3Credentials& credentials) = 0;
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
  HttpRequest Prepare(int32_t method, ByteVector body, const S3Credentials& credentials) const;

  int64_t range_offset = 0;
  int64_t range_length = 0;  // 0: no Range header
  std::string key;           // as stored, not encoded; empty for the bucket
  std::vector<std::pair<std::string, std::string>> query_params;
  std::map<std::string, std::string, std::less<>> headers;

  // The element named root at the top of a successful reply's XML body
  // (document keeps it alive). A body that does not parse, is too large or
  // has another root is no success whatever its status: the reply and
  // response are marked SE_HTTP_CLIENT_ERROR, which the connection retries
  // and then reports, and nullopt comes back.
  static std::optional<XmlElement> ReadXmlReply(HttpClientResponse& reply, std::string_view root,
                                                CloudResponse& response, std::optional<XmlDocument>& document);
  // Marks a successful reply that cannot be used as failed, as above, and
  // logs why.
  static void RejectReply(HttpClientResponse& reply, CloudResponse& response, std::string_view reason);
};

using S3Connection = CloudConnection<S3Request, S3Credentials>;

// An ETag without every double quote around it.
std::string StripEtagQuotes(std::string_view etag);

}  // namespace zuza
