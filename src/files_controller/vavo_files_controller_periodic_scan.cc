// Full scans of the folder: the periodic ones and those a user forces, the
// record each scan shares with its jobs, the periodic cycle that a finished
// scan moves on, and the archive's trash scan that follows a periodic one.
//
// A scan is over when its last job lets go of its SharedScanState; jobs end
// on the core thread, so OnPeriodicScanFinished runs there. The controller
// holds the scans in flight only weakly.

#include <algorithm>
#include <memory>
#include <string>
#include <utility>

#include "base/log.h"
#include "base/random_generator.h"
#include "core/core_sequence.h"
#include "core/run_context.h"
#include "file_jobs/file_location.h"
#include "file_jobs/files_controller_listener.h"
#include "file_jobs/files_controller_strategy.h"
#include "file_jobs/scan_options.h"
#include "file_jobs/scan_root_acl_job.h"
#include "file_jobs/scan_trash_job.h"
#include "files_controller/vavo_files_controller.h"
#include "platform/clock_cache.h"
#include "settings/setting_ids.h"
#include "settings/transfer_settings.h"

namespace zuza {

namespace {

// Queue classes of the messages that start a scan and that tidy the list of
// scans in flight.
constexpr int32_t kStartScanClass = 2;
constexpr int32_t kTidyScansClass = 3;
// The class of the jobs of a forced scan of a subfolder.
constexpr int32_t kForcedScanClass = 3;

// Whether a path from outside stays below the folder root: no component
// leads up or out of it.
bool IsContainedPath(const std::string& path) {
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (std::string_view(path).substr(start, end - start) == "..") return false;
    start = end + 1;
  }
  return true;
}

}  // namespace

std::shared_ptr<SharedScanState> VavoFilesController::NewScanState(const std::string& root, bool periodic,
                                                                   bool user) {
  // Weak: a scan whose last job goes with the controller has no history to
  // join.
  std::weak_ptr<VavoFilesController> weak = weak_from_this();
  auto state = std::make_shared<SharedScanState>([weak](SharedScanState& finished) {
    if (std::shared_ptr<VavoFilesController> controller = weak.lock()) controller->OnPeriodicScanFinished(finished);
  });
  state->id = static_cast<int32_t>(RandomUInt32());
  state->root = root;
  state->user = user;
  state->periodic = periodic;
  state->status = SharedScanState::kRunning;
  state->start_time = CachedWallClockSeconds.load(std::memory_order_relaxed);
  state->start_monotonic = CachedNow();
  scan_states_.push_back(state);
  return state;
}

void VavoFilesController::StartPeriodicScan(bool user) {
  ZUZA_DCHECK_CORE_LOCKED();
  // The message holds the request: a message dropped unrun (the controller
  // stopping) leaves no request pending either.
  auto request = std::make_shared<const bool>(true);
  scan_request_ = request;
  QueueMessage(
      [this, user, request] {
        ZUZA_DCHECK_CORE_LOCKED();
        if (scan_request_.lock() == request) scan_request_.reset();
        RunPeriodicScan(user);
      },
      kStartScanClass);
}

void VavoFilesController::RunPeriodicScan(bool user) {
  bool cancelled = false;
  for (const std::weak_ptr<SharedScanState>& weak : scan_states_) {
    const std::shared_ptr<SharedScanState> running = weak.lock();
    if (!running || !running->periodic || running->status != SharedScanState::kRunning) continue;
    if (!user) return;
    running->status = SharedScanState::kAbandoned;
    cancelled = true;
  }
  rescan_requested_ = false;
  scan_ever_started_ = true;
  ScheduleCheckMutex("periodic");

  ScanOptions options;
  // What the cancelled pass marked as pending must not hold this one back.
  options.ignore_pending = cancelled;
  options.state = NewScanState(std::string(), true, user);
  QueueScanFolder(root_path_, options);
  LogLine("FC[%O]: started periodic scan for \"%s\"", GetLogKey(), root_path_.c_str());
  if (IsPosixAclEnabled()) QueueJobNormal(EntryJobPtr(new ScanRootACLJob(*this, options, std::string())));
  listener_->OnPeriodicScanStarted(initial_periodic_);
  if (strategy_) strategy_->OnPeriodicScanStarted(initial_periodic_);
}

void VavoFilesController::ForceScan(const std::string& path) {
  ZUZA_DCHECK_CORE_LOCKED();
  LogLine("FC[%O]: force scan for path \"%s\"", GetLogKey(), path.c_str());
  if (path.empty()) {
    rescan_requested_ = true;
    StartPeriodicScan(true);
    return;
  }
  // The path comes from the user interfaces: a scan never reaches outside
  // the folder.
  if (!IsContainedPath(path)) {
    LogLine("FC[%O]: refusing to scan path \"%s\" outside the folder", GetLogKey(), path.c_str());
    return;
  }
  ScanOptions options;
  options.ignore_pending = true;
  options.queue_class = kForcedScanClass;
  options.has_queue_class = true;
  options.state = NewScanState(path, false, true);
  options.state->priority = kForcedScanClass;
  const std::string absolute = GetAbsolutePath(path);
  if (GetEntryByPath(path)) {
    QueueScanFolder(absolute, options);
    return;
  }
  // Unknown: examined, and indexed when it exists, within this scan.
  PathCheckRequest request;
  request.force_check = true;
  request.self_repost = true;
  request.check_drive = true;
  request.options = std::move(options);
  QueueFsCheck(FileLocation(absolute, *this), request);
}

void VavoFilesController::OnPeriodicScanFinished(SharedScanState& state) {
  ZUZA_DCHECK_CORE_LOCKED();
  ScanRecord record = ScanRecord::FromState(state);
  const bool was_running = record.status == SharedScanState::kRunning;
  record.status = record.status == SharedScanState::kAbandoned ? SharedScanState::kAbandoned
                                                               : SharedScanState::kFinished;
  record.duration = CachedNow() - state.start_monotonic;
  scan_history_.push_front(record);
  const auto limit = static_cast<size_t>(std::max(0, settings()->Get<int32_t>(kTransferJobRescanHistoryLimit)));
  while (scan_history_.size() > limit) scan_history_.pop_back();

  if (state.periodic && was_running) {
    LogLine("FC[%O]: finished periodic scan for \"%s\", duration = %t", GetLogKey(), root_path_.c_str(),
            record.duration);
    if (strategy_) strategy_->OnPeriodicScanFinished(initial_periodic_);
    listener_->OnPeriodicScanFinished();
    initial_periodic_ = false;
    periodic_active_ = false;
    StartTrashScan();
  }
  // Not at once: a scan ends when a caller walking scan_states_ lets go of
  // its last reference.
  if (stopped_) return;
  QueueMessage(
      [this] {
        std::erase_if(scan_states_, [](const std::weak_ptr<SharedScanState>& weak) { return weak.expired(); });
      },
      kTidyScansClass);
}

void VavoFilesController::StartTrashScan() {
  if (stopped_) return;
  trash_scan_running_ = true;
  LogLine("FC[%O]: started trash scan for \"%s\"", GetLogKey(), root_path_.c_str());
  // Its completion calls OnTrashScanFinished.
  QueueJobNormal(EntryJobPtr(new ScanTrashJob(kept_stream_names, database_.get())));
}

void VavoFilesController::OnTrashScanFinished(int64_t start) {
  ZUZA_DCHECK_CORE_LOCKED();
  trash_scan_running_ = false;
  LogLine("FC[%O]: finished trash scan in %ts", GetLogKey(), CachedNow() - start);
}

void VavoFilesController::DisablePeriodicScan() {
  ZUZA_DCHECK_CORE_LOCKED();
  initial_periodic_ = false;
  periodic_active_ = false;
  periodic_enabled_ = false;
  LogLine("FC[%O]: periodic scan disabled", GetLogKey());
}

bool VavoFilesController::InitPeriodicScan(bool loaded) {
  ZUZA_DCHECK_CORE_LOCKED();
  periodic_active_ = IsPeriodicScanEnabled();
  if (!periodic_active_) {
    initial_periodic_ = false;
  } else if (!loaded) {
    initial_periodic_ = true;
  }
  return periodic_active_;
}

int64_t VavoFilesController::GetNextPeriodicScanTime() const {
  if (!IsPeriodicScanEnabled() || IsPeriodicScanRunning()) return -1;
  if (scan_history_.empty() || rescan_requested_) return 0;
  const int64_t end = scan_history_.front().GetEnd();
  if (end == 0) return 0;
  return end + run_context_->main_settings()->folder_rescan_interval.load(std::memory_order_relaxed);
}

int64_t VavoFilesController::GetLastScanEndTime() const {
  return scan_history_.empty() ? 0 : scan_history_.front().GetEnd();
}

bool VavoFilesController::IsPeriodicScanRunning() const {
  return std::any_of(scan_states_.begin(), scan_states_.end(), [](const std::weak_ptr<SharedScanState>& weak) {
    const std::shared_ptr<SharedScanState> state = weak.lock();
    return state && state->periodic && state->status == SharedScanState::kRunning;
  });
}

bool VavoFilesController::IsUserScanRunning() const {
  return std::any_of(scan_states_.begin(), scan_states_.end(), [](const std::weak_ptr<SharedScanState>& weak) {
    const std::shared_ptr<SharedScanState> state = weak.lock();
    return state && state->periodic && state->status == SharedScanState::kRunning && state->user;
  });
}

std::vector<std::shared_ptr<SharedScanState>> VavoFilesController::GetLiveScans() const {
  std::vector<std::shared_ptr<SharedScanState>> live;
  for (const std::weak_ptr<SharedScanState>& weak : scan_states_)
    if (std::shared_ptr<SharedScanState> state = weak.lock()) live.push_back(std::move(state));
  return live;
}

}  // namespace zuza
