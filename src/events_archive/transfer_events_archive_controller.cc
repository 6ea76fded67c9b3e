#include "events_archive/transfer_events_archive_controller.h"

#include <utility>

#include "base/log.h"
#include "base/path_text.h"
#include "core/core_lock.h"
#include "diskio/disk_io.h"
#include "events_archive/event_log_jobs.h"
#include "files/path_lookup.h"
#include "platform/monotonic_clock.h"
#include "platform/time_text.h"
#include "settings/storage_path.h"

namespace zuza {

namespace {

constexpr int64_t kCleanupInterval = 86400;
constexpr int64_t kHourLength = 3600;
constexpr int kHoursPerDay = 24;

void AppendPaths(const std::set<std::string>& paths, std::vector<std::string>* out) {
  out->insert(out->end(), paths.begin(), paths.end());
}

}  // namespace

TransferEventsArchiveController::TransferEventsArchiveController(std::shared_ptr<DiskIO> disk_io,
                                                                 SettingsView main_settings)
    : disk_io_(std::move(disk_io)), main_settings_(main_settings) {}

std::string TransferEventsArchiveController::GetEventsDirectory() {
  const std::optional<std::string> path = GetStorageFilePath("events");
  return path ? CanonicalizePath(*path) : std::string();
}

void TransferEventsArchiveController::StartScan() {
  QueueJob(Worker::JobPtr(new ScanForEventLogsJob(weak_from_this(), GetEventsDirectory(), main_settings_)));
}

void TransferEventsArchiveController::StartMigration(std::map<std::string, std::string> logs) {
  QueueJob(Worker::JobPtr(new MigrateScriptLogsJob(std::move(logs), GetEventsDirectory(), main_settings_)));
}

void TransferEventsArchiveController::QueueJob(Worker::JobPtr job) {
  disk_io_->QueueJob(job);
}

void TransferEventsArchiveController::WhenReady(const std::string& request_id, std::function<void()> callback) {
  CoreLock lock;
  LOG_ASSERT(!request_id.empty());
  if (IsReady()) {
    callback();
    return;
  }
  pending_requests_[request_id] = std::move(callback);
}

void TransferEventsArchiveController::Forget(const std::string& request_id) {
  CoreLock lock;
  if (request_id.empty()) {
    pending_requests_.clear();
  } else {
    pending_requests_.erase(request_id);
  }
}

void TransferEventsArchiveController::AddArchive(const std::string& transfer_id, const std::string& path) {
  if (!LOG_ASSERT(!transfer_id.empty() && !path.empty())) return;
  const std::optional<int64_t> time = ParseEventLogTime(EventLogKind::kEventsLog, PathFileName(path.c_str()));
  if (!LOG_ASSERT(time.has_value())) return;
  // An archived log is named by its hour: the time is not rounded again.
  if (IsReady()) {
    index_[transfer_id][*time].insert(path);
  } else {
    pending_archives_.push_back({path, *time, transfer_id});
  }
}

void TransferEventsArchiveController::OnScanDone(EventLogIndex index) {
  CoreLock lock;
  LOG_ASSERT(!IsReady() && index_.empty());
  index_ = std::move(index);
  for (PendingArchive& archive : pending_archives_) {
    index_[std::move(archive.transfer_id)][archive.time].insert(std::move(archive.path));
  }
  pending_archives_.clear();
  ready_.store(true, std::memory_order_release);
  // The scan has just removed what had expired.
  next_cleanup_ = GetMonotonicSeconds() + kCleanupInterval;
  // Taken out first: a callback may itself ask for or forget requests.
  std::map<std::string, std::function<void()>> requests;
  requests.swap(pending_requests_);
  for (auto& [id, callback] : requests) callback();
}

void TransferEventsArchiveController::RemoveExpired() {
  if (!IsReady()) return;
  const int64_t now = GetMonotonicSeconds();
  if (now < next_cleanup_) return;
  next_cleanup_ = now + kCleanupInterval;
  std::vector<std::string> expired;
  for (auto& [id, hours] : index_) {
    for (auto hour = hours.begin(); hour != hours.end();) {
      if (!IsEventLogExpiredNow(hour->first, main_settings_)) {
        ++hour;
        continue;
      }
      AppendPaths(hour->second, &expired);
      hour = hours.erase(hour);
    }
  }
  if (expired.empty()) return;
  QueueJob(Worker::JobPtr(new RemoveEventLogsJob(std::move(expired))));
}

bool TransferEventsArchiveController::CanQuery(const std::string& transfer_id) const {
  return LOG_ASSERT(IsReady() && !transfer_id.empty());
}

const TransferEventsArchiveController::Hours* TransferEventsArchiveController::FindHours(
    const std::string& transfer_id) const {
  const auto found = index_.find(transfer_id);
  return found == index_.end() ? nullptr : &found->second;
}

std::vector<std::string> TransferEventsArchiveController::GetArchivesInRange(const std::string& transfer_id,
                                                                             int64_t from, int64_t to) const {
  std::vector<std::string> paths;
  if (!CanQuery(transfer_id) || !LOG_ASSERT(from != 0 && to != 0 && to >= from)) return paths;
  const Hours* hours = FindHours(transfer_id);
  if (!hours) return paths;
  const auto first = hours->lower_bound(FloorToHour(from));
  const auto last = hours->upper_bound(to);
  for (auto hour = first; hour != last; ++hour) AppendPaths(hour->second, &paths);
  return paths;
}

std::vector<std::string> TransferEventsArchiveController::GetArchivesForHours(const std::string& transfer_id,
                                                                              int64_t day,
                                                                              uint32_t hour_mask) const {
  std::vector<std::string> paths;
  if (!CanQuery(transfer_id) || !LOG_ASSERT(day != 0 && hour_mask != 0)) return paths;
  const Hours* hours = FindHours(transfer_id);
  if (!hours) return paths;
  const int64_t day_start = FloorToDay(day);
  for (int k = 0; k < kHoursPerDay; ++k) {
    if ((hour_mask & (uint32_t{1} << k)) == 0) continue;
    int64_t hour = 0;
    // A day at the very end of the time range has no later hours.
    if (__builtin_add_overflow(day_start, kHourLength * k, &hour)) break;
    const auto found = hours->find(hour);
    if (found != hours->end()) AppendPaths(found->second, &paths);
  }
  return paths;
}

std::vector<std::string> TransferEventsArchiveController::GetAllArchives(const std::string& transfer_id) const {
  std::vector<std::string> paths;
  if (!CanQuery(transfer_id)) return paths;
  const Hours* hours = FindHours(transfer_id);
  if (!hours) return paths;
  for (const auto& [hour, archives] : *hours) AppendPaths(archives, &paths);
  return paths;
}

}  // namespace zuza
