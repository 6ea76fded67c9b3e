#pragma once

namespace zuza {

// Copying a file and moving one over another. Failures are false with errno
// as the system left it; the messages below are logged where a step fails.
// Neither takes a lock; any thread may call them, but two moves onto one
// target at the same time are the callers' to prevent.

// Copies the bytes of a regular file (a link is followed) to the target,
// which is removed first and created with the source's permission bits, then
// each of the source's named streams (extended attributes) onto the target; a
// stream that cannot be copied is left out. Any other source (errno EISDIR
// for a directory) leaves the target alone. A failed copy may leave a partial
// target. Times are not copied.
bool CopyFile(const char* source, const char* target);

// Moves a regular file over the target, which holds either its old or the
// complete new contents at every moment. The same path for both is a
// programming error (reported; true, nothing done). Across file systems the
// source is copied (named streams included) to a temporary name beside the
// target, flushed, renamed over it, and only then removed; the result is then
// whether that removal succeeded. Onto a directory the move fails and removes nothing.
bool MoveFileReplacing(const char* source, const char* target);

}  // namespace zuza
