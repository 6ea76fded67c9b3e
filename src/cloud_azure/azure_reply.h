#pragma once
// How the Azure Files and the Azure Blob requests read a service's reply:
// the header values every operation takes (ETag, times, numbers), the XML
// body of a listing, and the one way an unusable success is failed.
//
// A 2xx reply whose body does not parse, lacks its top element or a part the
// service always sends, or is over the XML reader's bound, is no success: it
// is failed with SE_HTTP_CLIENT_ERROR on the reply too, so the connection's
// loop retries it as it retries a lost exchange and then reports it. A copy
// the service has not finished is failed on the response only: a copy still
// running is not a copy made, and asking again starts another one.
//
// Pure functions of their arguments: any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/bytevector.h"
#include "cloud/cloud_response.h"
#include "codec/xml_reader.h"
#include "http/http_client_response.h"
#include "platform/timestamp.h"
#include "platform/vavo_error.h"

namespace zuza {

// What an unusable reply fails with (32791).
inline constexpr int32_t kAzureUnreadableReply = static_cast<int32_t>(VAVO_ERROR::SE_HTTP_CLIENT_ERROR);
// A time the reply did not give, or gave in no form that reads.
inline constexpr int64_t kAzureNoTime = -1;

// An entity tag without the double quotes around it.
std::string TrimAzureETag(std::string_view etag);
// The "ETag" header, trimmed so.
std::string ReadAzureETag(const HttpClientResponse& reply);
// The "Content-MD5" header decoded; empty when it is absent or no Base64.
ByteVector ReadAzureContentMd5(const HttpClientResponse& reply);
// Seconds since 1970 UTC of the text in that form; kAzureNoTime when it does
// not parse.
int64_t ReadAzureTime(std::string_view text, Timestamp::ParseForm form);
// A "Last-Modified" header: an HTTP date.
int64_t ReadAzureLastModified(const HttpClientResponse& reply);
// Decimal, or hexadecimal after "0x", octal after a leading "0"; 0 when the
// text is no such number.
uint64_t ReadAzureNumber(std::string_view text);

// Logs "<what>: unreadable reply: <reason>" and fails the exchange on the
// reply and the response, keeping the status.
void RejectAzureReply(const char* what, std::string_view reason, HttpClientResponse& reply, CloudResponse& response);
// The body's top element of that local name (document keeps it alive), or
// nullopt once the reply is rejected as above.
std::optional<XmlElement> ReadAzureXmlReply(const char* what, std::string_view root, HttpClientResponse& reply,
                                            CloudResponse& response, std::optional<XmlDocument>& document);

// True when "x-ms-copy-status" is "success"; otherwise the response is
// failed with kAzureUnreadableReply and the status is logged.
bool CheckAzureCopyStatus(const char* what, const HttpClientResponse& reply, CloudResponse& response);

// A response of the reply's transport error and status; its other fields
// stay as a new one has them.
template <typename Response>
Response ReadAzureResponse(const HttpClientResponse& reply) {
  Response response;
  static_cast<CloudResponse&>(response) = CloudResponse(reply);
  return response;
}

// ReadAzureResponse, with "ETag" and "Last-Modified" read into its etag and
// lastModified when the exchange succeeded.
template <typename Response>
Response ReadAzureStampedResponse(const HttpClientResponse& reply) {
  Response response = ReadAzureResponse<Response>(reply);
  if (response.IsFailed()) return response;
  response.etag = ReadAzureETag(reply);
  response.lastModified = ReadAzureLastModified(reply);
  return response;
}

// Replaces the response by ReadAzureResponse and, when the exchange
// succeeded, answers the top element of the reply's XML body named root
// (ReadAzureXmlReply); nullopt otherwise.
template <typename Response>
std::optional<XmlElement> TakeAzureXmlResponse(const char* what, std::string_view root, HttpClientResponse& reply,
                                               Response& response, std::optional<XmlDocument>& document) {
  response = ReadAzureResponse<Response>(reply);
  if (response.IsFailed()) return std::nullopt;
  return ReadAzureXmlReply(what, root, reply, response, document);
}

}  // namespace zuza
