#include "codec/zip_reader.h"

#include <unzip.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "base/bytevector.h"
#include "base/log.h"
#include "codec/data_container.h"
#include "codec/zip_file_functions.h"

namespace zuza {

namespace {

constexpr uint32_t kZipLogCategory = 0x800;
constexpr size_t kEntryNameBufferSize = 4096;

// The archive's bytes as minizip's file: read-only, and a position that never
// leaves the bytes.
struct MemoryOps {
  using Stream = ZipReader::MemoryStream;

  static bool Open(Stream* memory) {
    memory->position = 0;
    return true;
  }
  static uint64_t Read(Stream* memory, void* buffer, uint64_t size) {
    const uint64_t count = std::min<uint64_t>(size, memory->size - memory->position);
    if (count > 0) memcpy(buffer, memory->data + memory->position, count);
    memory->position += count;
    return count;
  }
  static uint64_t Write(Stream*, const void*, uint64_t) { return 0; }
  static uint64_t Tell(Stream* memory) { return memory->position; }
  // Positions past either end are refused.
  static bool Seek(Stream* memory, uint64_t offset, int whence) {
    const uint64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? memory->position : memory->size;
    if (offset > memory->size - base) return false;
    memory->position = base + offset;
    return true;
  }
  static bool Close(Stream*) { return true; }
  static bool Failed(Stream*) { return false; }
};

}  // namespace

ZipReader::~ZipReader() {
  CloseArchive();
}

void ZipReader::CloseArchive() {
  if (archive_) unzClose(archive_);
  archive_ = nullptr;
}

void ZipReader::Open(std::shared_ptr<DataContainer> source) {
  CloseArchive();
  entry_names_.clear();
  source_ = std::move(source);
  if (!LOG_ASSERT(source_)) {
    error_ = kArchiveUnreadable;
    return;
  }
  int32_t status = source_->Status();
  if (status != 0) {
    LogMasked(kZipLogCategory, "ZIP: Data is broken. Error is %d", status);
    error_ = status;
    return;
  }

  stream_ = MemoryStream{source_->Data(), source_->Data() ? source_->Size() : 0, 0};
  zlib_filefunc64_def functions = MakeZipFileFunctions<MemoryOps>(&stream_);
  archive_ = unzOpen2_64("memory", &functions);

  unz_global_info64 global;
  if (unzGetGlobalInfo64(archive_, &global) != UNZ_OK) {
    LogMasked(kZipLogCategory, "ZIP: Can't get zip's global info.");
    error_ = kArchiveUnreadable;
    CloseArchive();
    return;
  }
  error_ = 0;
  for (int result = unzGoToFirstFile(archive_); result == UNZ_OK; result = unzGoToNextFile(archive_)) {
    unz_file_info64 info;
    char name[kEntryNameBufferSize];
    // A name filling the buffer comes without its NUL.
    if (unzGetCurrentFileInfo64(archive_, &info, name, sizeof name, nullptr, 0, nullptr, 0) == UNZ_OK)
      entry_names_.emplace_back(name, std::min<size_t>(info.size_filename, sizeof name));
  }
}

bool ZipReader::ReadFile(const std::string& name, ByteVector* out) {
  std::lock_guard<std::mutex> hold(lock_);
  out->clear();
  const char* entry = name.c_str();
  if (*entry == '/') ++entry;

  int result = unzLocateFile(archive_, entry, 1);
  if (result != UNZ_OK) {
    LogMasked(kZipLogCategory, "ZIP: Can't locate [%s] in zip, error %d.", entry, result);
    error_ = kEntryNotFound;
    return false;
  }
  unz_file_info64 info;
  result = unzGetCurrentFileInfo64(archive_, &info, nullptr, 0, nullptr, 0, nullptr, 0);
  if (result != UNZ_OK) {
    LogMasked(kZipLogCategory, "ZIP: Can't get info from zip for [%s], error %d.", entry, result);
    error_ = kEntryOpenFailed;
    return false;
  }
  result = unzOpenCurrentFile(archive_);
  if (result != UNZ_OK) {
    LogMasked(kZipLogCategory, "ZIP: Can't open [%s] from zip, error %d.", entry, result);
    error_ = kEntryOpenFailed;
    return false;
  }

  // One read call takes at most INT_MAX bytes; a larger entry fails whole.
  bool fits = info.uncompressed_size <= static_cast<uint64_t>(INT_MAX);
  int read = -1;
  if (fits) {
    out->resize(info.uncompressed_size);
    read = out->empty() ? 0 : unzReadCurrentFile(archive_, out->data(), static_cast<unsigned>(out->size()));
  }
  // Closing checks the entry's CRC once all of it was read.
  int closed = unzCloseCurrentFile(archive_);
  if (closed != UNZ_OK) LogMasked(kZipLogCategory, "ZIP: Can't close [%s] in zip, error %d.", entry, closed);
  // Fewer bytes than the entry claims would leave unfilled bytes in out.
  if (read < 0 || static_cast<uint64_t>(read) != info.uncompressed_size || closed != UNZ_OK) {
    LogMasked(kZipLogCategory, "ZIP: Read [%s] from zip is empty.", entry);
    out->clear();
    error_ = kEntryReadFailed;
    return false;
  }
  error_ = 0;
  return true;
}

int32_t ZipReader::GetError() const {
  std::lock_guard<std::mutex> hold(lock_);
  return error_;
}

}  // namespace zuza
