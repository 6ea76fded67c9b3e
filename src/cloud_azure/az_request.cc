#include "cloud_azure/az_request.h"

#include "cloud_azure/shared_key.h"

namespace zuza {

namespace {

SharedKeyService AzureBlobService() {
  // The suffix the credentials name the public service with: only it puts
  // the account in the host name.
  static const std::string suffix = CloudEndpoints().azure_blob;
  return SharedKeyService{suffix, kAzureBlobVersion};
}

}  // namespace

std::string AzRequest::MakeUrl(std::string_view path, const AzCredentials& credentials) {
  return MakeSharedKeyUrl(AzureBlobService(), SharedKeyAccountOf(credentials), path);
}

std::string AzRequest::MakeStringToSign(const AzCredentials& credentials, const HttpRequest& request) {
  return MakeSharedKeyStringToSign(credentials.account, request);
}

void AzRequest::Prepare(HttpRequest& out, int32_t method, ByteVector body, const AzCredentials& credentials) const {
  PrepareSharedKey(out, method, std::move(body), AzureBlobService(), SharedKeyAccountOf(credentials));
}

}  // namespace zuza
