#pragma once
// The file guard of state files: a bencoded dictionary is stored with an
// extra first key, ".fileguard", whose value is the SHA-1 of the dictionary's
// bytes as 40 upper-case hexadecimal digits:
//
//   "d10:.fileguard40:" + digits of SHA-1(data) + data without its first "d"
//
// so the stored file is 56 bytes longer and still one bencoded dictionary.
// Reading verifies and removes the guard; the spelling "file_guard" is read as
// well but never written. Data that does not begin with "d" is stored as it
// is. The functions keep no state; any thread may call them.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

// A whole file in malloc'd memory, one zero byte after its end.
struct FileBufferFree {
  void operator()(uint8_t* bytes) const { free(bytes); }
};
using FileBuffer = std::unique_ptr<uint8_t[], FileBufferFree>;

// The error ReadGuardedFile reports for a guard that does not match.
constexpr int kGuardMismatch = 2;

// The whole file; *length receives its size. A non-zero limit refuses larger
// files with errno ENOMEM. Null and length 0 when it cannot be opened, sized,
// allocated or read whole.
FileBuffer ReadFileToBuffer(const char* path, size_t* length, uint64_t limit);

// Replaces the file (the old one is unlinked, a new one created 0600 less the
// creation mask) with the data, guarded when it begins with "d", and flushes
// it to disk. True when everything was written and flushed.
bool WriteGuardedFile(const char* path, const void* data, size_t length);

// Reads the file and, when it carries a guard, verifies and strips it. Null
// when it cannot be read (*error 0) or the guard fails (*error
// kGuardMismatch); a file without a guard comes back as it is.
FileBuffer ReadGuardedFile(const char* path, size_t* length, int* error, uint64_t limit);
