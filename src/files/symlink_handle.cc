#include "files/symlink_handle.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace zuza {

SymlinkHandle::SymlinkHandle(std::string path) : ContentlessHandle(std::move(path)) {}

uint32_t SymlinkHandle::Write(std::span<const uint8_t> data) {
  auto lock = Lock();
  auto end = std::find(data.begin(), data.end(), uint8_t{0});
  target.assign(data.begin(), end);
  return static_cast<uint32_t>(target.size());
}

bool SymlinkHandle::Create(bool /*executable*/) {
  auto lock = Lock();
  unlink(path.c_str());
  if (symlink(target.c_str(), path.c_str()) == 0) return true;
  RecordIfClosed(errno);
  return false;
}

VavoHandleKind SymlinkHandle::GetKind() {
  return VavoHandleKind::kSymlink;
}

}  // namespace zuza
