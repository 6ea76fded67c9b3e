#include "fs/util/file_guard.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "crypto/hash.h"
#include "fs/util/osfile.h"
#include "util/number_text.h"
#include "util/posix/util_posix.h"

namespace {

constexpr char kGuardHeader[] = "d10:.fileguard40:";
constexpr char kAlternateGuardHeader[] = "d10:file_guard40:";
constexpr size_t kHeaderLength = 17;
constexpr size_t kDigitsLength = 40;
constexpr size_t kDigestLength = 20;
// What the guard adds to the data: the header and digits, less the "d" they
// share with it.
constexpr size_t kGuardOverhead = kHeaderLength + kDigitsLength - 1;
constexpr int kReadOnlyMode = 0;
constexpr int kNewFileMode = 2;
// The descriptor primitives move at most 4 GiB - 1 per call.
constexpr size_t kTransferChunk = 1u << 30;

bool ReadAll(int fd, uint8_t* buffer, size_t length) {
  for (size_t done = 0; done < length;) {
    uint32_t chunk = static_cast<uint32_t>(std::min(length - done, kTransferChunk));
    int error = ReadFdChecked(fd, buffer + done, chunk);
    if (error != 0) return false;
    done += chunk;
  }
  return true;
}

bool WriteAll(int fd, const uint8_t* data, size_t length) {
  for (size_t done = 0; done < length;) {
    uint32_t chunk = static_cast<uint32_t>(std::min(length - done, kTransferChunk));
    int error = WriteFdAll(fd, data + done, chunk);
    if (error != 0) {
      errno = error;
      return false;
    }
    done += chunk;
  }
  return true;
}

ByteVector Sha1Of(const uint8_t* data, size_t length) {
  std::unique_ptr<BaseHash> hash = CreateSha1Hash();
  hash->Update(data, length);
  return hash->Final();
}

bool HasGuard(const uint8_t* buffer, size_t length) {
  if (length <= kGuardOverhead || buffer[0] != 'd') return false;
  return memcmp(buffer, kGuardHeader, kHeaderLength) == 0 ||
         memcmp(buffer, kAlternateGuardHeader, kHeaderLength) == 0;
}

}  // namespace

FileBuffer ReadFileToBuffer(const char* path, size_t* length, uint64_t limit) {
  *length = 0;
  int fd = OpenFileDescriptor(path, kReadOnlyMode, false, 0, 0, false);
  if (fd == -1) return nullptr;
  uint64_t size = GetDescriptorSize(fd);
  FileBuffer buffer;
  if (size == kFailedPositionOrSize) {
    // fstat failed; errno says why.
  } else if (limit != 0 && size > limit) {
    errno = ENOMEM;
  } else {
    buffer.reset(static_cast<uint8_t*>(malloc(static_cast<size_t>(size) + 1)));
    if (!buffer) {
      errno = ENOMEM;
    } else {
      buffer[size] = 0;
      if (!ReadAll(fd, buffer.get(), static_cast<size_t>(size))) buffer.reset();
    }
  }
  CloseDescriptorKeepingErrno(fd);
  if (buffer) *length = static_cast<size_t>(size);
  return buffer;
}

bool WriteGuardedFile(const char* path, const void* data, size_t length) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  int fd = OpenFileForMode(path, kNewFileMode);
  if (fd == -1) return false;
  bool written;
  if (length > 0 && bytes[0] == 'd') {
    ByteVector digest = Sha1Of(bytes, length);
    std::string header = kGuardHeader + digest.ToString();
    written = digest.size() == kDigestLength &&
              WriteAll(fd, reinterpret_cast<const uint8_t*>(header.data()), header.size()) &&
              WriteAll(fd, bytes + 1, length - 1);
  } else {
    written = WriteAll(fd, bytes, length);
  }
  written = written && fsync(fd) == 0;
  CloseDescriptorKeepingErrno(fd);
  return written;
}

FileBuffer ReadGuardedFile(const char* path, size_t* length, int* error, uint64_t limit) {
  *error = 0;
  FileBuffer buffer = ReadFileToBuffer(path, length, limit);
  if (!buffer || !HasGuard(buffer.get(), *length)) return buffer;

  // HexDecode wants the digits to end where the length says.
  char digits[kDigitsLength + 1];
  memcpy(digits, buffer.get() + kHeaderLength, kDigitsLength);
  digits[kDigitsLength] = '\0';
  uint8_t expected[kDigestLength];
  if (HexDecode(expected, digits, kDigitsLength, true)) {
    // The data is the "d" the header starts with and everything after it.
    memmove(buffer.get() + 1, buffer.get() + 1 + kGuardOverhead, *length - 1 - kGuardOverhead);
    *length -= kGuardOverhead;
    buffer[*length] = 0;
    ByteVector actual = Sha1Of(buffer.get(), *length);
    if (actual.size() == kDigestLength && memcmp(actual.data(), expected, kDigestLength) == 0) return buffer;
  }
  *error = kGuardMismatch;
  *length = 0;
  return nullptr;
}
