#pragma once
// AfRequest: the base of every Azure Files request. It holds what each
// operation sends besides its own response (the path inside the share, a
// byte range, query parameters and extra "x-ms-" headers) and turns them,
// with the account's credentials, into a dated, versioned HTTP request
// signed with the Shared Key scheme. The Azure Files connection is
// CloudConnection<AfRequest, AfCredentials>, which calls the request
// contract below (cloud/cloud_connection.h).
//
// A request is built and given its responses by one thread at a time (the
// connection's send path); its creator reads the response once it finished.
// Nothing here is locked.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "base/bytevector.h"
#include "base/cloud_path.h"
#include "cloud/cloud_connection.h"
#include "cloud/cloud_response.h"
#include "cloud_azure/azure_credentials.h"
#include "cloud_azure/shared_key_request.h"
#include "http/http_client_response.h"
#include "http/http_request.h"

namespace zuza {

// The version every Azure Files request names.
inline constexpr char kAzureFilesVersion[] = "2019-07-07";

// A response inside a new request reads as a good one (status 200) until
// the request took a reply.
class AfResponse : public CloudResponse {
 public:
  AfResponse() { httpStatus = 200; }
  explicit AfResponse(const HttpClientResponse& response) : CloudResponse(response) {}
};

class AfRequest : public SharedKeyRequest {
 public:
  // path: the file or directory below the share's root, "/"-separated and
  // not encoded; empty for the share itself.
  explicit AfRequest(std::string path) : SharedKeyRequest(std::move(path)) {}
  virtual ~AfRequest() = default;

  // Fills one freshly dated and signed attempt (through Prepare).
  virtual void BuildHttpRequest(HttpRequest& out, const AfCredentials& credentials) = 0;
  // Keeps what the reply says in the request's response; false when the
  // request must be sent again at once (a listing's next page).
  virtual bool TakeResponse(HttpClientResponse& response) = 0;
  // Before a retry; nothing to forget here.
  virtual void ResetResponse() {}

  // The URL of a path of the credentials' share: "proto://account.suffix/
  // share/" for the service's own suffix (matched exactly), else
  // "proto://endpoint/account/share/" (an emulator's host and port), then
  // the path percent-encoded whole, so its "/" go as %2F.
  static std::string MakeUrl(std::string_view path, const AfCredentials& credentials);
  // The Shared Key string to sign of a prepared request.
  static std::string MakeStringToSign(const AfCredentials& credentials, const HttpRequest& request);


 protected:
  using SharedKeyRequest::SetHeader;
  void SetHeader(std::string_view name, uint64_t value);
  // "now" for -1, else the UTC time as "2021-03-04T05:06:07.0000000Z".
  void SetTimeHeader(std::string_view name, int64_t time);

  // The attempt, signed for the Azure Files service (SharedKeyRequest).
  void Prepare(HttpRequest& out, int32_t method, ByteVector body, const AfCredentials& credentials) const;
};

using AfConnection = CloudConnection<AfRequest, AfCredentials>;

// A connection with the credentials of the path's account and share, over
// the daemon's HTTP client.
std::shared_ptr<AfConnection> MakeAfConnection(const CloudPath& path);
// The path of an entry of a folder: the name alone in the share's root.
std::string AfChildPath(const std::string& folder, const std::string& name);

}  // namespace zuza
