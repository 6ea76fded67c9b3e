#pragma once
// AzRequest: the base of every Azure Blob request. It holds what each
// operation sends besides its own response (the blob's name inside the
// container, a byte range, query parameters and extra headers) and turns
// them, with the account's credentials, into a dated, versioned HTTP request
// signed with the Shared Key scheme, exactly as the Azure Files requests are
// (SharedKeyRequest) but for the blob service's host suffix and version. The
// Azure Blob connection is CloudConnection<AzRequest, AzCredentials>, which
// calls the request contract below (cloud/cloud_connection.h).
//
// A request is built and given its responses by one thread at a time (the
// connection's send path); its creator reads the response once it finished.
// Nothing here is locked.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "base/bytevector.h"
#include "cloud/cloud_connection.h"
#include "cloud/cloud_response.h"
#include "cloud_azure/azure_credentials.h"
#include "cloud_azure/shared_key_request.h"
#include "http/http_client_response.h"
#include "http/http_request.h"

namespace zuza {

// The version every Azure Blob request names.
inline constexpr char kAzureBlobVersion[] = "2018-03-28";

// A response inside a new request reads as a good one (status 200) until
// the request took a reply.
class AzResponse : public CloudResponse {
 public:
  AzResponse() { httpStatus = 200; }
  explicit AzResponse(const HttpClientResponse& response) : CloudResponse(response) {}
};

class AzRequest : public SharedKeyRequest {
 public:
  // path: the blob's name in the container, "/"-separated and not encoded;
  // empty for the container itself.
  explicit AzRequest(std::string path) : SharedKeyRequest(std::move(path)) {}
  virtual ~AzRequest() = default;

  // Fills one freshly dated and signed attempt (through Prepare).
  virtual void BuildHttpRequest(HttpRequest& out, const AzCredentials& credentials) = 0;
  // Keeps what the reply says in the request's response; false when the
  // request must be sent again at once (a listing's next page).
  virtual bool TakeResponse(HttpClientResponse& response) = 0;
  // Before a retry; nothing to forget here.
  virtual void ResetResponse() {}

  // The URL of a blob of the credentials' container: "proto://account.
  // suffix/container/" for the blob service's own suffix (matched exactly),
  // else "proto://endpoint/account/container/" (an emulator's host and
  // port), then the name percent-encoded whole, so its "/" go as %2F.
  static std::string MakeUrl(std::string_view path, const AzCredentials& credentials);
  // The Shared Key string to sign of a prepared request.
  static std::string MakeStringToSign(const AzCredentials& credentials, const HttpRequest& request);

 protected:
  // The attempt, signed for the Azure Blob service (SharedKeyRequest).
  void Prepare(HttpRequest& out, int32_t method, ByteVector body, const AzCredentials& credentials) const;
};

using AzConnection = CloudConnection<AzRequest, AzCredentials>;

}  // namespace zuza
