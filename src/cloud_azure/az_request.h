#pragma once
// AzRequest: the base of every Azure Blob request. It holds what each
// operation sends besides its own response (the blob's name inside the
// container, a byte range, query parameters and extra headers) and turns
// them, with the account's credentials, into a dated, versioned HTTP request
// signed with the Shared Key scheme, exactly as the Azure Files requests are
// (SharedKeyServiceRequest) but for the blob service's host suffix and
// version. The Azure Blob connection is CloudConnection<AzRequest,
// AzCredentials>, which calls the request contract (cloud/cloud_connection.h).
//
// A request is built and given its responses by one thread at a time (the
// connection's send path); its creator reads the response once it finished.
// Nothing here is locked.

#include <string>
#include <string_view>
#include <utility>

#include "cloud/cloud_connection.h"
#include "cloud_azure/azure_credentials.h"
#include "cloud_azure/shared_key_request.h"

namespace zuza {

// The version every Azure Blob request names.
inline constexpr char kAzureBlobVersion[] = "2018-03-28";

// The Azure Blob service: its public host suffix and its version.
SharedKeyService AzureBlobService();

using AzResponse = SharedKeyResponse;

class AzRequest : public SharedKeyServiceRequest<AzCredentials, &AzureBlobService> {
 public:
  // path: the blob's name in the container, "/"-separated and not encoded;
  // empty for the container itself.
  explicit AzRequest(std::string path) : SharedKeyServiceRequest(std::move(path)) {}
};

using AzConnection = CloudConnection<AzRequest, AzCredentials>;

}  // namespace zuza
