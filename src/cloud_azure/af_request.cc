#include "cloud_azure/af_request.h"

#include "cloud/cloud_http_client.h"
#include "platform/timestamp.h"

namespace zuza {

SharedKeyService AzureFilesService() {
  // The suffix the credentials name the public service with: only it puts
  // the account in the host name.
  static const std::string suffix = CloudEndpoints().azure_files;
  return SharedKeyService{suffix, kAzureFilesVersion};
}

void AfRequest::SetHeader(std::string_view name, uint64_t value) { SetHeader(name, std::to_string(value)); }

void AfRequest::SetTimeHeader(std::string_view name, int64_t time) {
  SetHeader(name, time == -1 ? std::string("now")
                             : Timestamp::FromSeconds(time).FormatUtc(Timestamp::UtcForm::kIsoTicks));
}

std::shared_ptr<AfConnection> MakeAfConnection(const CloudPath& path) {
  return AfConnection::Create(FindAzureFilesCredentials(path.account, path.container), GetCloudHttpPool());
}

std::string AfChildPath(const std::string& folder, const std::string& name) {
  return folder.empty() ? name : folder + "/" + name;
}

}  // namespace zuza
