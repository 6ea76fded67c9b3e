#include "database/sqlite_vfs.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>

#include "base/log.h"

namespace zuza {

namespace {

// The file record SQLite allocates for every file opened here (szOsFile
// bytes, not constructed): a C record whose first member is the base, as
// SQLite requires. inner and image are owned, allocated with sqlite3_malloc64
// and released by xClose or a failed open.
struct PreloadedFile {
  sqlite3_file base;
  sqlite3_file* inner;
  sqlite3_int64 image_size;
  unsigned char* image;  // null for an empty file and after memory mode
  bool memory_mode;
};

sqlite3_vfs g_vfs{};

sqlite3_vfs* Default() {
  return static_cast<sqlite3_vfs*>(g_vfs.pAppData);
}

PreloadedFile* AsPreloaded(sqlite3_file* file) {
  return reinterpret_cast<PreloadedFile*>(file);
}

sqlite3_file* Inner(sqlite3_file* file) {
  return AsPreloaded(file)->inner;
}

const sqlite3_io_methods* InnerMethods(sqlite3_file* file) {
  return Inner(file)->pMethods;
}

bool InMemory(sqlite3_file* file) {
  return AsPreloaded(file)->memory_mode;
}

void ReleaseImage(PreloadedFile* file) {
  sqlite3_free(file->image);
  file->image = nullptr;
  file->image_size = 0;
}

// Closes (when opened) and frees an inner file record.
void CloseInner(sqlite3_file* inner) {
  if (inner->pMethods != nullptr) inner->pMethods->xClose(inner);
  sqlite3_free(inner);
}

int FileClose(sqlite3_file* file) {
  PreloadedFile* self = AsPreloaded(file);
  CloseInner(self->inner);
  self->inner = nullptr;
  ReleaseImage(self);
  return SQLITE_OK;
}

int FileRead(sqlite3_file* file, void* buffer, int amount, sqlite3_int64 offset) {
  if (!InMemory(file)) return InnerMethods(file)->xRead(Inner(file), buffer, amount, offset);
  const PreloadedFile* self = AsPreloaded(file);
  if (offset < self->image_size && offset + amount <= self->image_size) {
    std::memcpy(buffer, self->image + offset, static_cast<size_t>(amount));
    return SQLITE_OK;
  }
  std::memset(buffer, 0, static_cast<size_t>(amount));
  if (offset < self->image_size) {
    std::memcpy(buffer, self->image + offset, static_cast<size_t>(self->image_size - offset));
  }
  return SQLITE_IOERR_SHORT_READ;
}

int FileWrite(sqlite3_file* file, const void* buffer, int amount, sqlite3_int64 offset) {
  if (InMemory(file)) return SQLITE_FULL;
  return InnerMethods(file)->xWrite(Inner(file), buffer, amount, offset);
}

int FileTruncate(sqlite3_file* file, sqlite3_int64 size) {
  if (InMemory(file)) return SQLITE_FULL;
  return InnerMethods(file)->xTruncate(Inner(file), size);
}

int FileSync(sqlite3_file* file, int flags) {
  if (InMemory(file)) return SQLITE_OK;
  return InnerMethods(file)->xSync(Inner(file), flags);
}

int FileSize(sqlite3_file* file, sqlite3_int64* size) {
  if (!InMemory(file)) return InnerMethods(file)->xFileSize(Inner(file), size);
  *size = AsPreloaded(file)->image_size;
  return SQLITE_OK;
}

int FileLock(sqlite3_file* file, int level) {
  if (InMemory(file)) return SQLITE_OK;
  return InnerMethods(file)->xLock(Inner(file), level);
}

int FileUnlock(sqlite3_file* file, int level) {
  if (InMemory(file)) return SQLITE_OK;
  return InnerMethods(file)->xUnlock(Inner(file), level);
}

int FileCheckReservedLock(sqlite3_file* file, int* reserved) {
  if (!InMemory(file)) return InnerMethods(file)->xCheckReservedLock(Inner(file), reserved);
  *reserved = 0;
  return SQLITE_OK;
}

int FileControl(sqlite3_file* file, int opcode, void* arg) {
  if (opcode == SQLiteVFS::kLeaveMemoryMode) {
    PreloadedFile* self = AsPreloaded(file);
    self->memory_mode = false;
    ReleaseImage(self);
    return SQLITE_OK;
  }
  return InnerMethods(file)->xFileControl(Inner(file), opcode, arg);
}

int FileSectorSize(sqlite3_file* file) {
  return InnerMethods(file)->xSectorSize(Inner(file));
}

int FileDeviceCharacteristics(sqlite3_file* file) {
  return InnerMethods(file)->xDeviceCharacteristics(Inner(file));
}

// A WAL index in shared memory needs normal locking, which a snapshot in
// memory cannot honour; every connection here runs exclusive.
int FileShmMap(sqlite3_file* file, int region, int size, int extend, void volatile** address) {
  FATAL_ASSERT(!InMemory(file));
  return InnerMethods(file)->xShmMap(Inner(file), region, size, extend, address);
}

int FileShmLock(sqlite3_file* file, int offset, int n, int flags) {
  FATAL_ASSERT(!InMemory(file));
  return InnerMethods(file)->xShmLock(Inner(file), offset, n, flags);
}

void FileShmBarrier(sqlite3_file* file) {
  FATAL_ASSERT(!InMemory(file));
  InnerMethods(file)->xShmBarrier(Inner(file));
}

int FileShmUnmap(sqlite3_file* file, int delete_flag) {
  FATAL_ASSERT(!InMemory(file));
  return InnerMethods(file)->xShmUnmap(Inner(file), delete_flag);
}

int FileFetch(sqlite3_file* file, sqlite3_int64 offset, int amount, void** address) {
  if (!InMemory(file)) return InnerMethods(file)->xFetch(Inner(file), offset, amount, address);
  const PreloadedFile* self = AsPreloaded(file);
  // Past the image SQLite reads the page instead.
  const bool inside = offset >= 0 && offset + amount <= self->image_size;
  *address = inside ? self->image + offset : nullptr;
  return SQLITE_OK;
}

int FileUnfetch(sqlite3_file* file, sqlite3_int64 offset, void* address) {
  if (InMemory(file)) return SQLITE_OK;
  return InnerMethods(file)->xUnfetch(Inner(file), offset, address);
}

const sqlite3_io_methods kFileMethods = {
    3,
    FileClose,
    FileRead,
    FileWrite,
    FileTruncate,
    FileSync,
    FileSize,
    FileLock,
    FileUnlock,
    FileCheckReservedLock,
    FileControl,
    FileSectorSize,
    FileDeviceCharacteristics,
    FileShmMap,
    FileShmLock,
    FileShmBarrier,
    FileShmUnmap,
    FileFetch,
    FileUnfetch,
};

// Reads the whole inner file into a new image.
int LoadImage(sqlite3_file* inner, sqlite3_int64 size, unsigned char** image) {
  *image = nullptr;
  if (size <= 0) return SQLITE_OK;
  auto* buffer = static_cast<unsigned char*>(sqlite3_malloc64(static_cast<sqlite3_uint64>(size)));
  if (buffer == nullptr) return SQLITE_NOMEM;
  for (sqlite3_int64 done = 0; done < size;) {
    const auto chunk = static_cast<int>(std::min<sqlite3_int64>(SQLiteVFS::kChunkSize, size - done));
    const int result = inner->pMethods->xRead(inner, buffer + done, chunk, done);
    if (result != SQLITE_OK) {
      sqlite3_free(buffer);
      return result;
    }
    done += chunk;
  }
  *image = buffer;
  return SQLITE_OK;
}

int VfsOpen(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* out_flags) {
  // SQLite calls xClose only when the methods are set.
  file->pMethods = nullptr;
  auto* inner =
      static_cast<sqlite3_file*>(sqlite3_malloc64(static_cast<sqlite3_uint64>(Default()->szOsFile)));
  if (inner == nullptr) return SQLITE_NOMEM;
  std::memset(inner, 0, static_cast<size_t>(Default()->szOsFile));
  int result = Default()->xOpen(Default(), name, inner, flags, out_flags);
  if (result != SQLITE_OK) {
    CloseInner(inner);
    return result;
  }
  sqlite3_int64 size = 0;
  result = inner->pMethods->xFileSize(inner, &size);
  unsigned char* image = nullptr;
  if (result == SQLITE_OK) result = LoadImage(inner, size, &image);
  if (result != SQLITE_OK) {
    CloseInner(inner);
    return result;
  }
  PreloadedFile* self = AsPreloaded(file);
  self->base.pMethods = &kFileMethods;
  self->inner = inner;
  self->image_size = image ? size : 0;
  self->image = image;
  self->memory_mode = true;
  return SQLITE_OK;
}

// The rest of the file system is the default one's, with its own record.
int VfsDelete(sqlite3_vfs*, const char* name, int sync_dir) {
  return Default()->xDelete(Default(), name, sync_dir);
}

int VfsAccess(sqlite3_vfs*, const char* name, int flags, int* result) {
  return Default()->xAccess(Default(), name, flags, result);
}

int VfsFullPathname(sqlite3_vfs*, const char* name, int size, char* out) {
  return Default()->xFullPathname(Default(), name, size, out);
}

void* VfsDlOpen(sqlite3_vfs*, const char* name) {
  return Default()->xDlOpen(Default(), name);
}

void VfsDlError(sqlite3_vfs*, int size, char* message) {
  Default()->xDlError(Default(), size, message);
}

void (*VfsDlSym(sqlite3_vfs*, void* handle, const char* symbol))(void) {
  return Default()->xDlSym(Default(), handle, symbol);
}

void VfsDlClose(sqlite3_vfs*, void* handle) {
  Default()->xDlClose(Default(), handle);
}

int VfsRandomness(sqlite3_vfs*, int size, char* out) {
  return Default()->xRandomness(Default(), size, out);
}

int VfsSleep(sqlite3_vfs*, int microseconds) {
  return Default()->xSleep(Default(), microseconds);
}

int VfsCurrentTime(sqlite3_vfs*, double* now) {
  return Default()->xCurrentTime(Default(), now);
}

int VfsGetLastError(sqlite3_vfs*, int size, char* message) {
  return Default()->xGetLastError(Default(), size, message);
}

int VfsCurrentTimeInt64(sqlite3_vfs*, sqlite3_int64* now) {
  return Default()->xCurrentTimeInt64(Default(), now);
}

int VfsSetSystemCall(sqlite3_vfs*, const char* name, sqlite3_syscall_ptr call) {
  return Default()->xSetSystemCall(Default(), name, call);
}

sqlite3_syscall_ptr VfsGetSystemCall(sqlite3_vfs*, const char* name) {
  return Default()->xGetSystemCall(Default(), name);
}

const char* VfsNextSystemCall(sqlite3_vfs*, const char* name) {
  return Default()->xNextSystemCall(Default(), name);
}

}  // namespace

int32_t SQLiteVFS::Init() {
  sqlite3_vfs* base = sqlite3_vfs_find(nullptr);
  g_vfs.iVersion = 3;
  g_vfs.szOsFile = static_cast<int>(sizeof(PreloadedFile));
  g_vfs.mxPathname = base->mxPathname;
  g_vfs.zName = kName;
  g_vfs.pAppData = base;
  g_vfs.xOpen = VfsOpen;
  g_vfs.xDelete = VfsDelete;
  g_vfs.xAccess = VfsAccess;
  g_vfs.xFullPathname = VfsFullPathname;
  g_vfs.xDlOpen = VfsDlOpen;
  g_vfs.xDlError = VfsDlError;
  g_vfs.xDlSym = VfsDlSym;
  g_vfs.xDlClose = VfsDlClose;
  g_vfs.xRandomness = VfsRandomness;
  g_vfs.xSleep = VfsSleep;
  g_vfs.xCurrentTime = VfsCurrentTime;
  g_vfs.xGetLastError = VfsGetLastError;
  g_vfs.xCurrentTimeInt64 = VfsCurrentTimeInt64;
  g_vfs.xSetSystemCall = VfsSetSystemCall;
  g_vfs.xGetSystemCall = VfsGetSystemCall;
  g_vfs.xNextSystemCall = VfsNextSystemCall;
  const int result = sqlite3_vfs_register(&g_vfs, 0);
  return result == SQLITE_OK ? 256 : result;
}

}  // namespace zuza
