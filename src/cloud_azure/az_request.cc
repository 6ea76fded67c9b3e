#include "cloud_azure/az_request.h"

#include <string>

namespace zuza {

SharedKeyService AzureBlobService() {
  // The suffix the credentials name the public service with: only it puts
  // the account in the host name.
  static const std::string suffix = CloudEndpoints().azure_blob;
  return SharedKeyService{suffix, kAzureBlobVersion};
}

}  // namespace zuza
