#pragma once
// FileData: a DataContainer (codec/data_container.h) that owns its bytes,
// taken over from a byte vector or read whole from a file.
//
// Status: 0 bytes usable (possibly none); 1 built from an empty vector;
// 2 the file could not be opened or read whole. Never a partial file read as
// if it were whole: on a failed read the container holds nothing.

#include <cstdint>

#include "base/bytevector.h"
#include "codec/data_container.h"

namespace zuza {

class FileData : public DataContainer {
 public:
  static constexpr int32_t kEmptyVector = 1;
  static constexpr int32_t kFileUnreadable = 2;

  // Takes the vector's storage.
  explicit FileData(ByteVector&& bytes);
  // Reads the whole file (ReadWholeFile, platform/whole_file.h); a file of
  // more than max_size bytes is unreadable.
  FileData(const char* path, uint64_t max_size);

  // Null when there are no bytes.
  const uint8_t* Data() const override { return bytes_.empty() ? nullptr : bytes_.data(); }
  uint64_t Size() const override { return bytes_.size(); }
  int32_t Status() const override { return status_; }
  // Empties the vector but keeps its storage.
  void Clear() override { bytes_.clear(); }

 private:
  ByteVector bytes_;
  int32_t status_ = 0;
};

}  // namespace zuza
