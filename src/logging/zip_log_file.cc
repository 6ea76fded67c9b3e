#include "logging/zip_log_file.h"

#include <fcntl.h>
#include <minizip/zip.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "fs/util/osfile.h"
#include "util/system_helpers.h"

namespace {

constexpr const char* kStagingExtension = ".logtozip";
constexpr uint32_t kBlockSize = 1048576;

// minizip's file functions on a descriptor, so the archive is created 0600
// and every failed write reaches minizip (and us) at once.
struct ZipStream {
  int fd;
  int error;
};

voidpf OpenStream(voidpf, const void* filename, int mode) {
  int flags = O_CLOEXEC | O_NOFOLLOW;
  if (mode & ZLIB_FILEFUNC_MODE_CREATE) {
    flags |= O_RDWR | O_CREAT | O_TRUNC;
  } else if ((mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) == ZLIB_FILEFUNC_MODE_READ) {
    flags |= O_RDONLY;
  } else {
    flags |= O_RDWR;
  }
  int fd = open(static_cast<const char*>(filename), flags, 0600);
  if (fd < 0) return nullptr;
  return new ZipStream{fd, 0};
}

uLong ReadStream(voidpf, voidpf stream, void* buffer, uLong size) {
  auto* s = static_cast<ZipStream*>(stream);
  uint32_t done = 0;
  if (!ReadFileDescriptor(s->fd, buffer, static_cast<uint32_t>(size), &done, nullptr, false))
    s->error = errno;
  return done;
}

uLong WriteStream(voidpf, voidpf stream, const void* data, uLong size) {
  auto* s = static_cast<ZipStream*>(stream);
  uint32_t done = 0;
  if (!WriteFileDescriptor(s->fd, data, static_cast<uint32_t>(size), &done, nullptr, false)) s->error = errno;
  return done;
}

ZPOS64_T TellStream(voidpf, voidpf stream) {
  auto* s = static_cast<ZipStream*>(stream);
  off_t position = lseek(s->fd, 0, SEEK_CUR);
  if (position < 0) {
    s->error = errno;
    return static_cast<ZPOS64_T>(-1);
  }
  return static_cast<ZPOS64_T>(position);
}

long SeekStream(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
  auto* s = static_cast<ZipStream*>(stream);
  int whence = origin == ZLIB_FILEFUNC_SEEK_CUR   ? SEEK_CUR
               : origin == ZLIB_FILEFUNC_SEEK_END ? SEEK_END
                                                  : SEEK_SET;
  if (lseek(s->fd, static_cast<off_t>(offset), whence) < 0) {
    s->error = errno;
    return -1;
  }
  return 0;
}

int CloseStream(voidpf, voidpf stream) {
  auto* s = static_cast<ZipStream*>(stream);
  int result = close(s->fd) == 0 && s->error == 0 ? 0 : -1;
  delete s;
  return result;
}

int StreamError(voidpf, voidpf stream) {
  return static_cast<ZipStream*>(stream)->error;
}

zlib_filefunc64_def StreamFunctions() {
  zlib_filefunc64_def functions{};
  functions.zopen64_file = OpenStream;
  functions.zread_file = ReadStream;
  functions.zwrite_file = WriteStream;
  functions.ztell64_file = TellStream;
  functions.zseek64_file = SeekStream;
  functions.zclose_file = CloseStream;
  functions.zerror_file = StreamError;
  return functions;
}

// Copies the staging file into the archive's open entry.
bool CopyIntoEntry(zipFile zip, const std::string& staging_path) {
  int64_t fd = OpenFileDescriptor(staging_path.c_str(), 0, false, 0, 0, false);
  if (fd < 0) return false;
  std::unique_ptr<char[]> block(new char[kBlockSize]);
  bool ok = true;
  for (;;) {
    uint32_t done = 0;
    if (!ReadFileDescriptor(static_cast<int>(fd), block.get(), kBlockSize, &done, nullptr, false)) {
      ok = false;
      break;
    }
    if (done > 0 && zipWriteInFileInZip(zip, block.get(), done) != ZIP_OK) {
      ok = false;
      break;
    }
    if (done < kBlockSize) break;
  }
  CloseFileDescriptor(&fd);
  return ok;
}

struct ZipJob {
  std::string staging_path;
  std::string entry_name;
};

uintptr_t ZipThread(void* argument) {
  std::unique_ptr<ZipJob> job(static_cast<ZipJob*>(argument));
  ZipLogFile(job->staging_path, job->entry_name);
  return 0;
}

}  // namespace

bool ZipLogFile(const std::string& staging_path, const std::string& entry_name) {
  const size_t suffix = strlen(kStagingExtension);
  if (staging_path.size() <= suffix ||
      staging_path.compare(staging_path.size() - suffix, suffix, kStagingExtension) != 0)
    return false;
  const std::string archive_path = staging_path.substr(0, staging_path.size() - suffix);
  if (IsRegularFile(archive_path.c_str()) && !DeleteFile(archive_path.c_str())) return false;

  zlib_filefunc64_def functions = StreamFunctions();
  zipFile zip = zipOpen2_64(archive_path.c_str(), APPEND_STATUS_CREATE, nullptr, &functions);
  if (!zip) return false;
  // An entry over 4 GiB needs the 64-bit form; smaller ones stay plain ZIP.
  int zip64 = GetFileSize(staging_path.c_str()) >= 0xFFFFFFFFll ? 1 : 0;
  bool ok = zipOpenNewFileInZip64(zip, entry_name.c_str(), nullptr, nullptr, 0, nullptr, 0, nullptr,
                                  Z_DEFLATED, 9, zip64) == ZIP_OK;
  if (ok) ok = CopyIntoEntry(zip, staging_path);
  if (ok) ok = zipCloseFileInZip(zip) == ZIP_OK;
  if (zipClose(zip, nullptr) != ZIP_OK) ok = false;
  if (!ok) {
    DeleteFile(archive_path.c_str());
    return false;
  }
  DeleteFile(staging_path.c_str());
  return true;
}

void StartZipLogFile(const std::string& staging_path, const std::string& entry_name) {
  auto* job = new ZipJob{staging_path, entry_name};
  uint64_t thread = 0;
  if (StartDetachedThread(ZipThread, job, &thread) != 0 && thread == 0) ZipThread(job);
}
