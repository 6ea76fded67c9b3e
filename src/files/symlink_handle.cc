#include "files/symlink_handle.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace zuza {

SymlinkHandle::SymlinkHandle(std::string path) : FileHandle(std::move(path)) {}

bool SymlinkHandle::Seek(uint64_t /*offset*/) {
  return false;
}
bool SymlinkHandle::Truncate(uint64_t /*size*/, int32_t* /*err*/) {
  return false;
}
uint32_t SymlinkHandle::Read(std::span<uint8_t> /*buffer*/) {
  return 0;
}

uint32_t SymlinkHandle::Write(std::span<const uint8_t> data) {
  auto lock = Lock();
  auto end = std::find(data.begin(), data.end(), uint8_t{0});
  target.assign(data.begin(), end);
  return static_cast<uint32_t>(target.size());
}

uint32_t SymlinkHandle::ReadAt(std::span<uint8_t> /*buffer*/, uint64_t /*offset*/, IoResult* result) {
  if (result) *result = IoResult{};
  return 0;
}

uint32_t SymlinkHandle::WriteAt(std::span<const uint8_t> /*data*/, uint64_t /*offset*/, IoResult* result) {
  if (result) *result = IoResult{};
  return 0;
}

bool SymlinkHandle::CopyFrom(const std::string& /*sourcePath*/, VavoHandleKind /*sourceKind*/) {
  return false;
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
