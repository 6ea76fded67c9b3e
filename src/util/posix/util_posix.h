#pragma once
// The POSIX implementation of the portable platform operations the shared code
// is written against: whole files, complete descriptor transfers, directories,
// path forms, the environment, extended attributes, Unicode normal forms and a
// few process facts. Any thread may call them; none keeps state.
//
// Results follow one of three conventions, named per function: a bool; an
// error number (0 for success, otherwise errno); or a malloc'd C string the
// caller frees (null on failure). Paths beginning with "cloud:" never reach the
// local file system.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

// Memory aligned to `alignment` bytes (a power of two); null when the
// alignment is not one or memory runs out. Released only with AlignedFree.
void* AlignedAlloc(size_t size, size_t alignment);
// Accepts null.
void AlignedFree(void* memory);

// Files and descriptors.

// Replaces the file (removed first) with the bytes: mode 0600 less the umask.
bool WriteWholeFile(const char* path, const void* data, size_t length);
// The same with mode 0666 less the umask, for files other programs read.
bool WriteWholeFileShared(const char* path, const void* data, size_t length);
// 0 when exactly length bytes were read, 2 when the file ended first, else errno.
int ReadFdChecked(int fd, void* buffer, uint32_t length);
// 0 when every byte was written, else errno.
int WriteFdAll(int fd, const void* data, uint32_t length);
// *size is always stored (-1 when the path cannot be read); false then.
bool GetFileSizeOf(const char* path, int64_t* size);

// A modification time in whole seconds; the second word is always 0.
struct FileTimeWords {
  int64_t seconds;
  int64_t reserved;
};
bool GetFileTimeFd(int fd, FileTimeWords* time);

// The largest file the path's file system takes: 4294967295 on FAT, -2 (no
// limit known) elsewhere or when it cannot be asked, lowered to the process's
// file-size limit when that is smaller.
int64_t GetMaxFileSize(const char* path);

// Creates every directory before each "/" after a leading one (0777 less the
// umask; existing ones count), so a path ends with "/" to create itself.
// A cloud path creates nothing and answers true.
bool CreateDirectoryRecursive(const char* path);

// malloc'd working directory of any length; null on failure.
char* GetCurrentDir();

// Writes the executable's path into buffer (NUL-terminated) and returns the
// length of the link's target. The module must be null (otherwise ENOSYS
// and 0). A target that fills the buffer sets ENOBUFS and is cut to size - 1
// characters. A size outside 0..249999 is fatal.
size_t GetExecutablePathInto(const void* module, char* buffer, int size);

// Paths and environment.

// malloc'd real path (links, "." and ".." resolved); a path that cannot be
// resolved, and every cloud path, gets MakeAbsolutePath instead. Null is
// taken as "".
char* GetCanonicalPath(const char* path);
// Both made canonical and compared exactly.
bool SamePath(const char* a, const char* b);
// True for "/..." and for cloud paths.
bool IsAbsolutePath(const char* path);
// malloc'd absolute form with empty, "." and ".." components resolved as
// text (no links followed); a relative path goes under the working directory,
// a cloud path stays under "cloud:". A trailing "/" stays. Null for null or
// when the working directory cannot be read.
char* MakeAbsolutePath(const char* path);
// malloc'd join: b alone when a is empty or b absolute, a alone when b is
// empty, else a, "/" unless a ends with one, and b.
char* JoinPath(const char* a, const char* b);
// The same, but an absolute b is appended like any other.
char* JoinPathPlain(const char* a, const char* b);
// Empty when unset.
std::string GetEnvString(const char* name);
// Null gives "".
std::string StringFromCString(const char* text);
// malloc'd part after the last "/" (all of it without one).
char* BaseNameDup(const char* path);

// Extended attributes of the path itself (a final link is not followed);
// results are the C library's.
ssize_t GetXattr(const std::string& path, const std::string& name, void* buffer, size_t size);
int SetXattr(const std::string& path, const std::string& name, const void* data, size_t size);
int RemoveXattr(const std::string& path, const std::string& name);
// The NUL-separated names.
ssize_t ListXattrs(const std::string& path, char* buffer, size_t size);

// Time and process.

// One sleep; an interrupted sleep is not resumed.
void SleepMs(uint32_t milliseconds);
// Soft open-file limit raised to min(hard limit, 8192); the new limit or -1.
int64_t RaiseOpenFileLimit();
// Kilobytes from the resource-usage call; 0 on failure.
int64_t GetPeakResidentSize();
int64_t GetUnsharedDataSize();

// Names and locale.

std::string GetSystemLanguageCode();
std::string GetSystemCountryCode();
// Logs the failure and answers "unknown".
std::string GetHostNameOrUnknown();

// Unicode.

// NFC when compose is true, NFD otherwise. Text that is not valid UTF-8 is
// returned as it is: a name must never be altered by replacement characters.
std::string NormalizeUnicodeString(const std::string& text, bool compose);
std::string NormalizeUnicodeString(const char* text, bool compose);

// Called after an update offer was stored; the headless daemon has nothing
// to show.
void UpdateOfferHook();
