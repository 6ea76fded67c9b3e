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

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "base/bytevector.h"

namespace zuza {

// errno after ReadGuardedFile found a guard that does not match.
constexpr int kGuardMismatch = EBADMSG;

// Replaces the file (the old one is unlinked, a new one created 0600 less the
// creation mask) with the data, guarded when it begins with "d", and flushes
// it to disk. True when everything was written and flushed. Logs a failed
// open.
bool WriteGuardedFile(const char* path, const void* data, size_t length);

// Reads the file whole (ReadWholeFile, platform/whole_file.h, with the cap)
// and, when it carries a guard, verifies and strips it; a file without a
// guard comes back as it is. None when it cannot be read, or with errno
// kGuardMismatch when the guard fails.
std::optional<ByteVector> ReadGuardedFile(const char* path, uint64_t max_size);

}  // namespace zuza
