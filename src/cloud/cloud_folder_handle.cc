#include "cloud/cloud_folder_handle.h"

namespace zuza {

bool CloudFolderHandle::Seek(uint64_t /*offset*/) { return false; }
bool CloudFolderHandle::Truncate(uint64_t /*size*/, int32_t* /*err*/) { return false; }
uint32_t CloudFolderHandle::Read(std::span<uint8_t> /*buffer*/) { return 0; }
uint32_t CloudFolderHandle::Write(std::span<const uint8_t> /*data*/) { return 0; }

uint32_t CloudFolderHandle::ReadAt(std::span<uint8_t> /*buffer*/, uint64_t /*offset*/, IoResult* result) {
  if (result) *result = IoResult{};
  return 0;
}

uint32_t CloudFolderHandle::WriteAt(std::span<const uint8_t> /*data*/, uint64_t /*offset*/, IoResult* result) {
  if (result) *result = IoResult{};
  return 0;
}

bool CloudFolderHandle::CopyFrom(const std::string& /*sourcePath*/, VavoHandleKind /*sourceKind*/) { return false; }
VavoHandleKind CloudFolderHandle::GetKind() { return VavoHandleKind::kFolder; }

}  // namespace zuza
