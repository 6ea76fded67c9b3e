#pragma once
// FolderHandle: a local directory. It is never read, written, sought or
// truncated (those answer 0 or false and record nothing); it is created,
// deleted, timed and opened like a file (FileHandle).

#include <string>

#include "files/file_handle.h"

namespace zuza {

class FolderHandle : public FileHandle {
 public:
  explicit FolderHandle(std::string path);

  bool Seek(uint64_t offset) override;
  bool Truncate(uint64_t size, int32_t* err) override;
  uint32_t Read(std::span<uint8_t> buffer) override;
  uint32_t Write(std::span<const uint8_t> data) override;
  uint32_t ReadAt(std::span<uint8_t> buffer, uint64_t offset, IoResult* result) override;
  uint32_t WriteAt(std::span<const uint8_t> data, uint64_t offset, IoResult* result) override;
  bool CopyFrom(const std::string& sourcePath, VavoHandleKind sourceKind) override;
  // The empty directory, or with recursive the whole tree (links not
  // followed).
  bool Delete(bool recursive, int32_t* err) override;
  // The directory (0777 less the creation mask), not its parents; one that
  // exists already counts.
  bool Create(bool executable) override;
  VavoHandleKind GetKind() override;
};

}  // namespace zuza
