#include "core/core_sequence.h"

#include <cstdio>

#include "base/log.h"
#include "core/core_lock.h"

namespace zuza {

void ReportCoreLockNotHeld(const char* function, const char* file, int line) {
  // Written to standard error as well as the log: the log may not be open
  // (a test, early start-up), and the abort must say why.
  LogLine("core lock not held: %s called at %s:%d on a thread without the core lock", function, file, line);
  fprintf(stderr, "core lock not held: %s called at %s:%d on a thread without the core lock\n", function, file,
          line);
  fflush(stderr);
  FatalAssert(file, line);
}

void CheckCoreLocked(const char* function, const char* file, int line) {
  if (!IsCoreLockedByCurrentThread()) ReportCoreLockNotHeld(function, file, line);
}

}  // namespace zuza
