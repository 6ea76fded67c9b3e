#include "files/folder_handle.h"

#include <cerrno>
#include <utility>

#include "files/file_ops.h"

namespace zuza {

FolderHandle::FolderHandle(std::string path) : ContentlessHandle(std::move(path)) {}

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
