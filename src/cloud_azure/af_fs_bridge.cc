#include "cloud_azure/af_fs_bridge.h"

#include <future>
#include <utility>
#include <vector>

#include "base/cloud_path.h"
#include "base/utf8.h"
#include "cloud_azure/af_file_requests.h"
#include "cloud_azure/af_list_requests.h"
#include "files/open_vavo_handle.h"

namespace zuza {

namespace {

bool RefusedInNames(char c) {
  switch (c) {
    case '"':
    case '*':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '\\':
    case '|':
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string AfFSBridgeImpl::ShortenFileName(std::string_view name) const {
  std::string valid(name);
  for (char& c : valid) {
    if (RefusedInNames(c)) c = '_';
  }
  return TruncateUtf8(valid, static_cast<size_t>(GetMaxNameLength()));
}

bool AfFSBridgeImpl::CreateDirectoryTree(const std::string& path, int* error) const {
  CloudPath folder = ParseCloudPath(path);
  const std::vector<std::string> components = folder.keyTokens;
  std::string prefix;
  for (const std::string& component : components) {
    prefix = prefix.empty() ? component : prefix + "/" + component;
    folder.SetKey(prefix);
    const std::shared_ptr<VavoHandle> handle = OpenVavoHandle(folder.ToString(), VavoHandleKind::kFolder);
    if (!handle->Create(false)) {
      if (error) *error = handle->lastError;
      return false;
    }
  }
  return true;
}

AfDirectoryEnumImpl::AfDirectoryEnumImpl(const std::string& path) : ListedDirectoryEnumImpl(std::string()) {
  const CloudPath folder = ParseCloudPath(path);
  const std::string& folder_key = folder.key;
  const std::shared_ptr<AfConnection> connection = MakeAfConnection(folder);
  auto listing = std::make_shared<AfListFilesRequest>(folder_key, "", kAfListAllPages);
  connection->RequestVavo(listing);
  if (listing->response.IsFailed()) {
    error_ = listing->response.GetErrorCode();
    return;
  }

  // Every properties request is in flight before the first answer is
  // awaited: the wait is that of the slowest, not the sum.
  const std::vector<AfFileEntry>& listed = listing->response.entries;
  std::vector<std::future<std::shared_ptr<AfGetFilePropertiesRequest>>> properties;
  properties.reserve(listed.size());
  for (const AfFileEntry& entry : listed) {
    properties.push_back(connection->RequestAsync(
        std::make_shared<AfGetFilePropertiesRequest>(AfChildPath(folder_key, entry.name), entry.kind)));
  }
  for (size_t i = 0; i < listed.size(); ++i) {
    const std::shared_ptr<AfGetFilePropertiesRequest> answered = properties[i].get();
    if (error_ != 0) continue;
    const AfGetFilePropertiesResponse& response = answered->response;
    if (response.IsFailed()) {
      error_ = response.GetErrorCode();
      continue;
    }
    AfListingEntry& entry = entries_.emplace_back();
    entry.type = static_cast<int32_t>(listed[i].kind);
    entry.name = listed[i].name;
    entry.size = response.contentLength;
    entry.lastWriteTime = response.lastWriteTime;
    entry.creationTime = response.creationTime;
    entry.fileId = response.fileId;
    if (listed[i].kind == AfEntryKind::kFile) entry.etag = response.etag;
  }
}

DirectoryEntryType AfDirectoryEnumImpl::GetEntryType() const {
  return entries_.empty() ? DirectoryEntryType::kUnknown : static_cast<DirectoryEntryType>(entries_.front().type);
}

}  // namespace zuza
