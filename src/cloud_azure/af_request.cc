#include "cloud_azure/af_request.h"

#include <algorithm>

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

SharedKeyAccount AccountOf(const AfCredentials& credentials) {
  return SharedKeyAccount{credentials.account, credentials.key, credentials.container, credentials.endpoint,
                          credentials.proto};
}

}  // namespace

AfRequest::AfRequest(std::string path) : path_(std::move(path)) {}

std::string AfRequest::MakeUrl(std::string_view path, const AfCredentials& credentials) {
  return MakeSharedKeyUrl(AzureFilesService(), AccountOf(credentials), path);
}

std::string AfRequest::MakeStringToSign(const AfCredentials& credentials, const HttpRequest& request) {
  return MakeSharedKeyStringToSign(credentials.account, request);
}

void AfRequest::SetHeader(std::string_view name, std::string_view value) {
  headers_.insert_or_assign(std::string(name), std::string(value));
}

void AfRequest::SetHeader(std::string_view name, uint64_t value) { SetHeader(name, std::to_string(value)); }

void AfRequest::SetTimeHeader(std::string_view name, int64_t time) {
  SetHeader(name, time == -1 ? std::string("now")
                             : Timestamp::FromSeconds(time).FormatUtc(Timestamp::UtcForm::kIsoTicks));
}

void AfRequest::AddQueryParam(std::string_view name, std::string_view value) {
  query_.emplace_back(std::string(name), std::string(value));
}

void AfRequest::RemoveQueryParam(std::string_view name) {
  std::erase_if(query_, [name](const auto& parameter) { return parameter.first == name; });
}

void AfRequest::SetRange(uint64_t offset, uint64_t length) {
  range_offset_ = offset;
  range_length_ = length;
}

void AfRequest::Prepare(HttpRequest& out, int32_t method, ByteVector body, const AfCredentials& credentials) const {
  const SharedKeyRequestParts parts{path_, range_offset_, range_length_, &headers_, query_};
  PrepareSharedKeyRequest(out, method, std::move(body), AzureFilesService(), AccountOf(credentials), parts);
}

std::shared_ptr<AfConnection> MakeAfConnection(const CloudPath& path) {
  return AfConnection::Create(FindAzureFilesCredentials(path.account, path.container), GetCloudHttpPool());
}

std::string AfChildPath(const std::string& folder, const std::string& name) {
  return folder.empty() ? name : folder + "/" + name;
}

}  // namespace zuza
