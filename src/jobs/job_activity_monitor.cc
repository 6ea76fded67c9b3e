#include "jobs/job_activity_monitor.h"

#include <algorithm>
#include <thread>
#include <utility>

#include "base/log.h"
#include "base/strfmt.h"
#include "jobs/job_activity_info.h"
#include "jobs/worker_job.h"
#include "platform/clock_cache.h"

namespace zuza {

namespace {

int64_t Now() {
  return CachedNowSeconds.load(std::memory_order_relaxed);
}

}  // namespace

void JobActivityMonitor::OnJobQueued(Worker::Job* job) {
  if (!job) return;
  std::lock_guard<std::mutex> lock(mutex_);
  // A job queued again leaves the running and stuck sets.
  ForgetJob(job);
  ++pending_by_activity_[job->GetActivity()];
}

void JobActivityMonitor::OnJobStarted(Worker::Job* job) {
  if (!job) return;
  std::lock_guard<std::mutex> lock(mutex_);
  const int32_t activity = job->GetActivity();
  LowerPending(activity);
  running_jobs_[job] = Now();
  StoreNote(activity, job->GetDescription());
}

void JobActivityMonitor::OnJobFinished(Worker::Job* job) {
  if (!job) return;
  std::lock_guard<std::mutex> lock(mutex_);
  ForgetJob(job);
}

void JobActivityMonitor::OnJobDeleted(Worker::Job* job, bool pending) {
  if (!job) return;
  std::lock_guard<std::mutex> lock(mutex_);
  ForgetJob(job);
  if (pending) LowerPending(job->GetActivity());
}

void JobActivityMonitor::ForgetJob(Worker::Job* job) {
  running_jobs_.erase(job);
  // A merged entry with this address is stale: the address is in use again.
  merged_jobs_.erase(job);
  stuck_jobs_.erase(job);
  newly_stuck_jobs_.erase(job);
}

void JobActivityMonitor::LowerPending(int32_t activity) {
  uint32_t& count = pending_by_activity_[activity];
  if (count > 0) --count;
}

bool JobActivityMonitor::IsNoteRecent(int64_t time) const {
  return Now() - time < 60;
}

bool JobActivityMonitor::IsRunningTooLong(int64_t start) const {
  return Now() - start >= static_cast<int64_t>(stuck_timeout_);
}

void JobActivityMonitor::StoreNote(int32_t activity, std::string text) {
  latest_notes_[activity] = Note{Now(), std::move(text)};
}

void JobActivityMonitor::SetActivityNote(int32_t activity, std::string text) {
  std::lock_guard<std::mutex> lock(mutex_);
  StoreNote(activity, std::move(text));
}

void JobActivityMonitor::AddActivityItem(int32_t activity, const std::string& text) {
  if (activity == 0 || text.empty()) return;
  std::lock_guard<std::mutex> lock(mutex_);
  activity_items_[activity].insert(text);
}

void JobActivityMonitor::RemoveActivityItem(int32_t activity, const std::string& text) {
  if (activity == 0 || text.empty()) return;
  std::lock_guard<std::mutex> lock(mutex_);
  activity_items_[activity].erase(text);
}

StuckJobSets JobActivityMonitor::DetectStuckJobs() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::set<Worker::Job*> previous;
  previous.swap(stuck_jobs_);
  newly_stuck_jobs_.clear();
  for (const auto& [job, start] : running_jobs_) {
    if (!job->IsDetectStuck() || !IsRunningTooLong(start)) continue;
    stuck_jobs_.insert(job);
    // Logged once per uninterrupted stuck period.
    if (previous.count(job)) continue;
    newly_stuck_jobs_.insert(job);
    LogLine("Detected stuck job[%p]: %s(%s)", static_cast<void*>(job), job->GetTypeName(),
            job->GetDescription().c_str());
  }
  return StuckJobSets{stuck_jobs_, newly_stuck_jobs_};
}

std::set<Worker::Job*> JobActivityMonitor::GetStuckJobs() {
  std::lock_guard<std::mutex> lock(mutex_);
  return stuck_jobs_;
}

std::set<Worker::Job*> JobActivityMonitor::GetNewlyStuckJobs() {
  std::lock_guard<std::mutex> lock(mutex_);
  return newly_stuck_jobs_;
}

std::vector<std::string> JobActivityMonitor::GetStuckJobTexts() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> texts;
  for (Worker::Job* job : stuck_jobs_) {
    const std::string description = job->GetDescription();
    if (description.empty()) continue;
    texts.push_back(
        FormatString("%s: %s", GetJobActivityInfo(job->GetActivity()).title, description.c_str()));
  }
  return texts;
}

void JobActivityMonitor::Merge(const std::shared_ptr<JobActivityMonitor>& other) {
  // Merging a monitor into itself would double its counts.
  if (!other || other.get() == this) return;

  // Lock, then try: no global order between monitors is needed.
  std::unique_lock<std::mutex> lock(mutex_);
  std::unique_lock<std::mutex> other_lock(other->mutex_, std::try_to_lock);
  while (!other_lock.owns_lock()) {
    lock.unlock();
    std::this_thread::yield();
    lock.lock();
    other_lock.try_lock();
  }

  // Existing entries keep their own time.
  for (const auto& [job, start] : other->running_jobs_)
    if (!running_jobs_.count(job))
      merged_jobs_.emplace(job, MergedJob{start, job->GetActivity(), job->GetDescription()});
  for (const auto& [job, merged] : other->merged_jobs_)
    if (!running_jobs_.count(job)) merged_jobs_.emplace(job, merged);
  for (int32_t activity = 1; activity <= kJobActivityCount; ++activity) {
    pending_by_activity_[activity] += other->pending_by_activity_[activity];
    const std::set<std::string>& items = other->activity_items_[activity];
    if (!items.empty()) latest_notes_[activity] = Note{Now(), *items.begin()};
  }
  for (const auto& [activity, note] : other->latest_notes_)
    if (IsNoteRecent(note.time)) latest_notes_[activity] = note;
  stuck_timeout_ = std::min(stuck_timeout_, other->stuck_timeout_);
  other->latest_notes_.clear();
}

uint32_t JobActivityMonitor::GetPendingCount(int32_t activity) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = pending_by_activity_.find(activity);
  return found == pending_by_activity_.end() ? 0 : found->second;
}

int64_t JobActivityMonitor::GetRunningSince(Worker::Job* job) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = running_jobs_.find(job);
  return found == running_jobs_.end() ? -1 : found->second;
}

int32_t JobActivityMonitor::GetStuckTimeout() {
  std::lock_guard<std::mutex> lock(mutex_);
  return stuck_timeout_;
}

}  // namespace zuza
