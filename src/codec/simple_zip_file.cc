#include "codec/simple_zip_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>

#include "codec/gzip.h"
#include "platform/descriptor_io.h"

namespace zuza {

namespace {

constexpr size_t kLocalHeaderSize = 30;
constexpr uint32_t kLocalHeaderSignature = 0x04034B50;
constexpr size_t kMaxNameLength = 4096;
constexpr uint16_t kFlagEncrypted = 1 << 0;
constexpr uint16_t kFlagDataDescriptor = 1 << 3;
constexpr uint16_t kFlagUtf8Name = 1 << 11;
constexpr uint16_t kMethodStored = 0;
constexpr uint16_t kMethodDeflated = 8;

uint16_t Le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t Le32(const unsigned char* p) {
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

std::optional<timespec> ModificationTime(int fd) {
  struct stat info;
  if (fstat(fd, &info) != 0) return std::nullopt;
  return info.st_mtim;
}

bool SameTime(const std::optional<timespec>& a, const std::optional<timespec>& b) {
  return a && b && a->tv_sec == b->tv_sec && a->tv_nsec == b->tv_nsec;
}

}  // namespace

SimpleZipFile::SimpleZipFile(std::string path, uint64_t start_offset)
    : path_(std::move(path)), start_offset_(start_offset) {}

bool SimpleZipFile::Open() {
  UniqueFd fd = OpenWithNoAtime(path_.c_str(), O_RDONLY | O_CLOEXEC, 0);
  return fd && BuildIndex(fd.Get());
}

bool SimpleZipFile::BuildIndex(int fd) {
  file_stamp_ = ModificationTime(fd);
  entries_.clear();
  if (IndexEntries(fd)) return true;
  // Refused whole: no entry of it is served, and the next read tries again.
  entries_.clear();
  file_stamp_.reset();
  return false;
}

bool SimpleZipFile::IndexEntries(int fd) {
  uint64_t position = start_offset_;
  for (;;) {
    unsigned char header[kLocalHeaderSize];
    FileOffset at{position};
    std::optional<size_t> got = ReadFileDescriptor(fd, header, sizeof header, &at, false);
    if (!got || *got != sizeof header || Le32(header) != kLocalHeaderSignature) return true;
    const uint16_t flags = Le16(header + 6);
    const uint16_t method = Le16(header + 8);
    const int32_t compressed_size = static_cast<int32_t>(Le32(header + 18));
    const int32_t uncompressed_size = static_cast<int32_t>(Le32(header + 22));
    const size_t name_length = Le16(header + 26);
    const size_t extra_length = Le16(header + 28);
    position += sizeof header;

    if (name_length > kMaxNameLength) return false;
    std::string name(name_length, '\0');
    at.offset = position;
    got = ReadFileDescriptor(fd, name.data(), name_length, &at, false);
    if (!got || *got != name_length) return false;
    position += name_length + extra_length;

    if (flags & (kFlagEncrypted | kFlagDataDescriptor)) return false;
    if (method == kMethodStored && compressed_size != uncompressed_size) return false;
    if (method != kMethodStored && method != kMethodDeflated) return false;
    if (compressed_size < 0) return false;
    entries_.push_back(Entry{std::move(name), position, compressed_size, uncompressed_size, method,
                             static_cast<uint8_t>((flags & kFlagUtf8Name) != 0)});
    position += static_cast<uint64_t>(compressed_size);
  }
}

std::optional<std::string> SimpleZipFile::ReadEntry(std::string_view name) {
  UniqueFd fd = OpenWithNoAtime(path_.c_str(), O_RDONLY | O_CLOEXEC, 0);
  if (!fd) return std::nullopt;
  if (!SameTime(ModificationTime(fd.Get()), file_stamp_) && !BuildIndex(fd.Get())) return std::nullopt;
  // Names flagged UTF-8 would be converted to the native form first; on Linux
  // that form is UTF-8, so every name compares bytewise.
  const Entry* found = nullptr;
  for (const Entry& entry : entries_) {
    if (entry.name == name) {
      found = &entry;
      break;
    }
  }
  if (!found) return std::nullopt;
  if ((static_cast<uint32_t>(found->compressed_size) | static_cast<uint32_t>(found->uncompressed_size)) >
      kMaxEntrySize)
    return std::nullopt;
  std::string data(static_cast<size_t>(found->compressed_size), '\0');
  FileOffset at{found->data_offset};
  std::optional<size_t> got = ReadFileDescriptor(fd.Get(), data.data(), data.size(), &at, false);
  if (!got || *got != data.size()) return std::nullopt;
  if (found->method == kMethodStored) return data;
  return RawInflate(data, static_cast<size_t>(found->uncompressed_size));
}

}  // namespace zuza
