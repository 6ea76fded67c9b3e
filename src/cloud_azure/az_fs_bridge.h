#pragma once
// The file-system bridge of a folder synchronised in an Azure Blob
// container, and the container's directory enumerator.
//
// A container is a flat object store: a folder is a name prefix ending in
// "/", perhaps with an empty marker blob of exactly that name, and the
// container root is the empty prefix. So there are no folders of their own,
// links, permissions, extended attributes, file attributes, settable times
// or renames; a downloaded file is written in place as a block upload of
// parts of 32 KiB to 100 MiB, at most 10000 of them, and committed whole;
// names are the entries' own paths, case-sensitive, up to 1024 bytes.
//
// The enumerator lists one folder level (delimiter "/") whole when it is
// made: the blobs directly in the folder, then its subfolders, page by page
// as the service sends them. Walking it sends nothing. Markers are not
// entries, nor are blobs without a time that reads, nor names that name no
// entry of the folder (az_blob_paths.h: AzListedRest), which are logged.
//
// Threads: the bridge is immutable and read from any thread. An enumerator
// is used by one thread; its constructor blocks for the listing.

#include <cstdint>
#include <string>
#include <string_view>

#include "cloud/listed_directory_enum.h"
#include "cloud_azure/az_list_blobs_request.h"
#include "fs_probes/fs_bridge.h"

namespace zuza {

class AzFSBridgeImpl final : public FSBridgeImplBase {
 public:
  using FSBridgeImplBase::FSBridgeImplBase;

  static constexpr int64_t kMinPartSize = 32768;
  static constexpr int64_t kMaxPartSize = 104857600;
  static constexpr int64_t kMaxPartCount = 10000;

  bool IsCloud() const override { return true; }
  bool IsCaseSensitive() const override { return true; }
  bool IsObjectStore() const override { return true; }
  bool SupportsFolders() const override { return false; }
  bool SupportsSymlinks() const override { return false; }
  bool SupportsFileIds() const override { return false; }
  bool SupportsPathByFileId() const override { return false; }
  bool SupportsFinalPathByHandle() const override { return false; }
  bool SupportsPermissions() const override { return false; }
  bool SupportsExtendedAttributes() const override { return false; }
  bool SupportsRename() const override { return false; }
  bool UsesInplaceDownloads() const override { return true; }
  bool ReservedQueryB() const override { return false; }
  bool HasStagedUploads() const override { return true; }
  bool SupportsFileAttributes() const override { return false; }
  bool SupportsSetTimes() const override { return false; }
  bool KeepsNamesOnDisk() const override { return false; }
  int64_t MinPartSize() const override { return kMinPartSize; }
  int64_t MaxPartSize() const override { return kMaxPartSize; }
  int64_t MaxPartCount() const override { return kMaxPartCount; }
  char GetPathSeparator() const override { return '/'; }
  int64_t GetMaxPathLength() const override { return 1024; }
  int64_t GetMaxNameLength() const override { return 1024; }
  int64_t ReservedLimit() const override { return -1; }
  // A last "." or "/" and every carriage return and line feed become "_";
  // the name is not cut.
  std::string ShortenFileName(std::string_view name) const override;
  // Writes the folder's marker blob through the file-system layer's folder
  // handle; its parents are not made, since a prefix needs none. *error gets
  // the handle's code on failure.
  bool CreateDirectoryTree(const std::string& path, int* error) const override;
};

// Entries are AzBlobEntry records, their names the whole blob names; a
// folder is one without an ETag (a virtual folder).
class AzDirectoryEnumImpl final : public ListedDirectoryEnumImpl<AzBlobEntry> {
 public:
  // path: the "cloud:" path of the folder. Never fails: a failed listing
  // (after the connection's retries) is one error element, 2 for a 404,
  // otherwise the status with the transport error; a missing folder is an
  // empty one.
  explicit AzDirectoryEnumImpl(const std::string& path);
};

}  // namespace zuza
