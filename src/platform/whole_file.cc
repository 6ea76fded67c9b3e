#include "platform/whole_file.h"

#include <algorithm>
#include <cerrno>
#include <new>

#include "platform/descriptor_io.h"

namespace zuza {

namespace {

// What a read asks for when the size is not known, and the least a buffer
// grows by.
constexpr uint64_t kPieceSize = 4096;

bool WriteAllAndClose(UniqueFd fd, const void* data, size_t length) {
  return fd && WriteFileDescriptor(fd.Get(), data, length, nullptr) && fd.Close();
}

}  // namespace

std::optional<ByteVector> ReadWholeDescriptor(int fd, uint64_t max_size) {
  std::optional<uint64_t> size = GetDescriptorSize(fd);
  if (!size) return std::nullopt;
  if (*size > max_size || *size >= std::numeric_limits<size_t>::max()) {
    errno = ENOMEM;
    return std::nullopt;
  }
  // One byte more than the known size shows the end in the same read; a file
  // that grows meanwhile is read on to its end, within the cap.
  uint64_t want = std::max(*size + 1, kPieceSize);
  ByteVector bytes;
  for (;;) {
    uint64_t room = max_size - bytes.size();
    // One byte beyond the cap tells a file over it from one that ends there.
    uint64_t ask = room < want ? room + 1 : want;
    size_t used = bytes.size();
    try {
      bytes.resize(used + static_cast<size_t>(ask));
    } catch (const std::bad_alloc&) {
      errno = ENOMEM;
      return std::nullopt;
    }
    std::optional<size_t> got =
        ReadFileDescriptor(fd, bytes.data() + used, static_cast<size_t>(ask), nullptr, false);
    if (!got) return std::nullopt;
    bytes.resize(used + *got);
    if (bytes.size() > max_size) {
      errno = ENOMEM;
      return std::nullopt;
    }
    if (*got < ask) return bytes;
    want = std::max<uint64_t>(bytes.size(), kPieceSize);
  }
}

std::optional<ByteVector> ReadWholeFile(const char* path, uint64_t max_size) {
  UniqueFd fd = OpenFileDescriptor(path, OpenMode::kRead, false, 0, false);
  if (!fd) return std::nullopt;
  return ReadWholeDescriptor(fd.Get(), max_size);
}

bool WriteWholeFile(const char* path, const void* data, size_t length) {
  return WriteAllAndClose(OpenFileForMode(path, OpenMode::kNewFile), data, length);
}

bool WriteWholeFileShared(const char* path, const void* data, size_t length) {
  return WriteAllAndClose(OpenFileDescriptor(path, OpenMode::kNewFile, false, 0, false), data, length);
}

}  // namespace zuza
