#include "cloud_azure/af_request.h"

#include "cloud/cloud_http_client.h"
#include "cloud_azure/shared_key.h"
#include "platform/timestamp.h"

namespace zuza {

namespace {

SharedKeyService AzureFilesService() {
  // The suffix the credentials name the public service with: only it puts
  // the account in the host name.
  static const std::string suffix = CloudEndpoints().azure_files;
  return SharedKeyService{suffix, kAzureFilesVersion};
}

}  // namespace

std::string AfRequest::MakeUrl(std::string_view path, const AfCredentials& credentials) {
  return MakeSharedKeyUrl(AzureFilesService(), SharedKeyAccountOf(credentials), path);
}

std::string AfRequest::MakeStringToSign(const AfCredentials& credentials, const HttpRequest& request) {
  return MakeSharedKeyStringToSign(credentials.account, request);
}

void AfRequest::SetHeader(std::string_view name, uint64_t value) { SetHeader(name, std::to_string(value)); }

void AfRequest::SetTimeHeader(std::string_view name, int64_t time) {
  SetHeader(name, time == -1 ? std::string("now")
                             : Timestamp::FromSeconds(time).FormatUtc(Timestamp::UtcForm::kIsoTicks));
}

void AfRequest::Prepare(HttpRequest& out, int32_t method, ByteVector body, const AfCredentials& credentials) const {
  PrepareSharedKey(out, method, std::move(body), AzureFilesService(), SharedKeyAccountOf(credentials));
}

std::shared_ptr<AfConnection> MakeAfConnection(const CloudPath& path) {
  return AfConnection::Create(FindAzureFilesCredentials(path.account, path.container), GetCloudHttpPool());
}

std::string AfChildPath(const std::string& folder, const std::string& name) {
  return folder.empty() ? name : folder + "/" + name;
}

}  // namespace zuza
