#pragma once
// Whole files in one call: the one reader of whole files, with a size cap the
// caller gives, and the writers that replace a file. Errors follow
// util_posix.h. Any thread may call these.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>

#include "base/bytevector.h"

namespace zuza {

// For readers that take a file of any size.
constexpr uint64_t kNoSizeCap = std::numeric_limits<uint64_t>::max();

// The whole of a newly opened file, read to its end: also files whose size the
// system does not know beforehand (those under /proc). More than max_size
// bytes are refused with ENOMEM, before they are read when the size is known;
// so is a file that does not fit in memory. A failed read gives nothing,
// never part of the file.
std::optional<ByteVector> ReadWholeDescriptor(int fd, uint64_t max_size);
// The same for the file at the path, opened for reading.
std::optional<ByteVector> ReadWholeFile(const char* path, uint64_t max_size);

// Replaces the file (removed first) with the bytes: mode 0600 less the
// creation mask. Logs a failed open.
bool WriteWholeFile(const char* path, const void* data, size_t length);
// The same with mode 0666 less the creation mask, for files other programs
// read.
bool WriteWholeFileShared(const char* path, const void* data, size_t length);

}  // namespace zuza
