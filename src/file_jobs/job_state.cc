#include "file_jobs/job_state.h"

namespace zuza {

const char* JobStateName(int32_t state) {
  switch (state) {
    case static_cast<int32_t>(JobState::kSkip):
      return "SKIP";
    case static_cast<int32_t>(JobState::kPerform):
      return "PERFORM";
    case static_cast<int32_t>(JobState::kPerformDisk):
      return "PERFORM_DISK";
    case static_cast<int32_t>(JobState::kComplete):
      return "COMPLETE";
  }
  return "UNKNOWN";
}

}  // namespace zuza
