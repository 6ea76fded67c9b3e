#include "cloud/cloud_file_handle.h"

#include <algorithm>

namespace zuza {

bool CloudFileHandle::Seek(uint64_t offset) {
  auto lock = Lock();
  position_ = offset;
  return true;
}

uint32_t CloudFileHandle::Read(std::span<uint8_t> buffer) {
  const uint32_t count = ReadAt(buffer, position_, nullptr);
  position_ += count;
  return count;
}

uint32_t CloudFileHandle::Write(std::span<const uint8_t> data) {
  const uint32_t count = WriteAt(data, position_, nullptr);
  position_ += count;
  return count;
}

uint32_t CloudFileHandle::DeliverRead(const ByteVector& body, std::span<uint8_t> buffer, IoResult* result) {
  std::copy(body.begin(), body.end(), buffer.begin());
  const auto count = static_cast<uint32_t>(body.size());
  if (result) result->bytes = count;
  CountIo(0, count);
  return count;
}

}  // namespace zuza
