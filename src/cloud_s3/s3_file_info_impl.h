#pragma once
// S3FileInfoImpl: the file information of one path in an S3 bucket. Object
// storage has no folders of its own: a path is a folder when it names the
// bucket, when its object has the content type "application/directory", or
// when some object lies below the key and "/"; a listing entry is a folder
// when it has no ETag. A failure other than "not found" leaves the path
// existing but neither file nor folder.
//
// The path constructor asks the service at once, blocking its thread for a
// HEAD and, after a 404, a one-key listing (or a HEAD of the bucket), on a
// connection of its own that it lets go before returning. The entry
// constructor asks nothing. Read-only once made; any thread may read it.
//
// GSFileInfoImpl is the same on Google Cloud Storage, under the bucket's
// GSCredentials.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "cloud/cloud_file_info.h"
#include "cloud_s3/s3_list_objects_request.h"
#include "cloud_s3/s3_request.h"
#include "files/vavo_file_info.h"

namespace zuza {

class S3FileInfoImpl : public ObjectFileInfoBase {
 public:
  explicit S3FileInfoImpl(std::string path) : S3FileInfoImpl(std::move(path), S3Service::kAmazonS3) {}
  // The entry a listing of the folder parent stands on; entry.name is the
  // whole key within the bucket.
  S3FileInfoImpl(std::string_view parent, const ListObjectsEntry& entry, S3Service service = S3Service::kAmazonS3);
  // Asks the service about path; flags are not used. Run by the path
  // constructor only.
  bool Refresh(uint32_t flags) override;

 protected:
  S3FileInfoImpl(std::string path, S3Service service);

 private:
  const S3Service service_ = S3Service::kAmazonS3;
};

class GSFileInfoImpl final : public S3FileInfoImpl {
 public:
  explicit GSFileInfoImpl(std::string path) : S3FileInfoImpl(std::move(path), S3Service::kGoogleCloudStorage) {}
  GSFileInfoImpl(std::string_view parent, const ListObjectsEntry& entry)
      : S3FileInfoImpl(parent, entry, S3Service::kGoogleCloudStorage) {}
};

}  // namespace zuza
