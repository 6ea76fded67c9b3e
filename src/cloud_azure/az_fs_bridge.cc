#include "cloud_azure/az_fs_bridge.h"

#include <memory>
#include <optional>
#include <utility>

#include "base/cloud_path.h"
#include "base/log.h"
#include "base/string.h"
#include "cloud_azure/az_blob_paths.h"

namespace zuza {

std::string AzFSBridgeImpl::ShortenFileName(std::string_view name) const {
  std::string valid(name);
  for (char& c : valid) {
    if (c == '\r' || c == '\n') c = '_';
  }
  if (!valid.empty() && (valid.back() == '.' || valid.back() == '/')) valid.back() = '_';
  return valid;
}

AzDirectoryEnumImpl::AzDirectoryEnumImpl(const std::string& path)
    : ListedDirectoryEnumImpl(AzFolderPrefix(ParseCloudPath(path).key)) {
  auto listing = std::make_shared<AzListBlobsRequest>(prefix_, kAzListAllPages, "/", 0);
  MakeAzConnection(ParseCloudPath(path))->RequestVavo(listing);
  if (listing->response.IsFailed()) {
    error_ = listing->response.GetErrorCode();
    return;
  }
  for (AzBlobEntry& entry : listing->response.entries) {
    // A blob without a time is of no use to a scan; a name ending in "/" is
    // the marker of the folder itself.
    if ((!entry.isPrefix && entry.lastModified == kAzureNoTime) || entry.name.ends_with('/')) continue;
    const std::optional<std::string_view> name = AzListedRest(prefix_, entry.name);
    if (!name || name->empty() || name->find('/') != std::string_view::npos) {
      LogLine("Azure Blob listing of \"%s\" skips blob \"%s\": it names no entry of the folder", path.c_str(),
              CutText(entry.name, 256).c_str());
      continue;
    }
    entries_.push_back(std::move(entry));
  }
}

}  // namespace zuza
