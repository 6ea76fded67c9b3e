#pragma once
// DataContainer: a read-only block of bytes with a status, the source a
// ZipReader reads an archive from. MemoryData covers bytes that live
// elsewhere (the archives built into the program); FileData
// (files/file_data.h) reads a whole file into memory.
//
// Containers are shared through std::shared_ptr. Any thread may read one;
// Clear must not race with readers.

#include <cstdint>

namespace zuza {

class DataContainer {
 public:
  virtual ~DataContainer() = default;
  // The first byte, or null when there are none.
  virtual const uint8_t* Data() const = 0;
  virtual uint64_t Size() const = 0;
  // 0 when the bytes are usable.
  virtual int32_t Status() const = 0;
  // Drops the bytes.
  virtual void Clear() = 0;
};

// Does not own the bytes: they must outlive the object. Always usable;
// Clear does nothing.
class MemoryData : public DataContainer {
 public:
  MemoryData(const void* bytes, uint64_t size) : bytes_(static_cast<const uint8_t*>(bytes)), size_(size) {}

  const uint8_t* Data() const override { return bytes_; }
  uint64_t Size() const override { return size_; }
  int32_t Status() const override { return 0; }
  void Clear() override {}

 private:
  const uint8_t* bytes_;
  uint64_t size_;
};

}  // namespace zuza
