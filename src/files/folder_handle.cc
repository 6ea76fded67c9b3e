#include "files/folder_handle.h"

#include <cerrno>
#include <utility>

#include "files/file_ops.h"

namespace zuza {

FolderHandle::FolderHandle(std::string path) : FileHandle(std::move(path)) {}

bool FolderHandle::Seek(uint64_t /*offset*/) {
  return false;
}
bool FolderHandle::Truncate(uint64_t /*size*/, int32_t* /*err*/) {
  return false;
}
uint32_t FolderHandle::Read(std::span<uint8_t> /*buffer*/) {
  return 0;
}
uint32_t FolderHandle::Write(std::span<const uint8_t> /*data*/) {
  return 0;
}

uint32_t FolderHandle::ReadAt(std::span<uint8_t> /*buffer*/, uint64_t /*offset*/, IoResult* result) {
  if (result) *result = IoResult{};
  return 0;
}

uint32_t FolderHandle::WriteAt(std::span<const uint8_t> /*data*/, uint64_t /*offset*/, IoResult* result) {
  if (result) *result = IoResult{};
  return 0;
}

bool FolderHandle::CopyFrom(const std::string& /*sourcePath*/, VavoHandleKind /*sourceKind*/) {
  return false;
}

bool FolderHandle::Delete(bool recursive, int32_t* err) {
  auto lock = Lock();
  bool removed = recursive ? RemoveDirectoryTree(path.c_str()) : RemoveDirectory(path.c_str());
  return removed || Fail(errno, err);
}

bool FolderHandle::Create(bool /*executable*/) {
  auto lock = Lock();
  if (MakeDirectory(path.c_str()) || errno == EEXIST) return true;
  RecordIfClosed(errno);
  return false;
}

VavoHandleKind FolderHandle::GetKind() {
  return VavoHandleKind::kFolder;
}

}  // namespace zuza
