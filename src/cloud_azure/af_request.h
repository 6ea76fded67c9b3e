#pragma once
// AfRequest: the base of every Azure Files request. It holds what each
// operation sends besides its own response (the path inside the share, a
// byte range, query parameters and extra "x-ms-" headers) and turns them,
// with the account's credentials, into a dated, versioned HTTP request
// signed with the Shared Key scheme (SharedKeyServiceRequest), with the
// Azure Files headers of sizes and times beside. The Azure Files connection
// is CloudConnection<AfRequest, AfCredentials>, which calls the request
// contract (cloud/cloud_connection.h).
//
// A request is built and given its responses by one thread at a time (the
// connection's send path); its creator reads the response once it finished.
// Nothing here is locked.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "base/cloud_path.h"
#include "cloud/cloud_connection.h"
#include "cloud_azure/azure_credentials.h"
#include "cloud_azure/shared_key_request.h"

namespace zuza {

// The version every Azure Files request names.
inline constexpr char kAzureFilesVersion[] = "2019-07-07";

// The Azure Files service: its public host suffix and its version.
SharedKeyService AzureFilesService();

using AfResponse = SharedKeyResponse;

class AfRequest : public SharedKeyServiceRequest<AfCredentials, &AzureFilesService> {
 public:
  // path: the file or directory below the share's root, "/"-separated and
  // not encoded; empty for the share itself.
  explicit AfRequest(std::string path) : SharedKeyServiceRequest(std::move(path)) {}

 protected:
  using SharedKeyRequest::SetHeader;
  void SetHeader(std::string_view name, uint64_t value);
  // "now" for -1, else the UTC time as "2021-03-04T05:06:07.0000000Z".
  void SetTimeHeader(std::string_view name, int64_t time);
};

using AfConnection = CloudConnection<AfRequest, AfCredentials>;

// A connection with the credentials of the path's account and share, over
// the daemon's HTTP client.
std::shared_ptr<AfConnection> MakeAfConnection(const CloudPath& path);
// The path of an entry of a folder: the name alone in the share's root.
std::string AfChildPath(const std::string& folder, const std::string& name);

}  // namespace zuza
