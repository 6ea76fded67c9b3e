#include "files/file_guard.h"

#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>

#include "base/number_text.h"
#include "crypto/hash.h"
#include "platform/descriptor_io.h"
#include "platform/whole_file.h"

namespace zuza {

namespace {

constexpr char kGuardHeader[] = "d10:.fileguard40:";
constexpr char kAlternateGuardHeader[] = "d10:file_guard40:";
constexpr size_t kHeaderLength = 17;
constexpr size_t kDigitsLength = 40;
constexpr size_t kDigestLength = 20;
// What the guard adds to the data: the header and digits, less the "d" they
// share with it.
constexpr size_t kGuardOverhead = kHeaderLength + kDigitsLength - 1;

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

bool WriteGuardedFile(const char* path, const void* data, size_t length) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  UniqueFd fd = OpenFileForMode(path, OpenMode::kNewFile);
  if (!fd) return false;
  bool written;
  if (length > 0 && bytes[0] == 'd') {
    ByteVector digest = Sha1Of(bytes, length);
    std::string header = kGuardHeader + digest.ToString();
    written = digest.size() == kDigestLength &&
              WriteFileDescriptor(fd.Get(), header.data(), header.size(), nullptr) &&
              WriteFileDescriptor(fd.Get(), bytes + 1, length - 1, nullptr);
  } else {
    written = WriteFileDescriptor(fd.Get(), bytes, length, nullptr);
  }
  return written && fsync(fd.Get()) == 0 && fd.Close();
}

std::optional<ByteVector> ReadGuardedFile(const char* path, uint64_t max_size) {
  std::optional<ByteVector> bytes = ReadWholeFile(path, max_size);
  if (!bytes || !HasGuard(bytes->data(), bytes->size())) return bytes;

  // HexDecode wants the digits to end where the length says.
  char digits[kDigitsLength + 1];
  memcpy(digits, bytes->data() + kHeaderLength, kDigitsLength);
  digits[kDigitsLength] = '\0';
  uint8_t expected[kDigestLength];
  if (HexDecode(expected, digits, kDigitsLength, true)) {
    // The data is the "d" the header starts with and everything after it.
    bytes->erase(bytes->begin() + 1, bytes->begin() + 1 + kGuardOverhead);
    ByteVector actual = Sha1Of(bytes->data(), bytes->size());
    if (actual.size() == kDigestLength && memcmp(actual.data(), expected, kDigestLength) == 0) return bytes;
  }
  errno = kGuardMismatch;
  return std::nullopt;
}

}  // namespace zuza
