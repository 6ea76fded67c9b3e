#include "cloud_azure/az_blob_paths.h"

#include "cloud/cloud_http_client.h"
#include "cloud_azure/azure_credentials.h"
#include "files/file_names.h"

namespace zuza {

std::shared_ptr<AzConnection> MakeAzConnection(const CloudPath& path) {
  return AzConnection::Create(FindAzureBlobCredentials(path.account, path.container), GetCloudHttpPool());
}

std::string AzFolderPrefix(std::string_view key) {
  return key.empty() ? std::string() : std::string(key) + "/";
}

std::optional<std::string_view> AzListedRest(std::string_view prefix, std::string_view name) {
  if (!name.starts_with(prefix)) return std::nullopt;
  const std::string_view rest = name.substr(prefix.size());
  std::string_view components = rest;
  if (components.ends_with('/')) components.remove_suffix(1);
  if (components.empty()) return rest;
  for (;;) {
    const size_t end = components.find('/');
    const std::string_view component = components.substr(0, end);
    // A server that resolved "\" as a separator would reach outside too.
    if (!IsSafePathComponent(component) || component.find('\\') != std::string_view::npos) return std::nullopt;
    if (end == std::string_view::npos) return rest;
    components.remove_prefix(end + 1);
  }
}

}  // namespace zuza
