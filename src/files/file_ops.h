#pragma once
// The file-system layer's operations on paths and open descriptors, one small
// function per system operation, so that handles, file information and the
// file guard all get the same flags and results: positions, status, times,
// creating, removing, renaming and listing entries. Opening, complete reads
// and writes and the creation mask live below, in platform/descriptor_io.h,
// and are used from there.
//
// Errors, for the whole file-system layer (fs/util): a function that can fail
// answers false or an empty std::optional and leaves the cause in errno; a
// question about a path (IsRegularFile and the like) answers false when it
// cannot be asked. No answer that means failure is also a value the function
// can give. Results are owned values; nothing is handed out for the caller to
// free. Nothing here logs; the functions that do (file_copy.h, file_guard.h)
// say so. Paths are UTF-8 byte strings handed to the system unchanged. Every
// status read is an lstat: a symbolic link is reported as itself. Any thread
// may call these.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/descriptor_io.h"

struct stat;

namespace zuza {

// Positions and sizes of an open descriptor (its size: GetDescriptorSize).

// lseek by the distance from origin (SEEK_SET, SEEK_CUR, SEEK_END); the new
// position.
std::optional<uint64_t> SetFilePointer(int fd, int64_t distance, int origin);
// lseek to the absolute offset.
bool SeekFileDescriptor(int fd, uint64_t offset);
std::optional<uint64_t> GetFilePosition(int fd);
// Truncates (or extends) the file at the current position.
bool SetEndOfFile(int fd);
// ftruncate.
bool TruncateFileDescriptor(int fd, uint64_t length);

// Status of a path.

// lstat into *st.
bool GetFileStatus(const char* path, struct stat* st);
// Size of directory/name when that is a regular file; none (errno EINVAL)
// for anything else there.
std::optional<uint64_t> GetFileSizeIn(const char* directory, const char* name);
// Modification and status-change times in whole seconds.
std::optional<int64_t> GetFileMTime(const char* path);
std::optional<int64_t> GetFileCTime(const char* path);
bool IsRegularFile(const char* path);
bool IsSymlinkPath(const char* path);
// True only when lstat says nothing is there (ENOENT or ENOTDIR); any other
// failure, such as a refused search, is not "missing".
bool IsPathMissing(const char* path);
// Every cloud path answers true without being looked at.
bool DirectoryExists(const char* path);
// Device numbers of the two entries differ; false when either cannot be read.
bool IsOnOtherDevice(const char* a, const char* b);
// Whether the directory holds no name that does not begin with "." (hidden
// entries do not count); none when it cannot be opened or read.
std::optional<bool> IsDirectoryEmpty(const char* path);
// access() with R_OK, W_OK, X_OK or F_OK.
bool CanAccess(const char* path, int mode);
// Bytes available to unprivileged users on the path's volume.
std::optional<int64_t> GetFreeDiskSpace(const char* path);
// The same for the volume that holds the path or would hold it: the nearest
// existing ancestor is measured (for a relative path with none, the working
// directory). Cloud paths answer INT64_MAX.
std::optional<int64_t> GetFreeDiskSpaceNear(const char* path);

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
// past entries that cannot be removed; false when the top cannot be walked or
// anything other than an already-missing entry was left.
bool RemoveDirectoryTree(const char* path);
// unlink; never removes a directory.
bool DeleteFile(const char* path);
// Renames without ever replacing an existing target, a dangling link
// included: errno EEXIST when something is at the target. The check is
// atomic where the file system supports it.
bool RenameNoReplace(const char* source, const char* target);
// fsync of the directory that holds the path (the working directory for a
// bare name), so that a rename into it survives a crash.
bool SyncContainingDirectory(const char* path);

// Listing.

// Appends the directory's names in the order it yields them: never "." and
// "..", hidden names only when asked for, and never a name that is not valid
// UTF-8. False when it cannot be opened or read (names read before a read
// failure stay appended).
bool ListDirectory(std::vector<std::string>* names, const char* path, bool include_hidden);

// The calling thread's errno.
int GetLastErrorCode();

}  // namespace zuza
