#include "files/file_handle.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <utility>

#include "base/log.h"
#include "files/file_copy.h"
#include "files/file_ops.h"
#include "files/open_vavo_handle.h"
#include "files/vavo_file_info.h"

namespace zuza {

FileHandle::FileHandle(std::string path) : VavoHandle(std::move(path)) {}

FileHandle::~FileHandle() {
  FileHandle::Close();
}

int FileHandle::GetDescriptor() {
  auto lock = Lock();
  return fd.Get();
}

size_t FileHandle::TransferSize(size_t requested) {
  return requested < UINT32_MAX ? requested : UINT32_MAX;
}

void FileHandle::RecordIfClosed(int error) {
  if (!fd) lastError = error;
}

bool FileHandle::Open(OpenMode mode, const OpenOptions& options) {
  auto lock = Lock();
  Close();
  direct = options.direct;
  fd = OpenFileDescriptor(path.c_str(), mode, options.direct, options.extraFlags, options.executable);
  if (!fd) {
    lastError = errno;
    return false;
  }
  this->mode = mode;
  return true;
}

void FileHandle::Close() {
  auto lock = Lock();
  fd.Reset();
  mode.reset();
  lastError = 0;
}

bool FileHandle::IsOpen() {
  auto lock = Lock();
  return fd.IsValid();
}

bool FileHandle::Seek(uint64_t offset) {
  auto lock = Lock();
  if (!fd) return false;
  bool moved = SeekFileDescriptor(fd.Get(), offset);
  lastError = moved ? 0 : errno;
  return moved;
}

bool FileHandle::Truncate(uint64_t size, int32_t* err) {
  auto lock = Lock();
  if (!fd) return Fail(EBADF, err);
  return TruncateFileDescriptor(fd.Get(), size) || Fail(errno, err);
}

int64_t FileHandle::GetMTime(IoResult* err) {
  VavoFileInfo info = GetVavoFileInfo(path, 1);
  if (err) *err = IoResult{info.GetError(), 0};
  return info.GetMTime();
}

int64_t FileHandle::GetSize(IoResult* err) {
  VavoFileInfo info = GetVavoFileInfo(path, 1);
  if (err) *err = IoResult{info.GetError(), 0};
  return info.GetSize();
}

uint32_t FileHandle::Read(std::span<uint8_t> buffer) {
  auto lock = Lock();
  if (!fd) return 0;
  std::optional<size_t> count =
      ReadFileDescriptor(fd.Get(), buffer.data(), TransferSize(buffer.size()), nullptr, direct);
  if (!count) lastError = errno;
  uint32_t read = static_cast<uint32_t>(count.value_or(0));
  CountIo(0, read);
  return read;
}

uint32_t FileHandle::Write(std::span<const uint8_t> data) {
  auto lock = Lock();
  if (!fd) return 0;
  size_t size = TransferSize(data.size());
  bool written = WriteFileDescriptor(fd.Get(), data.data(), size, nullptr);
  if (!written) lastError = errno;
  uint32_t count = written ? static_cast<uint32_t>(size) : 0;
  CountIo(count, 0);
  return count;
}

uint32_t FileHandle::ReadAt(std::span<uint8_t> buffer, uint64_t offset, IoResult* result) {
  if (result) *result = IoResult{};
  auto lock = Lock();
  if (!fd) return 0;
  FileOffset at{offset};
  std::optional<size_t> count =
      ReadFileDescriptor(fd.Get(), buffer.data(), TransferSize(buffer.size()), &at, direct);
  lastError = count ? 0 : errno;
  uint32_t read = static_cast<uint32_t>(count.value_or(0));
  CountIo(0, read);
  if (result) *result = IoResult{lastError, read};
  return read;
}

uint32_t FileHandle::WriteAt(std::span<const uint8_t> data, uint64_t offset, IoResult* result) {
  if (result) *result = IoResult{};
  auto lock = Lock();
  if (!fd) return 0;
  FileOffset at{offset};
  size_t size = TransferSize(data.size());
  bool written = WriteFileDescriptor(fd.Get(), data.data(), size, &at);
  lastError = written ? 0 : errno;
  uint32_t count = written ? static_cast<uint32_t>(size) : 0;
  CountIo(count, 0);
  if (result) *result = IoResult{lastError, count};
  return count;
}

bool FileHandle::UsesDirectIo() {
  auto lock = Lock();
  return fd.IsValid() && direct;
}

bool FileHandle::Flush(int32_t* err) {
  auto lock = Lock();
  if (!fd) return Fail(EBADF, err);
  return fsync(fd.Get()) == 0 || Fail(errno, err);
}

bool FileHandle::CopyFrom(const std::string& sourcePath, VavoHandleKind sourceKind) {
  auto lock = Lock();
  switch (sourceKind) {
    case VavoHandleKind::kFile:
      if (CopyFile(sourcePath.c_str(), path.c_str())) return true;
      RecordIfClosed(errno);
      return false;
    case VavoHandleKind::kStream:
      return CopyWholeFrom(sourcePath, sourceKind);
    default:
      return false;
  }
}

bool FileHandle::Delete(bool /*recursive*/, int32_t* err) {
  auto lock = Lock();
  return DeleteFile(path.c_str()) || Fail(errno, err);
}

bool FileHandle::DeleteStreams() {
  auto lock = Lock();
  VavoFileInfo info = GetVavoFileInfo(path, 1);
  if (!info.LoadExtendedAttributes()) return true;
  bool all_removed = true;
  for (const FileExtendedAttribute& attribute : info.GetExtendedAttributes()) {
    if (!OpenVavoHandle(path + "/" + attribute.name, VavoHandleKind::kStream)->Delete(false, nullptr))
      all_removed = false;
  }
  return all_removed;
}

bool FileHandle::Create(bool executable) {
  auto lock = Lock();
  FATAL_ASSERT(!fd);
  if (!Open(OpenMode::kNewFile, OpenOptions{.executable = executable})) return false;
  Close();
  return true;
}

bool FileHandle::AdvisoryTruncate(uint64_t /*size*/, int32_t* err) {
  auto lock = Lock();
  return fd.IsValid() || Fail(EBADF, err);
}

bool FileHandle::SetTimes(int64_t mtime, int64_t ctime, int32_t* err) {
  auto lock = Lock();
  if (!fd) return VavoHandle::SetTimes(mtime, ctime, err);
  return SetDescriptorTimes(fd.Get(), ctime, mtime) || Fail(errno, err);
}

VavoHandleKind FileHandle::GetKind() {
  return VavoHandleKind::kFile;
}

}  // namespace zuza
