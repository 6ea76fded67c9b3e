#pragma once
// S3FolderHandle: a folder of an S3 bucket, a key prefix ending in "/". It
// makes the folder as an empty marker object of that key ("/" for the
// bucket root) and deletes it: not recursive, nothing is sent, since a
// prefix cannot be emptied by removing it; recursive, every object listed
// below the prefix goes, one DELETE at a time in listing order, then the
// object named by the folder's own key. A DELETE answered 404 was done
// already. The first other failure stops the delete, leaving what it removed
// removed; a later call lists again. A listed key that names no path of the
// folder (s3_list_objects_request.h: ListedRelativeKey) is logged and left
// alone, and the bucket root has no object of its own key to delete.
//
// GSFolderHandle is the same handle on Google Cloud Storage: its log lines
// say "GS_HANDLE", and its recursive delete ends with the last listed
// object, sending no DELETE of the folder's own key.
//
// Nothing else reaches the service: a folder handle is never opened, read,
// written, copied into or timed. Each Create and Delete makes its own
// connection to the bucket's credentials and lets it go before returning.
//
// Threads: as VavoHandle; Create and Delete block their caller.

#include <cstdint>
#include <string>
#include <utility>

#include "cloud/cloud_folder_handle.h"
#include "cloud_s3/s3_request.h"

namespace zuza {

class S3FolderHandle : public CloudFolderHandle {
 public:
  explicit S3FolderHandle(std::string path) : S3FolderHandle(std::move(path), S3Service::kAmazonS3) {}

  // True when the folder is gone or nothing had to be done.
  bool Delete(bool recursive, int32_t* err) override;
  // Writes the marker again over one that exists; executable is not used.
  bool Create(bool executable) override;

 protected:
  S3FolderHandle(std::string path, S3Service service);

 private:
  const S3Service service_;
};

class GSFolderHandle final : public S3FolderHandle {
 public:
  explicit GSFolderHandle(std::string path) : S3FolderHandle(std::move(path), S3Service::kGoogleCloudStorage) {}
};

}  // namespace zuza
