#pragma once

namespace zuza {

// Crash dumps for the life of the process. `main` calls InstallCrashHandler
// with GetCrashHandlerHolder right after tuning the allocator; dumps go to
// kDefaultCrashDumpDirectory until start-up, once the storage folder exists,
// moves them there with SetCrashDumpDirectory. Both run on the main thread
// before other threads exist. CrashDumpFilter runs at crash time and adds the
// core's last-callback text to the dump.

class ExceptionHandler;

// The process-wide slot of the crash handler; the handler is never freed.
struct CrashHandlerHolder {
  ExceptionHandler* handler = nullptr;
};

// Shared by every user, so it is checked before dumps go there.
inline constexpr char kDefaultCrashDumpDirectory[] = "/tmp/quorvik_dumps";

// The holder, created empty on the first call.
CrashHandlerHolder* GetCrashHandlerHolder();

// When the slot is empty: installs a handler dumping into
// kDefaultCrashDumpDirectory when SecureDumpDirectory takes it (nowhere
// otherwise, which that logs), with CrashDumpFilter and the holder as its
// context.
void InstallCrashHandler(CrashHandlerHolder* holder);

// When the slot holds a handler: later dumps go to directory.
void SetCrashDumpDirectory(CrashHandlerHolder* holder, const char* directory);

// Registers the last-callback text (without its zero) as memory of the
// holder's handler, so the dump contains it; always true (write the dump).
bool CrashDumpFilter(void* context);

// The core's formatter of "Last used callback is '%s' 0x%x" into a static
// 256-byte buffer (empty without a manager). Called at crash time. Until one
// is set the last-callback text is empty.
using LastCallbackFormatter = const char* (*)();
void SetLastCallbackFormatter(LastCallbackFormatter formatter);

// A directory other users may have made first, and dumps hold the process's
// memory: true only when it is a real directory (checked with lstat, not a
// link) owned by this user with mode 0700. A missing one is created so (its
// parent must exist). Anything else is left as it is, refused and logged in
// one line. A trailing "/" is allowed.
bool SecureDumpDirectory(const char* path);

}  // namespace zuza
