#include "cloud_azure/az_folder_handle.h"

#include <memory>
#include <optional>
#include <utility>

#include "base/log.h"
#include "base/string.h"
#include "cloud_azure/az_blob_paths.h"
#include "cloud_azure/az_blob_requests.h"
#include "cloud_azure/az_list_blobs_request.h"
#include "cloud_azure/az_upload_requests.h"

namespace zuza {

AzFolderHandle::AzFolderHandle(std::string path) : CloudFolderHandle(std::move(path)) {}

bool AzFolderHandle::Create(bool /*executable*/) {
  // Keys parsed from a path never end in "/", so the marker is always the
  // key and one "/".
  auto marker = std::make_shared<AzPutBlobRequest>(cloudPath.key + "/", ByteVector());
  MakeAzConnection(cloudPath)->RequestVavo(marker);
  return !CheckResponse(marker->response, nullptr);
}

bool AzFolderHandle::Delete(bool recursive, int32_t* err) {
  LogMaskedStrict(kLogFiles, "AZ_HANDLE[%p][%s]: delete folder request, recursive = %d", static_cast<void*>(this),
                  path.c_str(), recursive ? 1 : 0);
  if (!recursive) return true;

  const std::shared_ptr<AzConnection> connection = MakeAzConnection(cloudPath);
  const std::string prefix = AzFolderPrefix(cloudPath.key);
  auto listing = std::make_shared<AzListBlobsRequest>(prefix, kAzListAllPages, std::string(),
                                                      kAzIncludeUncommittedBlobs);
  connection->RequestVavo(listing);
  if (CheckResponse(listing->response, err)) return false;

  for (const AzBlobEntry& entry : listing->response.entries) {
    if (!AzListedRest(prefix, entry.name)) {
      LogLine("AZ_HANDLE[%p][%s]: delete folder leaves blob \"%s\": it names no path in the folder",
              static_cast<void*>(this), path.c_str(), CutText(entry.name, 256).c_str());
      continue;
    }
    auto request = std::make_shared<AzDeleteBlobRequest>(entry.name);
    connection->RequestVavo(request);
    if (CheckResponse(request->response, err)) return false;
  }
  return true;
}

}  // namespace zuza
