#pragma once
// Descriptors at the bottom of both file layers: the creation mask, the open
// modes, opening into a UniqueFd, complete reads and writes, and the size of
// an open file. The platform layer and the file-system layer both build on
// them, so they sit here, below both.
//
// Paths are UTF-8 byte strings handed to the system unchanged. Errors follow
// util_posix.h: false, an empty std::optional or an invalid UniqueFd, the
// cause in errno; only OpenFileForMode logs. Every descriptor is opened
// close-on-exec: children must not inherit databases, sockets or the pid
// lock. Any thread may call these; the creation mask is written once at
// start-up before other threads exist.

#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/unique_fd.h"

namespace zuza {

// The process umask's group and other bits, read now. Start-up calls it once,
// before anything is created; the process umask itself is left as it was.
void InitFileCreationMask();
// What InitFileCreationMask read (0 before it ran). Modes of new files and
// directories are passed with these bits cleared; the kernel then applies
// the full umask as usual.
uint32_t GetFileCreationMask();

// How OpenFileDescriptor and OpenFileForMode open a path.
enum class OpenMode {
  kRead,               // read only
  kReadWrite,          // read-write, created when missing
  kNewFile,            // read-write of a new empty file: the path is unlinked
                       // first, so other holders keep the old file
  kAppend,             // appending, created when missing
  kReadWriteExisting,  // read-write of a file that must exist
  kCreateExclusive,    // read-write of a file that must not exist yet
};

// Opens with O_NOATIME, and again without it when that is refused with EPERM
// (the caller does not own the file).
UniqueFd OpenWithNoAtime(const char* path, int flags, uint32_t mode);

// Created files get 0666 (0777 when executable) less the creation mask;
// direct adds O_DIRECT. A value that is no OpenMode is a programming error:
// reported, nothing opened.
UniqueFd OpenFileDescriptor(const char* path, OpenMode mode, bool direct, int extra_flags, bool executable);
// The same modes with permissions 0600 for files only the daemon reads
// (state and settings files). A link in the path's place is not followed,
// and anything but a regular file of the running user fails with EPERM.
// Logs the failure.
UniqueFd OpenFileForMode(const char* path, OpenMode mode);

// The absolute position of a transfer; without one the transfer uses and
// advances the descriptor's own position. The record itself is not changed.
struct FileOffset {
  uint64_t offset;
};

// Reads until count bytes came, the file ended or, with partial, after the
// first call that read something; the number of bytes read. EINTR is
// retried.
std::optional<size_t> ReadFileDescriptor(int fd, void* buffer, size_t count, const FileOffset* offset,
                                         bool partial);
// Writes all count bytes (0 completes at once). EINTR and writes of 0 bytes
// are retried.
bool WriteFileDescriptor(int fd, const void* data, size_t count, const FileOffset* offset);

// The size fstat gives: any value a file can have, 4 GiB - 1 included.
std::optional<uint64_t> GetDescriptorSize(int fd);

}  // namespace zuza
