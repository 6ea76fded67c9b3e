#pragma once
// The file-system bridge of a folder synchronised in an Azure Files share,
// and the share's directory enumerator.
//
// The share is treated much like a local disk: real folders, file ids and
// random-access writes; but names are case-insensitive, there are no links,
// POSIX permissions, extended attributes or renames, a write cannot reach
// beyond a file's declared length (files are preallocated), and one write
// carries at most 4 MiB.
//
// The enumerator lists a whole folder when it is made. The listing gives
// only names, types and sizes, so the properties of every entry are asked
// for as well, all at once, and collected in listing order.
//
// Threads: the bridge is immutable and read from any thread. An enumerator
// is used by one thread; its constructor blocks for the listing and the
// properties, which run on the HTTP client's thread.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "cloud/listed_directory_enum.h"
#include "cloud_azure/af_request.h"
#include "fs_probes/fs_bridge.h"

namespace zuza {

class AfFSBridgeImpl final : public FSBridgeImplBase {
 public:
  using FSBridgeImplBase::FSBridgeImplBase;

  bool IsCloud() const override { return true; }
  bool IsCaseSensitive() const override { return false; }
  // A failed finish in a share may leave the final path changed.
  bool SkipsFailureSnapshot() const override { return false; }
  bool SupportsSymlinks() const override { return false; }
  bool SupportsPathByFileId() const override { return false; }
  bool SupportsFinalPathByHandle() const override { return false; }
  bool SupportsPermissions() const override { return false; }
  bool SupportsExtendedAttributes() const override { return false; }
  bool SupportsRename() const override { return false; }
  bool ReservedQueryB() const override { return false; }
  bool RequiresPreallocation() const override { return true; }
  // The largest range one write request may carry.
  int64_t MaxPartSize() const override { return 4194304; }
  char GetPathSeparator() const override { return '/'; }
  int64_t GetMaxPathLength() const override { return 2048; }
  int64_t GetMaxNameLength() const override { return 255; }
  int64_t ReservedLimit() const override { return 254; }
  // The characters the service refuses in a name become "_"; the result is
  // cut to 255 bytes without splitting a character.
  std::string ShortenFileName(std::string_view name) const override;
  // Each missing folder of the path, shortest first, through the folder
  // handles of the file-system layer; *error gets the code of the one that
  // failed.
  bool CreateDirectoryTree(const std::string& path, int* error) const override;
};

// One entry of a listing, with what its properties say.
struct AfListingEntry {
  int32_t type = 0;  // 1 file, 2 folder
  uint64_t size = 0;
  int64_t lastWriteTime = -1;
  int64_t creationTime = -1;
  std::string etag;  // files only
  std::string name;
  uint64_t fileId = 0;
};

// Entries are AfListingEntry records, named by their own names.
class AfDirectoryEnumImpl final : public ListedDirectoryEnumImpl<AfListingEntry> {
 public:
  // path: the "cloud:" path of the folder. Never fails: a failure is kept
  // as the error, after the entries read before it.
  explicit AfDirectoryEnumImpl(const std::string& path);

  // The type the listing gave, not the ETag.
  DirectoryEntryType GetEntryType() const override;
};

}  // namespace zuza
