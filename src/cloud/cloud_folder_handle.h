#pragma once
// CloudFolderHandle: the base of a handle on a folder kept in cloud storage.
// A folder of any store has no contents of its own: it is never sought,
// truncated, read, written or copied into, and says it is a folder. Those
// answers are fixed here once; a store's folder handle adds what it sends
// (create, delete, times) and how it opens.
//
// Threads: as VavoHandle.

#include <cstdint>
#include <span>
#include <string>

#include "cloud/cloud_handle.h"

namespace zuza {

class CloudFolderHandle : public CloudHandle {
 public:
  bool Seek(uint64_t offset) final;
  bool Truncate(uint64_t size, int32_t* err) final;
  uint32_t Read(std::span<uint8_t> buffer) final;
  uint32_t Write(std::span<const uint8_t> data) final;
  // Nothing is moved: *result (when given) is cleared and 0 answered.
  uint32_t ReadAt(std::span<uint8_t> buffer, uint64_t offset, IoResult* result) final;
  uint32_t WriteAt(std::span<const uint8_t> data, uint64_t offset, IoResult* result) final;
  bool CopyFrom(const std::string& sourcePath, VavoHandleKind sourceKind) final;
  VavoHandleKind GetKind() final;

 protected:
  using CloudHandle::CloudHandle;
};

}  // namespace zuza
