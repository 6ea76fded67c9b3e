#include "files/stream_handle.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include "base/log.h"
#include "platform/util_posix.h"

namespace zuza {

namespace {

std::string LastComponent(const PathVector& path) {
  return path.tokens.empty() ? std::string() : path.tokens.back();
}

// The components but the last, with the same absolute flag.
std::string FilePathOf(const PathVector& path) {
  if (path.tokens.empty()) return std::string();
  PathVector file = path;
  file.tokens.pop_back();
  return file.ToString();
}

// The stored value's size; none when there is no value or it is empty
// (errno then says why: ENODATA for an empty one).
std::optional<size_t> StoredSize(const std::string& file, const std::string& name) {
  std::optional<size_t> size = GetXattr(file, name, nullptr, 0);
  if (size && *size == 0) {
    errno = ENODATA;
    return std::nullopt;
  }
  return size;
}

}  // namespace

StreamHandle::StreamHandle(const PathVector& streamPath)
    : VavoHandle(streamPath.ToString()), name(LastComponent(streamPath)), filePath(FilePathOf(streamPath)) {}

StreamHandle::~StreamHandle() {
  StreamHandle::Close();
}

bool StreamHandle::Open(OpenMode mode, const OpenOptions& /*options*/) {
  auto lock = Lock();
  Close();
  bool creating = mode == OpenMode::kReadWrite || mode == OpenMode::kNewFile || mode == OpenMode::kAppend;
  std::optional<size_t> size = StoredSize(filePath, name);
  if (!size) {
    if (!creating) {
      lastError = errno;
      return false;
    }
  } else if (mode == OpenMode::kNewFile) {
    RemoveXattr(filePath, name);
  } else {
    data.resize(*size);
    std::optional<size_t> read = GetXattr(filePath, name, data.data(), data.size());
    if (!read || *read == 0) {
      int error = read ? ENODATA : errno;
      Close();
      lastError = error;
      return false;
    }
    data.resize(*read);
  }
  if (mode == OpenMode::kAppend) position = data.size();
  this->mode = mode;
  open = true;
  return true;
}

void StreamHandle::Close() {
  auto lock = Lock();
  if (open && dirty && !Flush(nullptr)) {
    LogLine("Can't store stream %s - %d", path.c_str(), static_cast<int>(lastError));
  }
  data.clear();
  data.shrink_to_fit();
  dirty = false;
  position = 0;
  open = false;
  mode.reset();
  lastError = 0;
}

bool StreamHandle::IsOpen() {
  auto lock = Lock();
  return open;
}

std::string StreamHandle::GetName() {
  return name;
}

bool StreamHandle::Seek(uint64_t offset) {
  auto lock = Lock();
  if (!open) return false;
  position = offset;
  return true;
}

bool StreamHandle::Reserve(uint64_t offset, size_t count) {
  // Positions are the caller's and may lie anywhere: the sum must not wrap.
  if (offset > kMaxStreamSize || count > kMaxStreamSize - offset) {
    lastError = E2BIG;
    return false;
  }
  if (offset + count > data.size()) data.resize(static_cast<size_t>(offset + count), 0);
  return true;
}

size_t StreamHandle::Available(uint64_t offset, size_t wanted) const {
  if (offset >= data.size()) return 0;
  return static_cast<size_t>(std::min<uint64_t>(data.size() - offset, wanted));
}

bool StreamHandle::Truncate(uint64_t size, int32_t* err) {
  auto lock = Lock();
  if (!LOG_ASSERT(open && IsWritableMode())) return Fail(EBADF, err);
  if (size == data.size()) return true;
  if (size > kMaxStreamSize) return Fail(E2BIG, err);
  data.resize(static_cast<size_t>(size), 0);
  dirty = true;
  return true;
}

int64_t StreamHandle::GetSize(IoResult* err) {
  if (err) *err = IoResult{};
  auto lock = Lock();
  if (open) return static_cast<int64_t>(data.size());
  std::optional<size_t> size = StoredSize(filePath, name);
  if (!size) {
    if (err) err->error = errno;
    return 0;
  }
  return static_cast<int64_t>(*size);
}

uint32_t StreamHandle::Read(std::span<uint8_t> buffer) {
  auto lock = Lock();
  if (!open) return 0;
  size_t count = Available(position, buffer.size());
  if (count != 0) memcpy(buffer.data(), data.data() + position, count);
  position += count;
  CountIo(0, count);
  return static_cast<uint32_t>(count);
}

uint32_t StreamHandle::ReadAt(std::span<uint8_t> buffer, uint64_t offset, IoResult* result) {
  if (result) *result = IoResult{};
  auto lock = Lock();
  if (!open) return 0;
  size_t count = Available(offset, buffer.size());
  if (count != 0) memcpy(buffer.data(), data.data() + offset, count);
  lastError = 0;
  CountIo(0, count);
  if (result) *result = IoResult{0, static_cast<uint32_t>(count)};
  return static_cast<uint32_t>(count);
}

uint32_t StreamHandle::Write(std::span<const uint8_t> bytes) {
  auto lock = Lock();
  if (!open || !IsWritableMode() || bytes.empty() || !Reserve(position, bytes.size())) return 0;
  memcpy(data.data() + position, bytes.data(), bytes.size());
  position += bytes.size();
  dirty = true;
  CountIo(bytes.size(), 0);
  return static_cast<uint32_t>(bytes.size());
}

uint32_t StreamHandle::WriteAt(std::span<const uint8_t> bytes, uint64_t offset, IoResult* result) {
  if (result) *result = IoResult{};
  auto lock = Lock();
  if (!open || !IsWritableMode() || bytes.empty() || !Reserve(offset, bytes.size())) return 0;
  memcpy(data.data() + offset, bytes.data(), bytes.size());
  dirty = true;
  lastError = 0;
  CountIo(bytes.size(), 0);
  if (result) *result = IoResult{0, static_cast<uint32_t>(bytes.size())};
  return static_cast<uint32_t>(bytes.size());
}

bool StreamHandle::Flush(int32_t* err) {
  auto lock = Lock();
  if (!open) return Fail(EBADF, err);
  if (!dirty) return true;
  if (!SetXattr(filePath, name, data.data(), data.size())) return Fail(errno, err);
  dirty = false;
  return true;
}

bool StreamHandle::CopyFrom(const std::string& sourcePath, VavoHandleKind sourceKind) {
  return CopyWholeFrom(sourcePath, sourceKind);
}

bool StreamHandle::Delete(bool /*recursive*/, int32_t* err) {
  auto lock = Lock();
  if (!RemoveXattr(filePath, name)) return Fail(errno, err);
  lastError = 0;
  if (err) *err = 0;
  return true;
}

VavoHandleKind StreamHandle::GetKind() {
  return VavoHandleKind::kStream;
}

}  // namespace zuza
