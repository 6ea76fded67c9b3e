#include "cloud/folder_marker.h"

#include <cerrno>
#include <memory>

#include "files/open_vavo_handle.h"

namespace zuza {

bool CreateFolderMarker(const std::string& path, int* error) {
  const std::shared_ptr<VavoHandle> handle = OpenVavoHandle(path, VavoHandleKind::kFolder);
  if (!handle) {
    if (error) *error = EOPNOTSUPP;
    return false;
  }
  if (handle->Create(false)) return true;
  if (error) *error = handle->lastError;
  return false;
}

}  // namespace zuza
