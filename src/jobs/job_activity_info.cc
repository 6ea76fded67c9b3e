#include "jobs/job_activity_info.h"

#include "base/log.h"

namespace zuza {

namespace {

// clang-format off
constexpr JobActivityInfo kJobActivities[kJobActivityCount] = {
    {"rescanning",      "Scanning files"},
    {"deduplication",   "Copying local file blocks"},
    {"merging_tree",    "Merging folder tree"},
    {"rechecking_file", "Checking file blocks"},
    {"running_script",  "Running script"},
    {"hashing",         "Hashing file"},
    {"read_from_disk",  "Reading file from disk"},
    {"write_to_disk",   "Writing file to disk"},
    {"transferring",    "Transferring"},
    {"resource_usage",  "Resource usage"},
    {"file_attributes", "Processing file attributes"},
    {"detect_stuck",    "Torrent works too long"},
};
// clang-format on

constexpr JobActivityInfo kUnknownActivity = {"", ""};

constexpr int32_t kRunningScript = 5;
constexpr int32_t kTransferring = 9;

}  // namespace

bool IsKnownJobActivity(int32_t id) {
  return id >= 1 && id <= kJobActivityCount;
}

const JobActivityInfo& GetJobActivityInfo(int32_t id) {
  if (!LOG_ASSERT(IsKnownJobActivity(id))) return kUnknownActivity;
  return kJobActivities[id - 1];
}

const JobActivityInfo* GetJobActivityTable() {
  return kJobActivities;
}

const char* GetJobProgressFormat(int32_t id) {
  return id == kRunningScript ? "%s duration: %Ld" : nullptr;
}

const char* GetJobPendingFormat(int32_t id) {
  return id == kTransferring ? "in queue: %Z" : nullptr;
}

}  // namespace zuza
