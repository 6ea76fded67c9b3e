#pragma once
// ObjectStoreBridge: the base of the file-system bridge of a folder kept in
// a flat object store (a bucket or a blob container). A folder there is a key
// prefix ending in "/", perhaps with an empty marker object of exactly that
// key, and the root is the empty prefix. So there are no folders of their
// own, links, file ids, permissions, extended attributes, file attributes,
// settable times, renames or look-ups of a path by file id or by handle;
// a downloaded file is written in place as a staged upload of at most 10000
// parts and committed whole; names are the entries' own paths,
// case-sensitive, up to 1024 bytes. A store's bridge adds its part sizes and
// how it makes a name valid.
//
// Threads: immutable, read from any thread.

#include <cstdint>
#include <string>

#include "cloud/folder_marker.h"
#include "fs_probes/fs_bridge.h"

namespace zuza {

class ObjectStoreBridge : public FSBridgeImplBase {
 public:
  using FSBridgeImplBase::FSBridgeImplBase;

  bool IsCloud() const final { return true; }
  bool SupportsSymlinks() const final { return false; }
  bool SupportsPathByFileId() const final { return false; }
  bool SupportsFinalPathByHandle() const final { return false; }
  bool SupportsPermissions() const final { return false; }
  bool SupportsExtendedAttributes() const final { return false; }
  bool SupportsRename() const final { return false; }
  bool ReservedQueryB() const final { return false; }
  char GetPathSeparator() const final { return '/'; }
  bool IsCaseSensitive() const final { return true; }
  bool IsObjectStore() const final { return true; }
  bool SupportsFolders() const final { return false; }
  bool SupportsFileIds() const final { return false; }
  bool UsesInplaceDownloads() const final { return true; }
  bool HasStagedUploads() const final { return true; }
  bool SupportsFileAttributes() const final { return false; }
  bool SupportsSetTimes() const final { return false; }
  bool KeepsNamesOnDisk() const final { return false; }
  // The services' limit on the parts of one upload.
  int64_t MaxPartCount() const override { return 10000; }
  int64_t GetMaxPathLength() const final { return 1024; }
  int64_t GetMaxNameLength() const final { return 1024; }
  int64_t ReservedLimit() const final { return -1; }
  // Writes the folder's marker object through the file-system layer's folder
  // handle; its parents are not made, since a prefix needs none. *error gets
  // the handle's code on failure.
  bool CreateDirectoryTree(const std::string& path, int* error) const final { return CreateFolderMarker(path, error); }
};

}  // namespace zuza
