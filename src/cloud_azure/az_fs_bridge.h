#pragma once
// The file-system bridge of a folder synchronised in an Azure Blob
// container, and the container's directory enumerator.
//
// A container is a flat object store (cloud/object_store_bridge.h): a
// downloaded file is written in place as a block upload of parts of 32 KiB to
// 100 MiB.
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
#include "cloud/object_store_bridge.h"
#include "cloud_azure/az_list_blobs_request.h"

namespace zuza {

class AzFSBridgeImpl final : public ObjectStoreBridge {
 public:
  using ObjectStoreBridge::ObjectStoreBridge;

  static constexpr int64_t kMinPartSize = 32768;
  static constexpr int64_t kMaxPartSize = 104857600;

  int64_t MinPartSize() const override { return kMinPartSize; }
  int64_t MaxPartSize() const override { return kMaxPartSize; }
  // A last "." or "/" and every carriage return and line feed become "_";
  // the name is not cut.
  std::string ShortenFileName(std::string_view name) const override;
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
