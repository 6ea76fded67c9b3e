#include "cloud_s3/s3_file_info_impl.h"

#include <memory>
#include <utility>

#include "base/cloud_path.h"
#include "cloud_s3/s3_bucket_connection.h"
#include "cloud_s3/s3_object_requests.h"
#include "core/content_types.h"
#include "files/file_names.h"

namespace zuza {

S3FileInfoImpl::S3FileInfoImpl(std::string path, S3Service service) : service_(service) {
  this->path = std::move(path);
  Refresh(0);
}

S3FileInfoImpl::S3FileInfoImpl(std::string_view parent, const ListObjectsEntry& entry, S3Service service)
    : ObjectFileInfoBase(parent, entry.name, static_cast<int64_t>(entry.size), entry.mtime, entry.etag,
                         entry.etag.empty()),
      service_(service) {}

bool S3FileInfoImpl::Refresh(uint32_t) {
  const CloudPath cloud_path = ParseCloudPath(path);
  const S3BucketConnection connection(service_, cloud_path.container);

  if (cloud_path.key.empty()) {
    auto bucket = std::make_shared<S3HeadBucketRequest>(std::string());
    connection.Request(bucket);
    if (bucket->response.IsFailed()) {
      error = bucket->response.GetErrorCode();
      return false;
    }
    finalPath = path;
    folder_ = true;
    return true;
  }

  auto head = std::make_shared<S3HeadObjectRequest>(cloud_path.key);
  connection.Request(head);
  const S3HeadObjectResponse& found = head->response;
  if (!found.IsFailed()) {
    finalPath = path;
    etag_ = found.etag;
    size_ = found.size;
    mtime_ = found.mtime;
    folder_ = found.content_type == GetContentTypeText(kHttpContentDirectory);
    return true;
  }
  if (found.httpStatus != 404) {
    error = found.GetErrorCode();
    return false;
  }
  // No object of that key: a folder if anything lies below it.
  auto listing = std::make_shared<S3ListObjectsRequest>(JoinPathPair('/', cloud_path.key, ""), 1, std::string());
  connection.Request(listing);
  if (listing->response.IsFailed()) {
    error = listing->response.GetErrorCode();
    return false;
  }
  if (listing->response.entries.empty()) {
    error = found.GetErrorCode();
    return false;
  }
  finalPath = path;
  folder_ = true;
  return true;
}

}  // namespace zuza
