#pragma once
// The POSIX implementation of the portable platform operations the shared code
// is written against: path facts, directories, path forms, the environment,
// extended attributes, Unicode normal forms and a few process facts. Any
// thread may call them; none keeps state. Paths beginning with "cloud:" never
// reach the local file system.
//
// Errors, for the whole platform layer (util/posix, util/linux): a function
// that can fail answers false, an empty std::optional or an invalid UniqueFd
// and leaves the cause in errno. No answer that means failure is also a value
// the function can give. Results are owned (std::string, ByteVector, UniqueFd);
// nothing is handed out for the caller to free, the allocator AlignedAlloc
// aside. Nothing logs unless its comment says so.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zuza {

// Memory aligned to `alignment` bytes (a power of two); null when the
// alignment is not one or memory runs out. Released only with AlignedFree.
void* AlignedAlloc(size_t size, size_t alignment);
// Accepts null.
void AlignedFree(void* memory);

// Files and directories.

// Size of whatever is at the path (lstat: a symbolic link is measured as
// itself).
std::optional<uint64_t> GetFileSize(const char* path);

// Target of a symbolic link, however long.
std::optional<std::string> ReadLink(const char* path);

// A modification time in whole seconds; the second word is always 0.
struct FileTimeWords {
  int64_t seconds;
  int64_t reserved;
};
bool GetFileTimeFd(int fd, FileTimeWords* time);

// The largest file the path's file system takes: 4294967295 on FAT, lowered
// to the process's file-size limit when that is smaller. None when no limit
// is known (or the file system cannot be asked).
std::optional<uint64_t> GetMaxFileSize(const char* path);

// errno is cleared, then mkdir with (mode & 0777) less the creation mask
// (descriptor_io.h). An existing entry counts as success when allowed, and
// errno is then 0 again.
bool MakeDirectoryWithMode(const char* path, uint32_t mode, bool existing_allowed);

// Creates every directory before each "/" after a leading one (0777 less the
// creation mask; existing ones count), so a path ends with "/" to create
// itself. A cloud path creates nothing and answers true.
bool CreateDirectoryRecursive(const char* path);

// The working directory, of any length.
std::optional<std::string> GetCurrentDir();

// Paths and environment.

// The real path (links, "." and ".." resolved); a path that cannot be
// resolved, and every cloud path, gets MakeAbsolutePath instead.
std::optional<std::string> GetCanonicalPath(std::string_view path);
// Both made canonical and compared exactly.
bool SamePath(std::string_view a, std::string_view b);
// True for "/..." and for cloud paths.
bool IsAbsolutePath(std::string_view path);
// The absolute form with empty, "." and ".." components resolved as text (no
// links followed); a relative path goes under the working directory (none
// when that cannot be read), a cloud path stays under "cloud:". A trailing
// "/" stays.
std::optional<std::string> MakeAbsolutePath(std::string_view path);
// b alone when a is empty or b absolute, a alone when b is empty, else a, "/"
// unless a ends with one, and b.
std::string JoinPath(std::string_view a, std::string_view b);
// The same, but an absolute b is appended like any other.
std::string JoinPathPlain(std::string_view a, std::string_view b);
// GetCanonicalPath as a plain string, empty when it gives nothing.
std::string GetCanonicalPathString(std::string_view path);
// GetCanonicalPathString of JoinPath(folder, name).
std::string JoinCanonicalPath(std::string_view folder, std::string_view name);
// Empty when unset.
std::string GetEnvString(const char* name);

// Extended attributes of the path itself (a final link is not followed).
// The value's size; it is copied into the buffer when size is not 0.
std::optional<size_t> GetXattr(const std::string& path, const std::string& name, void* buffer, size_t size);
bool SetXattr(const std::string& path, const std::string& name, const void* data, size_t size);
bool RemoveXattr(const std::string& path, const std::string& name);
// The size of the NUL-separated names; they are copied into the buffer when
// size is not 0.
std::optional<size_t> ListXattrs(const std::string& path, char* buffer, size_t size);

// Time and process.

// One sleep; an interrupted sleep is not resumed.
void SleepMs(uint32_t milliseconds);
// Soft open-file limit raised to the hard limit; the new limit. Every
// descriptor the process may hold is then usable: the daemon's own caps
// (pending peer connections, caches) are set from it.
std::optional<uint64_t> RaiseOpenFileLimit();
// The soft open-file limit.
std::optional<uint64_t> GetOpenFileLimit();
// Kilobytes from the resource-usage call.
std::optional<uint64_t> GetPeakResidentSize();
std::optional<uint64_t> GetUnsharedDataSize();

// Names and locale.

std::string GetSystemLanguageCode();
std::string GetSystemCountryCode();

// Unicode.

// NFC when compose is true, NFD otherwise. Text that is not valid UTF-8 is
// returned as it is: a name must never be altered by replacement characters.
std::string NormalizeUnicodeString(std::string_view text, bool compose);

// Called after an update offer was stored; the headless daemon has nothing
// to show.
void UpdateOfferHook();

}  // namespace zuza
