#pragma once
// The file-system layer's primitives on open descriptors and paths, one small
// function per system operation, so that handles, file information and the
// file guard all get the same flags and results. The primitives the platform
// layer needs as well (opening, complete reads and writes, closing, the
// creation mask, link targets, the size of a path, making a directory) live
// below it in util/posix/osfile.h and are used from there.
//
// Paths are UTF-8 byte strings handed to the system unchanged. Failures are
// results (false, -1, an error number, or the special values named below)
// with the cause left in errno; nothing here logs. Every status read is an
// lstat: a symbolic link is reported as itself. Any thread may call these.

#include <cstdint>
#include <string>
#include <vector>

#include "util/posix/osfile.h"

struct stat;

// The failure value of SetFilePointer and GetDescriptorSize. It is also a
// valid position or size (4 GiB less one byte); callers take it as failure.
constexpr uint64_t kFailedPositionOrSize = 0xFFFFFFFF;

// Positions and sizes of an open descriptor.

// lseek by the sign-extended distance from origin (SEEK_SET, SEEK_CUR,
// SEEK_END); the new position, or kFailedPositionOrSize. `distance_high` is
// not used.
uint64_t SetFilePointer(int fd, int32_t distance, int32_t* distance_high, int origin);
// lseek to the absolute offset: 0, or errno.
int SeekFileDescriptor(int fd, uint64_t offset);
// The current position, or -1.
int64_t GetFilePosition(int fd);
// Truncates (or extends) the file at the current position.
bool SetEndOfFile(int fd);
// ftruncate: 0, or errno.
int TruncateFileDescriptor(int fd, uint64_t length);
// fstat size, or kFailedPositionOrSize.
uint64_t GetDescriptorSize(int fd);

// Status of a path.

// lstat into *st: 0, or -1.
int GetFileStatus(const char* path, struct stat* st);
// Size of directory/name when that is a regular file, else -1.
int64_t GetFileSizeIn(const char* directory, const char* name);
// Modification and status-change times in whole seconds; 0 when lstat fails.
int64_t GetFileMTime(const char* path);
int64_t GetFileCTime(const char* path);
bool IsRegularFile(const char* path);
bool IsSymlinkPath(const char* path);
// True only when lstat says nothing is there (ENOENT or ENOTDIR); any other
// failure, such as a refused search, is not "missing".
bool IsPathMissing(const char* path);
// Every cloud path answers true without being looked at.
bool DirectoryExists(const char* path);
// Device numbers of the two entries differ; false when either cannot be read.
bool IsOnOtherDevice(const char* a, const char* b);
// True when the directory holds no name that does not begin with "." (hidden
// entries do not count). False when it cannot be opened or read, with errno
// in *error when asked for; *error is 0 after a complete listing.
bool IsDirectoryEmpty(const char* path, int* error = nullptr);
// access() with R_OK, W_OK, X_OK or F_OK.
bool CanAccess(const char* path, int mode);
// Bytes available to unprivileged users on the path's volume, or -1.
int64_t GetFreeDiskSpace(const char* path);
// The same for the volume that holds the path or would hold it: the nearest
// existing ancestor is measured (for a relative path with none, the working
// directory). Cloud paths answer INT64_MAX.
int64_t GetFreeDiskSpaceNear(const char* path);

// Times: access and modification both set to `time` whole seconds.

// Follows a final symbolic link.
bool SetFileTimes(const char* path, int64_t time);
// The link itself.
bool SetLinkTimes(const char* path, int64_t time);
// `creation_time` is not kept on this platform.
bool SetDescriptorTimes(int fd, int64_t creation_time, int64_t time);

// Creating and removing.

// errno is cleared first, so it is 0 after success. Mode 0777 less the
// creation mask.
bool MakeDirectory(const char* path);
// rmdir: the directory must be empty.
bool RemoveDirectory(const char* path);
// Removes the tree depth first without following links. The walk continues
// past entries that cannot be removed; the result is false when the top
// cannot be walked or anything other than an already-missing entry was left.
bool RemoveDirectoryTree(const char* path);
// unlink; never removes a directory.
bool DeleteFile(const char* path);
// unlink: 0, or -1.
int UnlinkPath(const char* path);
// Renames without ever replacing an existing target, a dangling link
// included: 0, 17 (EEXIST) when something is at the target, or -1 with errno.
// The check is atomic where the file system supports it.
int RenameNoReplace(const char* source, const char* target);
// RenameNoReplace gave 0.
bool MoveFile(const char* source, const char* target);
// fsync of the directory that holds the path (the working directory for a
// bare name), so that a rename into it survives a crash.
bool SyncContainingDirectory(const char* path);

// Listing.

// Appends the directory's names in the order it yields them: never "." and
// "..", hidden names only when asked for, and never a name that is not valid
// UTF-8. 0, or the errno of opening or reading (names read before a read
// failure stay appended).
int ListDirectory(std::vector<std::string>* names, const char* path, bool include_hidden);

// The calling thread's errno.
int GetLastErrorCode();
// CloseFileDescriptor of a plain descriptor, leaving errno as it was: for
// closing after a failure whose cause the caller reports.
void CloseDescriptorKeepingErrno(int fd);
