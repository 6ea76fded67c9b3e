#pragma once
// The activity kinds a background job may declare (1 to 12; 0 is none), with
// the short name and the title the stuck-job monitor and the job descriptions
// print, and the two format maps of the job descriptions. Constant data: any
// thread may read it without a lock.

#include <cstdint>

namespace zuza {

struct JobActivityInfo {
  const char* name;
  const char* title;
};

inline constexpr int32_t kJobActivityCount = 12;

bool IsKnownJobActivity(int32_t id);
// Callers pass known ids; any other is reported and gets empty texts.
const JobActivityInfo& GetJobActivityInfo(int32_t id);
// Ids 1 to 12 in ascending order: element i is id i + 1.
const JobActivityInfo* GetJobActivityTable();

// How the progress number of a job is written ("%s" the text, "%Ld" the
// number): the activity's own format, or null when it has none and the
// default applies.
const char* GetJobProgressFormat(int32_t id);
inline constexpr char kJobProgressDefaultFormat[] = "%s offset: %Ld";

// How the pending amount of a job is written, likewise.
const char* GetJobPendingFormat(int32_t id);
inline constexpr char kJobPendingDefaultFormat[] = "pending: %Ld";

}  // namespace zuza
