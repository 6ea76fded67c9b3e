#pragma once
// CloudFileHandle: the base of a handle on one file kept in cloud storage,
// which reads and writes only by offset. It keeps the handle's position for
// Read and Write, which go through the provider's ReadAt and WriteAt there
// and move it by what they moved. A provider sets position_ where its Open
// and Close say (an append, a reset) and keeps it otherwise.
//
// Threads: as VavoHandle. Seek takes the handle lock when there is one.

#include <cstdint>
#include <span>
#include <string>

#include "base/bytevector.h"
#include "cloud/cloud_handle.h"

namespace zuza {

class CloudFileHandle : public CloudHandle {
 public:
  bool Seek(uint64_t offset) override;
  uint32_t Read(std::span<uint8_t> buffer) override;
  uint32_t Write(std::span<const uint8_t> data) override;

 protected:
  using CloudHandle::CloudHandle;

  // A read's answer, which must fit buffer, copied to its start and counted
  // as read; its length, also in result (when given).
  uint32_t DeliverRead(const ByteVector& body, std::span<uint8_t> buffer, IoResult* result);

  uint64_t position_ = 0;
};

}  // namespace zuza
