#include "files/file_data.h"

#include <optional>
#include <utility>

#include "platform/whole_file.h"

namespace zuza {

FileData::FileData(ByteVector&& bytes)
    : bytes_(std::move(bytes)), status_(bytes_.empty() ? kEmptyVector : 0) {}

FileData::FileData(const char* path, uint64_t max_size) : status_(kFileUnreadable) {
  std::optional<ByteVector> bytes = ReadWholeFile(path, max_size);
  if (!bytes) return;
  bytes_ = std::move(*bytes);
  status_ = 0;
}

}  // namespace zuza
