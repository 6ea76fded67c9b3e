#pragma once
// The file-system bridge of a folder synchronised in an S3 bucket, and the
// bucket's directory enumerator.
//
// A bucket is a flat object store (cloud/object_store_bridge.h): a
// downloaded file is written in place as a multipart upload of parts of at
// least 5 MiB; a key's length is counted in bytes of UTF-8.
//
// The enumerator lists one folder level (delimiter "/") whole when it is
// made: the objects directly in the folder, then its subfolders, page by
// page as the service sends them. Walking it sends nothing. The folder's
// marker is not an entry, nor is a key that names no path of the folder
// (s3_list_objects_request.h: ListedRelativeKey), which is logged.
//
// GSFSBridgeImpl and GSDirectoryEnumImpl are the same on Google Cloud
// Storage, whose uploads compose part objects of any size from 32 KiB on,
// in any number, and whose names take no carriage return or line feed.
//
// Threads: the bridge is immutable and read from any thread. An enumerator
// is used by one thread; its constructor blocks for the listing, which runs
// on the HTTP client's thread.

#include <cstdint>
#include <string>
#include <string_view>

#include "cloud/listed_directory_enum.h"
#include "cloud/object_store_bridge.h"
#include "cloud_s3/s3_list_objects_request.h"
#include "cloud_s3/s3_request.h"

namespace zuza {

class S3FSBridgeImpl : public ObjectStoreBridge {
 public:
  using ObjectStoreBridge::ObjectStoreBridge;

  // The smallest part of a multipart upload but its last.
  static constexpr int64_t kMinPartSize = 5242880;

  int64_t MinPartSize() const override { return kMinPartSize; }
  bool MeasuresPathInUtf8Bytes() const override { return true; }
  // Any byte may stand in a key: the name as it is.
  std::string ShortenFileName(std::string_view name) const override { return std::string(name); }
};

// Entries are ListObjectsEntry records, their names the whole keys; a
// folder is one without an ETag (a common prefix).
class S3DirectoryEnumImpl : public ListedDirectoryEnumImpl<ListObjectsEntry> {
 public:
  // path: the "cloud:" path of the folder. Never fails: a failed listing
  // (after the connection's retries) is one error element, 2 for a 404,
  // otherwise the status with the transport error; a missing folder is an
  // empty one.
  explicit S3DirectoryEnumImpl(const std::string& path) : S3DirectoryEnumImpl(path, S3Service::kAmazonS3) {}

 protected:
  S3DirectoryEnumImpl(const std::string& path, S3Service service);
};

class GSFSBridgeImpl final : public S3FSBridgeImpl {
 public:
  using S3FSBridgeImpl::S3FSBridgeImpl;

  static constexpr int64_t kMinPartSize = 32768;

  int64_t MinPartSize() const override { return kMinPartSize; }
  int64_t MaxPartCount() const override { return -1; }
  // Carriage return and line feed become "_"; the length stays.
  std::string ShortenFileName(std::string_view name) const override;
};

class GSDirectoryEnumImpl final : public S3DirectoryEnumImpl {
 public:
  explicit GSDirectoryEnumImpl(const std::string& path)
      : S3DirectoryEnumImpl(path, S3Service::kGoogleCloudStorage) {}
};

}  // namespace zuza
