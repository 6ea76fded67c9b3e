#include "fs/util/file_data.h"

#include <utility>

#include "fs/util/osfile.h"

FileData::FileData(ByteVector&& bytes)
    : bytes_(std::move(bytes)), status_(bytes_.empty() ? kEmptyVector : 0) {}

FileData::FileData(const char* path) : status_(kFileUnreadable) {
  int64_t fd = OpenFileDescriptor(path, 0, false, 0, 0, false);
  if (fd < 0) return;
  uint64_t size = GetDescriptorSize(static_cast<int>(fd));
  // The failure value is also the first size too large for one 32-bit read.
  if (size < kFailedPositionOrSize) {
    bytes_.resize(size);
    uint32_t done = 0;
    if (ReadFileDescriptor(static_cast<int>(fd), bytes_.data(), static_cast<uint32_t>(size), &done, nullptr,
                           false)) {
      // A file that shrank since its size was taken holds what was read.
      bytes_.resize(done);
      status_ = 0;
    } else {
      bytes_.clear();
    }
  }
  CloseFileDescriptor(&fd);
}
