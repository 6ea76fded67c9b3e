#include "jobs/job_activity_report.h"

#include <mutex>

#include "base/log.h"
#include "base/strfmt.h"
#include "codec/benc_dict.h"
#include "codec/benc_list.h"
#include "jobs/job_activity_info.h"
#include "jobs/job_activity_monitor.h"
#include "jobs/worker_job.h"
#include "platform/clock_cache.h"

namespace zuza {

namespace {

// The watch-only activity: counted and detected, never reported.
constexpr int32_t kDetectStuck = Worker::Job::kDetectStuck;
// Only activities 1 to 11 get a row of a new report.
constexpr int32_t kLastReportedActivity = 11;

bool HasNoRow(int32_t activity) {
  return activity == 0 || activity == kDetectStuck;
}

}  // namespace

JobActivityReport::JobActivityReport() {
  for (int32_t activity = 1; activity <= kLastReportedActivity; ++activity) rows_[activity];
}

void JobActivityReport::SetInfo(int32_t activity, const std::string& text) {
  if (HasNoRow(activity) || text.empty()) return;
  ActivityReportRow& row = rows_[activity];
  if (!row.info.empty()) return;
  // A pending amount added before the first text is dropped with the row.
  row = ActivityReportRow{text, 0};
}

void JobActivityReport::AddRunningJob(Worker::Job* job) {
  if (!LOG_ASSERT(job)) return;
  AddRunning(job->GetActivity(), job->GetDescription());
}

void JobActivityReport::AddLongRunningJob(Worker::Job* job, int64_t start) {
  if (!LOG_ASSERT(job)) return;
  AddLongRunning(job->GetActivity(), job->GetDescription(), start);
}

void JobActivityReport::AddRunning(int32_t activity, const std::string& description) {
  if (HasNoRow(activity) || description.empty()) return;
  SetInfo(activity, description);
}

void JobActivityReport::AddLongRunning(int32_t activity, const std::string& description, int64_t start) {
  if (HasNoRow(activity) || activity == Worker::Job::kRunningScript) return;
  const int64_t seconds = CachedNowSeconds.load(std::memory_order_relaxed) - start;
  rows_[activity].info =
      FormatString("%s, works too long (%d secs)", description.c_str(), static_cast<int32_t>(seconds));
}

void JobActivityReport::AddPending(int32_t activity, uint64_t amount) {
  if (HasNoRow(activity)) return;
  rows_[activity].pending += amount;
}

bool JobActivityReport::IsEmpty() const {
  for (const auto& [activity, row] : rows_)
    if (row.pending != 0 || !row.info.empty()) return false;
  return true;
}

JobActivityReport JobActivityMonitor::BuildReport() {
  std::lock_guard<std::mutex> lock(mutex_);
  JobActivityReport report;
  for (const auto& [activity, note] : latest_notes_)
    if (IsNoteRecent(note.time)) report.SetInfo(activity, note.text);

  // Own and merged running jobs together, in address order.
  std::map<Worker::Job*, MergedJob> running = merged_jobs_;
  for (const auto& [job, start] : running_jobs_)
    running[job] = MergedJob{start, job->GetActivity(), job->GetDescription()};
  for (const auto& [job, entry] : running) {
    if (IsRunningTooLong(entry.start))
      report.AddLongRunning(entry.activity, entry.description, entry.start);
    else
      report.AddRunning(entry.activity, entry.description);
  }

  for (const auto& [activity, count] : pending_by_activity_) report.AddPending(activity, count);
  for (const auto& [activity, items] : activity_items_)
    if (!items.empty()) report.SetInfo(activity, *items.begin());
  latest_notes_.clear();
  return report;
}

BencodedList SerializeJobActivityReport(const JobActivityReport& report) {
  BencodedList list;
  for (const auto& [activity, row] : report.GetRows()) {
    if (!IsKnownJobActivity(activity)) continue;
    BencodedDict* entry = list.AddDict();
    entry->SetText("name", GetJobActivityInfo(activity).title);
    entry->SetText("info", row.info.empty() ? "-" : row.info);
    entry->SetText("q", FormatPendingText(activity, row.pending));
  }
  return list;
}

std::string FormatPendingText(int32_t activity, uint64_t pending) {
  if (pending == 0) return "-";
  const char* format = GetJobPendingFormat(activity);
  return FormatString(format ? format : kJobPendingDefaultFormat, pending);
}

BencodedList SerializeJobActivityMonitor(JobActivityMonitor& monitor) {
  return SerializeJobActivityReport(monitor.BuildReport());
}

std::string DescribeJobPath(const std::string& path) {
  return path;
}

std::string DescribeJobWithOffset(const std::string& path, int64_t offset) {
  if (offset == 0) return path;
  return FormatString(kJobProgressDefaultFormat, path.c_str(), offset);
}

std::string DescribeJobForActivity(int32_t activity, const std::string& path, int64_t value) {
  const char* format = GetJobProgressFormat(activity);
  if (!format) return DescribeJobWithOffset(path, value);
  return FormatString(format, path.c_str(), value);
}

}  // namespace zuza
