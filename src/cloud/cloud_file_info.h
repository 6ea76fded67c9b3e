#pragma once
// CloudFileInfoBase: the base of the file information of a path kept in
// cloud storage. A store keeps objects, not inodes: no link, no execute bit,
// no device, owner or permissions, no extended attributes or ACL to load
// (loading them succeeds with nothing), and a path exists unless the service
// said it is missing. A store's information adds what it reads: the kind,
// size, times and file id, and the ETag it keeps in etag_.
//
// Threads: as VavoFileInfo.

#include <cerrno>
#include <cstdint>
#include <string>
#include <string_view>

#include "files/vavo_file_info.h"

namespace zuza {

class CloudFileInfoBase : public FileInfoImplBase {
 public:
  bool IsSymlink() const final { return false; }
  bool IsExecutable() const final { return false; }
  int64_t GetDeviceID() const final { return -1; }
  uint32_t GetUid() const final { return 0; }
  uint32_t GetGid() const final { return 0; }
  std::string GetOwnerName() const final { return {}; }
  std::string GetGroupName() const final { return {}; }
  uint32_t GetPermissions() const final { return 0; }
  const std::string& GetETag() const final { return etag_; }
  // True unless the path is known missing; a failure of another kind leaves
  // it neither file nor folder.
  bool Exists() const final { return error != ENOENT; }
  bool LoadExtendedAttributes() final { return true; }
  bool LoadAcl(int /*acl_mode*/) final { return true; }

 protected:
  std::string etag_;
};

// ObjectFileInfoBase: the file information of a path in a flat object store
// (a bucket or a blob container), a folder or an object with a size, one
// modification time (which stands for the access time too; there is no
// creation time: -1) and no file id.
class ObjectFileInfoBase : public CloudFileInfoBase {
 public:
  bool IsFile() const final { return error == 0 && !folder_; }
  bool IsDirectory() const final { return error == 0 && folder_; }
  int64_t GetSize() const final { return size_; }
  VavoFileInfo::FileID GetFileID() const final { return {}; }
  int64_t GetMTime() const final { return mtime_; }
  int64_t GetCTime() const final { return -1; }
  int64_t GetATime() const final { return mtime_; }

 protected:
  ObjectFileInfoBase() = default;
  // The entry a listing of the folder parent stands on, without a request:
  // its path and finalPath are parent's container with key as the key.
  ObjectFileInfoBase(std::string_view parent, std::string_view key, int64_t size, int64_t mtime, std::string etag,
                     bool folder);

  int64_t mtime_ = -1;
  int64_t size_ = 0;
  bool folder_ = false;
};

}  // namespace zuza
