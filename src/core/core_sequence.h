#pragma once
// The check of the core's thread rule. The core's objects (the manager, the
// folders and transfers with their state, the files controllers, the core
// listener list, the history, ...) may be used only by a thread that holds the
// core lock: the core message thread, which holds it for the whole of each
// pass, or another thread inside a CoreLock. A member of such an object opens
// with ZUZA_DCHECK_CORE_LOCKED(); in the builds that check (build_checks.h) a
// call from a thread without the lock reports the function and its file:line
// on standard error and in the log, then aborts through FatalAssert, so the
// broken rule fails where it is broken rather than as a rare race. Release
// builds compile the check to nothing.
//
// The check also tells the compiler's thread-safety analysis (core_lock.h)
// that the lock is held from there on, for the members it cannot follow to a
// holder: a task posted to the core thread, a callback of a core object. The
// builds that do not check tell it the same, so the analysis is alike in all.
//
// The check reads one thread-local value: cheap, but it still belongs at the
// entry of a member, not inside a loop or on a per-packet path.

#include "build_checks.h"
#include "core/core_lock.h"

namespace zuza {

// Reports that function (at file:line) ran without the core lock and aborts.
[[noreturn]] void ReportCoreLockNotHeld(const char* function, const char* file, int line);

// The check itself: passes when the calling thread holds the core lock.
void CheckCoreLocked(const char* function, const char* file, int line) ZUZA_ASSERT_CAPABILITY(g_core_lock);

// What the builds that do not check leave of it: the analysis's knowledge.
inline void AssumeCoreLocked() ZUZA_ASSERT_CAPABILITY(g_core_lock) {}

}  // namespace zuza

#if ZUZA_DCHECK_IS_ON
#define ZUZA_DCHECK_CORE_LOCKED() ::zuza::CheckCoreLocked(__PRETTY_FUNCTION__, __FILE__, __LINE__)
#else
#define ZUZA_DCHECK_CORE_LOCKED() ::zuza::AssumeCoreLocked()
#endif
