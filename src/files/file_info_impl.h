#pragma once
// FileInfoImpl: the file information of a local path, read with lstat (a
// symbolic link reports itself, its text in linkTarget). The size, time,
// identity, owner and permission readers return the stored status whatever
// the error: all zero after a failed first read, the last good values after a
// failed Refresh. Owner names and extended attributes are read only when
// asked for. Threads: as VavoFileInfo.

#include <sys/stat.h>

#include "files/vavo_file_info.h"

namespace zuza {

class FileInfoImpl final : public FileInfoImplBase {
 public:
  // Empty path, zero status, error 0; nothing is read.
  FileInfoImpl();
  // Reads the path now.
  FileInfoImpl(const std::string& path, uint32_t flags);

  bool IsFile() const override;
  bool IsDirectory() const override;
  bool IsSymlink() const override;
  bool IsExecutable() const override;
  int64_t GetSize() const override;
  VavoFileInfo::FileID GetFileID() const override;
  int64_t GetMTime() const override;
  int64_t GetCTime() const override;
  int64_t GetATime() const override;
  int64_t GetDeviceID() const override;
  uint32_t GetUid() const override;
  uint32_t GetGid() const override;
  std::string GetOwnerName() const override;
  std::string GetGroupName() const override;
  uint32_t GetPermissions() const override;
  const std::string& GetETag() const override;
  bool Refresh(uint32_t flags) override;
  bool Exists() const override;
  bool LoadExtendedAttributes() override;
  bool LoadAcl(int acl_mode) override;

 private:
  // The status, and a link's target; false with error set when either failed.
  bool Read(uint32_t flags);
  bool HasType(mode_t type) const;

  struct stat status;
};

}  // namespace zuza
