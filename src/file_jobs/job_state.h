#pragma once
// JobState: what an entry job's setup step (and each phase of a multi-phase
// job) answers, telling the controller's queue what happens next.

#include <cstdint>

namespace zuza {

enum class JobState : int32_t {
  kSkip = 0,         // nothing to do: destroyed at once, no completion
  kPerform = 1,      // Perform on a worker-pool thread, then Complete
  kPerformDisk = 2,  // Perform on a disk-I/O worker, then Complete
  kComplete = 3,     // Complete at once on the core thread
};

// "SKIP", "PERFORM", "PERFORM_DISK", "COMPLETE"; "UNKNOWN" for any other
// value, which a job may have produced by mistake.
const char* JobStateName(int32_t state);

}  // namespace zuza
