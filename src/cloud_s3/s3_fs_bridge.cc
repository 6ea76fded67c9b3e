#include "cloud_s3/s3_fs_bridge.h"

#include <algorithm>
#include <memory>
#include <optional>

#include "base/cloud_path.h"
#include "base/log.h"
#include "cloud_s3/s3_bucket_connection.h"
#include "files/file_names.h"

namespace zuza {

S3DirectoryEnumImpl::S3DirectoryEnumImpl(const std::string& path, S3Service service)
    : ListedDirectoryEnumImpl(JoinPathPair('/', ParseCloudPath(path).key, "")) {
  const CloudPath folder = ParseCloudPath(path);
  auto listing = std::make_shared<S3ListObjectsRequest>(prefix_, -1, "/");
  S3BucketConnection(service, folder.container).Request(listing);
  if (listing->response.IsFailed()) {
    error_ = listing->response.GetErrorCode();
    return;
  }
  for (ListObjectsEntry& entry : listing->response.entries) {
    // The folder's own marker, an object; below the bucket root the marker
    // "/" lists as the empty prefix.
    if ((entry.name == prefix_ && !entry.etag.empty()) || (prefix_.empty() && entry.name.empty())) continue;
    const std::optional<std::string_view> name = ListedRelativeKey(prefix_, entry.name);
    if (!name || name->empty() || name->find('/') != std::string_view::npos) {
      LogLine("%.*s listing of \"%s\" skips key \"%s\": it names no entry of the folder",
              static_cast<int>(S3ServiceLogName(service).size()), S3ServiceLogName(service).data(), path.c_str(),
              entry.name.c_str());
      continue;
    }
    entries_.push_back(std::move(entry));
  }
}

std::string GSFSBridgeImpl::ShortenFileName(std::string_view name) const {
  std::string valid(name);
  std::replace_if(valid.begin(), valid.end(), [](char c) { return c == '\r' || c == '\n'; }, '_');
  return valid;
}

}  // namespace zuza
