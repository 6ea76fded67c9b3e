#include "cloud_azure/az_file_info.h"

#include <memory>
#include <utility>

#include "base/cloud_path.h"
#include "base/log.h"
#include "base/string.h"
#include "cloud_azure/az_blob_paths.h"
#include "cloud_azure/az_blob_requests.h"

namespace zuza {

AzFileInfoImpl::AzFileInfoImpl(std::string path, uint32_t flags) {
  this->path = std::move(path);
  Refresh(flags);
}

AzFileInfoImpl::AzFileInfoImpl(const std::string& parent, const AzBlobEntry& entry)
    : ObjectFileInfoBase(parent, entry.name, static_cast<int64_t>(entry.contentLength), entry.lastModified, entry.etag,
                         entry.isPrefix) {}

bool AzFileInfoImpl::Refresh(uint32_t /*flags*/) {
  error = 0;
  const CloudPath cloud = ParseCloudPath(path);
  const std::shared_ptr<AzConnection> connection = MakeAzConnection(cloud);

  if (cloud.key.empty()) {
    auto container = std::make_shared<AzGetContainerPropertiesRequest>(std::string());
    connection->RequestVavo(container);
    const AzGetContainerPropertiesResponse& response = container->response;
    if (response.IsFailed()) {
      error = response.GetErrorCode();
      return false;
    }
    finalPath = path;
    etag_ = response.etag;
    mtime_ = response.lastModified;
    folder_ = true;
    return true;
  }

  auto properties = std::make_shared<AzGetBlobPropertiesRequest>(cloud.key);
  connection->RequestVavo(properties);
  const AzGetBlobPropertiesResponse& blob = properties->response;
  if (!blob.IsFailed()) {
    finalPath = path;
    etag_ = blob.etag;
    size_ = blob.contentLength;
    mtime_ = blob.lastModified;
    folder_ = false;
    return true;
  }
  if (blob.httpStatus != 404) {
    error = blob.GetErrorCode();
    return false;
  }

  // No blob of that name: a folder when anything lies below it.
  const std::string prefix = AzFolderPrefix(cloud.key);
  auto listing = std::make_shared<AzListBlobsRequest>(prefix, 1, std::string(), kAzIncludeUncommittedBlobs);
  connection->RequestVavo(listing);
  if (listing->response.IsFailed()) {
    error = listing->response.GetErrorCode();
    return false;
  }
  bool below = false;
  for (const AzBlobEntry& entry : listing->response.entries) {
    if (AzListedRest(prefix, entry.name)) {
      below = true;
      break;
    }
    LogLine("Azure Blob information of \"%s\" skips blob \"%s\": it names no path in the folder", path.c_str(),
            CutText(entry.name, 256).c_str());
  }
  if (!below) {
    error = blob.GetErrorCode();
    return false;
  }
  finalPath = path;
  etag_.clear();
  size_ = 0;
  mtime_ = -1;
  folder_ = true;
  return true;
}

}  // namespace zuza
