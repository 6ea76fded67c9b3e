#include "cloud_s3/s3_folder_handle.h"

#include <memory>
#include <optional>
#include <utility>

#include "base/log.h"
#include "cloud_s3/s3_bucket_connection.h"
#include "cloud_s3/s3_list_objects_request.h"
#include "cloud_s3/s3_object_requests.h"
#include "cloud_s3/s3_request.h"
#include "files/file_names.h"

namespace zuza {

namespace {

constexpr int kNotFound = 404;

}  // namespace

S3FolderHandle::S3FolderHandle(std::string path, S3Service service)
    : CloudFolderHandle(std::move(path)), service_(service) {}

bool S3FolderHandle::Create(bool /*executable*/) {
  // Keys parsed from a path never end in "/", so the marker is always the
  // key and one "/".
  auto marker = std::make_shared<S3PutObjectRequest>(cloudPath.key + "/", ByteVector());
  S3BucketConnection(service_, cloudPath.container).Request(marker);
  return !CheckResponse(marker->response, nullptr);
}

bool S3FolderHandle::Delete(bool recursive, int32_t* err) {
  const bool google = service_ == S3Service::kGoogleCloudStorage;
  LogMaskedStrict(kLogFiles,
                  google ? "GS_HANDLE[%p][%s]: delete folder request, recursive = %d"
                         : "S3_HANDLE[%p][%s]: delete folder request, recursive = %d",
                  static_cast<void*>(this), path.c_str(), recursive ? 1 : 0);
  if (!recursive) return true;

  const S3BucketConnection connection(service_, cloudPath.container);
  const std::string prefix = JoinPathPair('/', cloudPath.key, "");
  auto listing = std::make_shared<S3ListObjectsRequest>(prefix, -1, std::string());
  connection.Request(listing);
  if (CheckResponse(listing->response, err)) return false;

  const auto remove = [&](const std::string& key) {
    auto request = std::make_shared<S3DeleteObjectRequest>(key);
    connection.Request(request);
    return request->response.httpStatus == kNotFound || !CheckResponse(request->response, err);
  };
  for (const ListObjectsEntry& entry : listing->response.entries) {
    if (!ListedRelativeKey(prefix, entry.name)) {
      LogLine("%.*s_HANDLE[%p][%s]: delete folder leaves key \"%s\": it names no path in the folder",
              static_cast<int>(S3ServiceLogName(service_).size()), S3ServiceLogName(service_).data(),
              static_cast<void*>(this), path.c_str(), entry.name.c_str());
      continue;
    }
    if (!remove(entry.name)) return false;
  }
  // The empty key would address the bucket itself; Google's delete ends
  // with what the listing named.
  return google || cloudPath.key.empty() || remove(cloudPath.key);
}

}  // namespace zuza
