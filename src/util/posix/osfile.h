#pragma once
// The lowest file primitives: the creation mask, opening, complete reads and
// writes, closing, the size of a path, link targets and one directory. The
// platform layer and the file-system layer both build on them, so they sit
// here, below both.
//
// Paths are UTF-8 byte strings handed to the system unchanged. Failures are
// results (false, -1, an error number) with the cause left in errno; only
// OpenFileForMode logs. Every descriptor is opened close-on-exec: children
// must not inherit databases, sockets or the pid lock. Any thread may call
// these; the creation mask is written once at start-up before other threads
// exist.

#include <cstdint>
#include <string>

// The process umask's group and other bits, read now. Start-up calls it once,
// before anything is created; the process umask itself is left as it was.
void InitFileCreationMask();
// What InitFileCreationMask read (0 before it ran). Modes of new files and
// directories are passed with these bits cleared; the kernel then applies
// the full umask as usual.
uint32_t GetFileCreationMask();

// Opens with O_NOATIME, and again without it when that is refused with EPERM
// (the caller does not own the file). Descriptor or -1.
int OpenWithNoAtime(const char* path, int flags, uint32_t mode);

// Open modes of OpenFileDescriptor and OpenFileForMode:
//   0 read; 1 read-write, created when missing; 2 read-write of a new empty
//   file (the path is unlinked first, so other holders keep the old file);
//   3 read; 4 append, created when missing; 5 read-write of an existing file;
//   6 read-write of a file that must not exist yet.
// A mode outside 0..6 is a programming error: reported, nothing opened, -1.
//
// Created files get 0666 (0777 when executable) less the creation mask;
// direct adds O_DIRECT. `reserved` is not used.
int OpenFileDescriptor(const char* path, int mode, bool direct, int extra_flags, int reserved,
                       bool executable);
// The same mode table with permissions 0600 for files only the daemon reads
// (state and settings files). Logs the failure.
int OpenFileForMode(const char* path, int mode);

// A descriptor slot holds a descriptor or -1 for none. The descriptor is
// closed and the slot becomes -1; close errors are not reported.
void CloseFileDescriptor(int64_t* slot);

// The absolute position of a transfer; without one the transfer uses and
// advances the descriptor's own position. The record itself is not changed.
struct FileOffset {
  uint64_t offset;
};

// Reads until count bytes came, the file ended (true, *done tells how much)
// or, with partial, after the first call that read something. EINTR is
// retried; any other failure gives false with errno set.
bool ReadFileDescriptor(int fd, void* buffer, uint32_t count, uint32_t* done, const FileOffset* offset,
                        bool partial);
// Writes until count bytes went out or, with partial, after the first call
// that wrote something. EINTR and writes of 0 bytes are retried; a count of
// 0 completes at once.
bool WriteFileDescriptor(int fd, const void* data, uint32_t count, uint32_t* done, const FileOffset* offset,
                         bool partial);

// Size of whatever is at the path (lstat: a symbolic link is measured as
// itself), or -1.
int64_t GetFileSize(const char* path);

// Target of a symbolic link, however long; empty on failure with the errno
// in *error when asked for.
std::string ReadLink(const char* path, int* error = nullptr);

// errno is cleared, then mkdir with (mode & 0777) less the creation mask.
// 0, or -1 with errno; an existing entry counts as success when allowed.
int MakeDirectoryWithMode(const char* path, uint32_t mode, bool existing_allowed);
