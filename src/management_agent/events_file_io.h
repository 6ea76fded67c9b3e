#pragma once
// The file access of the agent's events cache and its index: a file is
// replaced by a temporary file beside it, written whole, flushed and renamed
// over it (the directory flushed after), so a crash leaves the old file or
// the new one, never a part; and it is read whole. Failures leave errno set.
// Any thread; the cache's disk jobs call these.

#include <string>

#include "base/bytevector.h"

namespace zuza {

enum class EventsFileWrite { kWritten, kOpenFailed, kWriteFailed };
enum class EventsFileRead { kRead, kOpenFailed, kReadFailed };

// Mode 0666 less the creation mask.
EventsFileWrite ReplaceEventsFile(const std::string& path, const ByteVector& bytes);
// The whole file; bytes stay empty unless kRead.
EventsFileRead ReadEventsFile(const std::string& path, ByteVector& bytes);

}  // namespace zuza
