#include "codec/zip_writer.h"

#include <fcntl.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <optional>

#include "base/log.h"
#include "codec/zip_file_functions.h"
#include "platform/descriptor_io.h"

namespace zuza {

namespace {

// Our descriptor as minizip's file. Every failing call keeps the first errno
// in the stream, so a full disk fails the archive.
struct DescriptorOps {
  using Stream = ZipFileWriter::FileStream;

  static void NoteError(Stream* file) {
    if (file->error == 0) file->error = errno ? errno : EIO;
  }
  // The descriptor is already open: minizip's "open" only hands it over.
  static bool Open(Stream* file) { return static_cast<bool>(file->fd); }
  // A new archive is never read back while it is written; the file is
  // write-only, so a read fails and is noted.
  static uint64_t Read(Stream* file, void* buffer, uint64_t size) {
    std::optional<size_t> done = ReadFileDescriptor(file->fd.Get(), buffer, size, nullptr, false);
    if (!done) {
      NoteError(file);
      return 0;
    }
    return *done;
  }
  static uint64_t Write(Stream* file, const void* data, uint64_t size) {
    if (!WriteFileDescriptor(file->fd.Get(), data, size, nullptr)) {
      NoteError(file);
      return 0;
    }
    return size;
  }
  static uint64_t Tell(Stream* file) {
    const off_t position = lseek(file->fd.Get(), 0, SEEK_CUR);
    if (position < 0) {
      NoteError(file);
      return static_cast<uint64_t>(-1);
    }
    return static_cast<uint64_t>(position);
  }
  static bool Seek(Stream* file, uint64_t offset, int whence) {
    if (offset > static_cast<uint64_t>(INT64_MAX) || lseek(file->fd.Get(), static_cast<off_t>(offset), whence) < 0) {
      NoteError(file);
      return false;
    }
    return true;
  }
  // close() reports write-back failures some file systems only see here.
  static bool Close(Stream* file) {
    if (!file->fd.Close()) {
      NoteError(file);
      return false;
    }
    return true;
  }
  static bool Failed(Stream* file) { return file->error != 0; }
};

}  // namespace

ZipFileWriter::~ZipFileWriter() {
  Discard();
}

bool ZipFileWriter::Create(const char* path, uint32_t mode) {
  if (!LOG_ASSERT(path && path_.empty())) {
    errno = EINVAL;
    return false;
  }
  // A new inode, so the mode asked for is the one it gets.
  if (unlink(path) != 0 && errno != ENOENT) return false;
  stream_ = FileStream{};
  stream_.fd = OpenWithNoAtime(path, O_WRONLY | O_CREAT | O_EXCL, (mode & 0777) & ~GetFileCreationMask());
  if (!stream_.fd) return false;
  path_ = path;
  failed_ = false;

  zlib_filefunc64_def functions = MakeZipFileFunctions<DescriptorOps>(&stream_);
  zip_ = zipOpen2_64(path, APPEND_STATUS_CREATE, nullptr, &functions);
  if (!zip_) {
    int error = stream_.error ? stream_.error : ENOMEM;
    Discard();
    errno = error;
    return false;
  }
  return true;
}

bool ZipFileWriter::OpenEntry(const char* name, int level, bool zip64) {
  if (!LOG_ASSERT(zip_ && name) || failed_) return false;
  if (entry_open_) {
    entry_open_ = false;
    if (zipCloseFileInZip(zip_) != ZIP_OK) failed_ = true;
  }
  if (!failed_ && zipOpenNewFileInZip64(zip_, name, nullptr, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                        level, zip64 ? 1 : 0) == ZIP_OK) {
    entry_open_ = true;
  } else {
    failed_ = true;
  }
  return entry_open_;
}

bool ZipFileWriter::Write(const void* data, size_t size) {
  if (!LOG_ASSERT(entry_open_) || failed_) return false;
  const auto* bytes = static_cast<const uint8_t*>(data);
  // minizip takes an unsigned count per call.
  constexpr size_t kMaxChunk = 1u << 30;
  while (size > 0) {
    size_t chunk = std::min(size, kMaxChunk);
    if (zipWriteInFileInZip(zip_, bytes, static_cast<unsigned>(chunk)) != ZIP_OK) {
      failed_ = true;
      return false;
    }
    bytes += chunk;
    size -= chunk;
  }
  return true;
}

bool ZipFileWriter::CloseAll() {
  if (zip_) {
    if (entry_open_ && zipCloseFileInZip(zip_) != ZIP_OK) failed_ = true;
    // zipClose closes the descriptor through DescriptorOps::Close, whatever failed.
    if (zipClose(zip_, nullptr) != ZIP_OK) failed_ = true;
    zip_ = nullptr;
  }
  entry_open_ = false;
  if (stream_.fd) {
    stream_.fd.Reset();
    failed_ = true;
  }
  if (stream_.error != 0) failed_ = true;
  return !failed_;
}

bool ZipFileWriter::Finish() {
  if (!LOG_ASSERT(zip_)) return false;
  bool complete = CloseAll();
  if (!complete) unlink(path_.c_str());
  path_.clear();
  return complete;
}

void ZipFileWriter::Discard() {
  if (path_.empty()) return;
  CloseAll();
  unlink(path_.c_str());
  path_.clear();
}

}  // namespace zuza
