#include "util/zip_writer.h"

#include <fcntl.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <optional>

#include "util/log.h"
#include "util/posix/descriptor_io.h"

namespace {

using FileStream = ZipFileWriter::FileStream;

FileStream* StreamOf(voidpf stream) {
  return static_cast<FileStream*>(stream);
}

void NoteError(FileStream* stream) {
  if (stream->error == 0) stream->error = errno ? errno : EIO;
}

// The descriptor is already open: minizip's "open" only hands it over.
voidpf ZCALLBACK OpenStream(voidpf opaque, const void* /*filename*/, int /*mode*/) {
  return StreamOf(opaque)->fd ? opaque : nullptr;
}

// A new archive is never read back while it is written; the file is
// write-only, so a read fails and is noted.
uLong ZCALLBACK ReadStream(voidpf /*opaque*/, voidpf stream, void* buffer, uLong size) {
  std::optional<size_t> done = ReadFileDescriptor(StreamOf(stream)->fd.Get(), buffer, size, nullptr, false);
  if (!done) {
    NoteError(StreamOf(stream));
    return 0;
  }
  return *done;
}

uLong ZCALLBACK WriteStream(voidpf /*opaque*/, voidpf stream, const void* data, uLong size) {
  if (!WriteFileDescriptor(StreamOf(stream)->fd.Get(), data, size, nullptr)) {
    NoteError(StreamOf(stream));
    return 0;
  }
  return size;
}

ZPOS64_T ZCALLBACK TellStream(voidpf /*opaque*/, voidpf stream) {
  off_t position = lseek(StreamOf(stream)->fd.Get(), 0, SEEK_CUR);
  if (position < 0) {
    NoteError(StreamOf(stream));
    return static_cast<ZPOS64_T>(-1);
  }
  return static_cast<ZPOS64_T>(position);
}

long ZCALLBACK SeekStream(voidpf /*opaque*/, voidpf stream, ZPOS64_T offset, int origin) {
  int whence;
  switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET:
      whence = SEEK_SET;
      break;
    case ZLIB_FILEFUNC_SEEK_CUR:
      whence = SEEK_CUR;
      break;
    case ZLIB_FILEFUNC_SEEK_END:
      whence = SEEK_END;
      break;
    default:
      return -1;
  }
  if (offset > static_cast<ZPOS64_T>(INT64_MAX) ||
      lseek(StreamOf(stream)->fd.Get(), static_cast<off_t>(offset), whence) < 0) {
    NoteError(StreamOf(stream));
    return -1;
  }
  return 0;
}

// close() reports write-back failures some file systems only see here.
int ZCALLBACK CloseStream(voidpf /*opaque*/, voidpf stream) {
  FileStream* file = StreamOf(stream);
  if (!file->fd.Close()) {
    NoteError(file);
    return -1;
  }
  return 0;
}

int ZCALLBACK StreamError(voidpf /*opaque*/, voidpf stream) {
  return StreamOf(stream)->error != 0;
}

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

  zlib_filefunc64_def functions = {};
  functions.zopen64_file = OpenStream;
  functions.zread_file = ReadStream;
  functions.zwrite_file = WriteStream;
  functions.ztell64_file = TellStream;
  functions.zseek64_file = SeekStream;
  functions.zclose_file = CloseStream;
  functions.zerror_file = StreamError;
  functions.opaque = &stream_;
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
    // zipClose closes the descriptor through CloseStream, whatever failed.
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
