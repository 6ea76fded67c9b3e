#pragma once
// JobActivityMonitor: watches what background jobs are doing. Jobs linked to
// it (Worker::Job::SetActivity) report being queued, started and finished;
// subsystems post notes and items in progress per activity. From that the
// monitor counts queued jobs per activity, knows which jobs run and since
// when, finds jobs running for stuckTimeout seconds or more (each logged once
// per stuck period) and feeds the activity report (job_activity_report.h).
//
// The monitor keeps job addresses only; it never owns or deletes a job. Every
// job is detached from it (OnJobDeleted) before it is deleted, so the
// addresses it holds are always of live jobs, whose GetActivity,
// GetDescription, GetTypeName and IsDetectStuck it calls under its mutex.
// The running jobs taken over by Merge are detached only from their own
// monitor, so they are kept as a copy of what the report needs, taken under
// that monitor's mutex, and are reported but never detected as stuck.
//
// Times are CachedNowSeconds values. Any thread may call in; one mutex guards
// everything. Lock order: a worker's mutex, then the monitor's.
// Made with std::make_shared; jobs hold it weakly.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "jobs/worker.h"

namespace zuza {

class JobActivityReport;

struct StuckJobSets {
  std::set<Worker::Job*> stuck;
  std::set<Worker::Job*> newlyStuck;
};

class JobActivityMonitor {
 public:
  explicit JobActivityMonitor(int32_t stuck_timeout) : stuck_timeout_(stuck_timeout) {}
  JobActivityMonitor(const JobActivityMonitor&) = delete;
  JobActivityMonitor& operator=(const JobActivityMonitor&) = delete;

  // Null jobs are ignored by the four job events.
  void OnJobQueued(Worker::Job* job);
  void OnJobStarted(Worker::Job* job);
  void OnJobFinished(Worker::Job* job);
  // The job is about to be deleted: forgets it and, when it was queued and
  // never started, lowers its activity's pending count.
  void OnJobDeleted(Worker::Job* job, bool pending);

  void SetActivityNote(int32_t activity, std::string text);
  // Activity 0 and empty texts are ignored.
  void AddActivityItem(int32_t activity, const std::string& text);
  void RemoveActivityItem(int32_t activity, const std::string& text);

  // One detection pass; newly stuck jobs are logged.
  StuckJobSets DetectStuckJobs();
  std::set<Worker::Job*> GetStuckJobs();
  std::set<Worker::Job*> GetNewlyStuckJobs();
  // "<title>: <description>" per stuck job that has a description, in
  // address order.
  std::vector<std::string> GetStuckJobTexts();

  // Adds the other monitor's running jobs, pending counts, items and recent
  // notes, takes the smaller stuck timeout and empties the other's notes.
  void Merge(const std::shared_ptr<JobActivityMonitor>& other);
  // Defined with the report; empties the notes.
  JobActivityReport BuildReport();

  uint32_t GetPendingCount(int32_t activity);
  // The start time of a running job, or -1 when it is not running.
  int64_t GetRunningSince(Worker::Job* job);
  int32_t GetStuckTimeout();

 private:
  struct Note {
    int64_t time;
    std::string text;
  };
  // A running job of another monitor, as seen when it was merged.
  struct MergedJob {
    int64_t start;
    int32_t activity;
    std::string description;
  };

  // Mutex held.
  void ForgetJob(Worker::Job* job);
  void StoreNote(int32_t activity, std::string text);
  void LowerPending(int32_t activity);
  bool IsNoteRecent(int64_t time) const;
  bool IsRunningTooLong(int64_t start) const;

  std::mutex mutex_;
  std::map<int32_t, uint32_t> pending_by_activity_;
  std::map<Worker::Job*, int64_t> running_jobs_;
  // Never dereferenced; the address only orders the report.
  std::map<Worker::Job*, MergedJob> merged_jobs_;
  std::map<int32_t, Note> latest_notes_;
  std::map<int32_t, std::set<std::string>> activity_items_;
  int32_t stuck_timeout_;
  std::set<Worker::Job*> stuck_jobs_;
  std::set<Worker::Job*> newly_stuck_jobs_;
};

}  // namespace zuza
