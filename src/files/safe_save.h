#pragma once
// Safe saving of state files. A new version goes to "<path>.new" (guarded,
// see file_guard.h), is read back, verified and offered to the caller's
// parser, and only then the current file becomes "<path>.old" and the new one
// takes its place. At every moment the path holds the old or the complete new
// version, or (after a crash between the two moves) nothing, in which case
// the complete ".new" file is what loading finds first.
//
// State files are read whole, up to kStateFileSizeCap: a larger one is
// refused unread, as damaged. The functions keep no state. Two saves of one
// path at the same time are not coordinated: callers save under their own
// locks.

#include <cstddef>
#include <cstdint>

namespace zuza {

// Checks and consumes loaded bytes (typically parsing them into an object
// given as context); false rejects them.
using FileDataParser = bool (*)(const uint8_t* data, size_t length, void* context);

// Results of loading.
constexpr int kLoadOk = 0;          // read, guard matched, parser accepted
constexpr int kLoadMissing = 2;     // no regular file at the path
constexpr int kLoadDamaged = 4;     // read, but the parser rejected it
constexpr int kLoadUnreadable = 5;  // could not be read, or its guard failed

// The largest state file that is read.
constexpr uint64_t kStateFileSizeCap = uint64_t{64} << 20;

// One file, no ".new" fall-back.
int LoadGuardedFile(const char* path, FileDataParser parser, void* context);

// A ".new" file that reads, verifies and parses wins (and stays where it is);
// otherwise the path itself is loaded as LoadGuardedFile does, and when it is
// not usable, the ".old" copy. The path's own file, when something is there
// that is not a regular file or does not read or verify (or, when it was
// tried, parse), is renamed "<path>.damaged" whichever copy is used, so that
// no later save turns it into the ".old" copy over the last good one. Using a
// copy and keeping a damaged file aside are logged. The code is kLoadOk when
// any copy loaded, else that of the path's own file.
int LoadFileWithFallback(const char* path, FileDataParser parser, void* context);

// Writes, verifies and moves into place as described above; the directory
// is flushed after the final move. False leaves the current file untouched
// (a rejected ".new" file stays on disk until the next save), or reports a
// final move or flush that failed.
bool SaveFileWithBackup(const char* path, const void* data, size_t length, FileDataParser parser,
                        void* context);

}  // namespace zuza
