#include "statistics/session_stat_controller.h"

#include <utility>

#include "base/log.h"
#include "base/strfmt.h"
#include "codec/benc_dict.h"
#include "codec/benc_list.h"
#include "core/core_listeners.h"
#include "core/run_context.h"
#include "diskio/disk_io.h"
#include "files/path_lookup.h"
#include "platform/clock_cache.h"
#include "platform/vavo_error.h"
#include "resources/system_resources.h"
#include "settings/setting_ids.h"
#include "settings/transfer_settings.h"
#include "core/usage_counters.h"

namespace zuza {

namespace {

constexpr int64_t kHistorySeconds = 3600;
constexpr int32_t kTransferJobExpired = 11;

int64_t Now() { return CachedWallClockSeconds.load(std::memory_order_relaxed); }

// The value at t between an older and a newer point, rounded toward the
// smaller of their values.
template <typename T>
T Interpolate(const SessionStatController::Point<T>& older, const SessionStatController::Point<T>& newer,
              int64_t t) {
  if (older.value == newer.value) return older.value;
  const double f = static_cast<double>(t - older.time) / static_cast<double>(newer.time - older.time);
  if (newer.value > older.value)
    return static_cast<T>(older.value + static_cast<T>(f * static_cast<double>(newer.value - older.value)));
  return static_cast<T>(newer.value + static_cast<T>((1 - f) * static_cast<double>(older.value - newer.value)));
}

// Walks the series from the newest point, passing emit every point whose
// time lies in [from, to], then the boundary point at from when from falls
// between two points.
template <typename T, typename Emit>
void WalkSeries(const SessionStatController::Series<T>& series, int64_t from, int64_t to, Emit emit) {
  const SessionStatController::Point<T>* emitted = nullptr;
  for (auto point = series.rbegin(); point != series.rend(); ++point) {
    if (point->time < from) {
      if (emitted && emitted->time > from) emit(SessionStatController::Point<T>{from, Interpolate(*point, *emitted, from)});
      return;
    }
    if (point->time <= to) {
      emit(*point);
      emitted = &*point;
    }
  }
}

template <typename T>
bool HasRecentPoint(const SessionStatController::Series<T>& series, int64_t now) {
  // A point in the future counts as recent too.
  return !series.empty() && series.back().time >= now - kHistorySeconds;
}

template <typename T>
T Newest(const SessionStatController::Series<T>& series) {
  return series.empty() ? T{0} : series.back().value;
}

}  // namespace

template <typename T>
void SessionStatController::AddSample(Series<T>& series, int64_t t, T value) {
  const int64_t now = Now();
  while (series.size() >= 3 && series.front().time < now - kHistorySeconds) series.pop_front();
  if (series.empty()) {
    series.push_back({t, value});
    return;
  }
  Point<T>& newest = series.back();
  if (t < newest.time) return;
  const size_t n = series.size();
  if (n >= 2 && series[n - 2].value == newest.value && value == newest.value) {
    newest.time = t;
    return;
  }
  if (t == newest.time) {
    if (n == 1 || series[n - 2].time >= newest.time - 1) {
      newest.value = value;
      return;
    }
    // The old value keeps its run, one second shorter.
    newest.time -= 1;
  }
  series.push_back({t, value});
}

template <typename T>
void SessionStatController::SerializeDataToBencoding(const Series<T>& series, BencodedList* list, int64_t from,
                                                     int64_t to) {
  if (to == 0) to = Now();
  WalkSeries(series, from, to, [list](const Point<T>& point) {
    BencodedDict* entry = list->AddDict();
    entry->SetInt64("time", point.time);
    entry->SetInt64("value", static_cast<int64_t>(point.value));
  });
}

template <typename T>
T SessionStatController::GetAverageStats(const Series<T>& series, int32_t seconds) {
  if (series.empty() || seconds <= 0) return 0;
  // Longer than the histories: the older seconds count as 0.
  LOG_ASSERT(seconds <= kHistorySeconds);
  const int64_t span = seconds;
  int64_t end = Now();
  int64_t start = end - span + 1;
  const Point<T>& newest = series.back();
  if (start >= newest.time) return newest.value;
  if (end > newest.time) {
    start -= end - newest.time;
    end = newest.time;
  }
  // Each point counts from its second to the next point's (to the window's
  // end for the newest), which needs no slot per second. The walk yields the
  // points newest first, so each one closes the span of the one before.
  uint64_t sum = 0;
  int64_t next_time = start + span;
  WalkSeries(series, start, end, [&](const Point<T>& point) {
    if (!LOG_ASSERT(point.time >= start && point.time - start < span)) return;
    sum += static_cast<uint64_t>(point.value) * static_cast<uint64_t>(next_time - point.time);
    next_time = point.time;
  });
  return static_cast<T>(sum / static_cast<uint64_t>(span));
}

bool SessionStatController::DiskStats::HasRecentSamples(int64_t now) const {
  return HasRecentPoint(load, now) || HasRecentPoint(queue, now) || HasRecentPoint(read, now) ||
         HasRecentPoint(write, now);
}

SessionStatController::ListDisksJob::ListDisksJob(SessionStatController* controller, const SystemResources* resources,
                                                  const std::vector<std::string>& paths)
    : controller_(controller) {
  for (const std::string& path : paths) {
    const DiskInfo drive = resources ? resources->GetDriveForPath(path) : DiskInfo{};
    if (drive.id != DiskIO::kUnknownDriveId)
      listing_.try_emplace(drive.id, drive.type);
    else
      paths_.push_back(path);
  }
}

SessionStatController::ListDisksJob::~ListDisksJob() = default;

bool SessionStatController::ListDisksJob::Run() {
  for (const std::string& path : paths_) {
    const DriveInfo drive = ProbeDriveInfo(path);
    listing_.try_emplace(drive.id, drive.type);
  }
  return true;
}

void SessionStatController::ListDisksJob::Complete() { controller_->OnDisksListed(listing_); }

SessionStatController::SessionStatController(SessionStatHost* host) : host_(host) {}

SessionStatController::~SessionStatController() { UnregisterCoreListener(this); }

void SessionStatController::Init() {
  RegisterCoreListener(CoreListenerEntry(this, "SessionStatController"));
  ResetSessionStats();
}

void SessionStatController::OnConfigLoaded() { StartListDisks(); }

void SessionStatController::OnTransferAdded(BaseTransfer*) {
  if (host_->IsStateLoaded()) StartListDisks();
}

void SessionStatController::SetStatisticsWindow(std::optional<int32_t> seconds) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  statistics_window_ = seconds;
}

std::optional<int32_t> SessionStatController::GetStatisticsWindow() const {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  return statistics_window_;
}

bool SessionStatController::IsCollecting() const { return GetStatisticsWindow().has_value(); }

void SessionStatController::ClearHistories() {
  cpu_.clear();
  download_.clear();
  upload_.clear();
  memory_.clear();
  drives_.clear();
  last_listing_time_ = 0;
}

void SessionStatController::OnSecondsTick() {
  if (host_->IsShuttingDown()) return;
  std::lock_guard<std::recursive_mutex> lock(lock_);
  if (!statistics_window_) {
    ClearHistories();
    return;
  }
  const int64_t t = Now();
  if (host_->IsStateLoaded()) {
    const uint64_t down = host_->GetDownloadSpeed();
    const uint64_t up = host_->GetUploadSpeed();
    AddSample(download_, t, down);
    AddSample(upload_, t, up);
    if (down > max_download_speed_) max_download_speed_ = down;
    if (up > max_upload_speed_) max_upload_speed_ = up;
    UpdateRelayOnlySet();
    SampleDrives(t);
    const int64_t interval = host_->GetRunContext()->settings()->Get<int32_t>(kDiskListInterval);
    if (!listing_in_progress_ && t >= last_listing_time_ + interval) StartListDisks();
  }
  const SystemResources* resources = host_->GetSystemResources();
  AddSample(cpu_, t, static_cast<uint8_t>(resources ? resources->GetProcessCpuPercent() : 0));
}

void SessionStatController::UpdateRelayOnlySet() {
  std::map<uint64_t, std::pair<bool, bool>> flagged;
  for (const StatFolder& folder : host_->GetFolders()) {
    if (folder.pending_delete || folder.peers.empty()) continue;
    bool down_seen = false, up_seen = false, down_relay = true, up_relay = true;
    for (const StatFolder::Peer& peer : folder.peers) {
      if (!peer.has_address) continue;
      if (down_relay && peer.downloading) {
        down_seen = true;
        down_relay = peer.relayed;
      }
      if (up_relay && peer.uploading) {
        up_seen = true;
        up_relay = peer.relayed;
      }
    }
    if (down_seen && down_relay)
      flagged[folder.id] = {true, up_seen && up_relay};
    else if (up_seen && up_relay)
      flagged[folder.id] = {false, true};
  }
  if (flagged.empty()) {
    relay_only_.reset();
  } else if (relay_only_) {
    *relay_only_ = std::move(flagged);
  } else {
    relay_only_ = std::make_unique<std::map<uint64_t, std::pair<bool, bool>>>(std::move(flagged));
  }
}

void SessionStatController::SampleDrives(int64_t t) {
  DiskIO* disk_io = host_->GetDiskIO().get();
  std::map<int64_t, bool> unreported;
  for (const auto& [id, drive] : drives_) unreported[id] = true;
  if (disk_io) {
    for (const auto& [id, load] : disk_io->GetDriveLoads()) {
      DiskStats& drive = drives_[id];
      const DiskIO::DriveSpeeds rates = disk_io->GetDriveSpeeds(id);
      AddSample(drive.load, t, static_cast<uint16_t>(100.0 * load));
      AddSample(drive.queue, t, disk_io->GetPendingJobCount(id));
      AddSample(drive.read, t, rates.read);
      AddSample(drive.write, t, rates.write);
      AddSample(drive.active, t, uint64_t{disk_io->GetActiveWorkerCount(id)});
      unreported.erase(id);
    }
  }
  for (const auto& [id, unused] : unreported) {
    DiskStats& drive = drives_[id];
    AddSample(drive.load, t, uint16_t{0});
    AddSample(drive.queue, t, uint64_t{0});
    AddSample(drive.read, t, uint64_t{0});
    AddSample(drive.write, t, uint64_t{0});
    AddSample(drive.active, t, uint64_t{0});
  }
}

std::vector<std::string> SessionStatController::CollectListingPaths() const {
  std::vector<std::string> paths;
  for (const StatFolder& folder : host_->GetFolders()) {
    switch (folder.kind) {
      case StatFolder::Kind::kFolder:
        paths.push_back(folder.path);
        break;
      case StatFolder::Kind::kTransferJob:
        if (folder.job_state == kTransferJobExpired || folder.path.empty()) break;
        paths.push_back(CanonicalizePath(folder.path));
        break;
      case StatFolder::Kind::kAgentJob:
        break;
    }
  }
  return paths;
}

void SessionStatController::StartListDisks() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  if (!statistics_window_ || listing_in_progress_) return;
  listing_in_progress_ = true;
  const std::vector<std::string> paths = CollectListingPaths();
  if (paths.empty()) {
    OnDisksListed({});
    return;
  }
  auto job = std::make_unique<ListDisksJob>(this, host_->GetSystemResources(), paths);
  const std::shared_ptr<DiskIO>& disk_io = host_->GetDiskIO();
  // Without the service, or before the core message thread's queue is known
  // to it, the job could not complete: the drives the monitor knew make the
  // listing.
  if (!disk_io || disk_io->GetCoreQueueId() == Worker::Job::kUnsetCompletionQueue) {
    OnDisksListed(job->GetListing());
    return;
  }
  job->SetCompletionQueue(disk_io->GetCoreQueueId());
  Worker::JobPtr queued(job.release());
  disk_io->AddJob(queued, DiskIO::kServiceDriveId, true);
}

void SessionStatController::OnDisksListed(const std::map<int64_t, DriveType>& listing) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  LOG_ASSERT(listing_in_progress_);
  if (!statistics_window_) return;
  const int64_t now = Now();
  std::erase_if(drives_, [&](const auto& drive) {
    return listing.count(drive.first) == 0 && !drive.second.HasRecentSamples(now);
  });
  for (const auto& [id, kind] : listing) drives_[id].kind = kind;
  listing_in_progress_ = false;
  last_listing_time_ = now;
}

template <typename Use>
bool SessionStatController::VisitChart(int32_t kind, Use&& use) const {
  switch (kind) {
    case kCpuChart:
      use(cpu_);
      return true;
    case kDownloadChart:
      use(download_);
      return true;
    case kUploadChart:
      use(upload_);
      return true;
    case kMemoryChart:
      use(memory_);
      return true;
    default:
      return false;
  }
}

void SessionStatController::GetChartData(int32_t kind, BencodedList* list, int64_t from, int64_t to) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  if (!VisitChart(kind, [&](const auto& series) { SerializeDataToBencoding(series, list, from, to); })) {
    LOG_ASSERT(false);
  }
}

void SessionStatController::GetDiskChartData(int32_t kind, int64_t drive_id, BencodedList* list, int64_t from,
                                             int64_t to) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  if (drive_id == DiskIO::kServiceDriveId) return;
  const auto drive = drives_.find(drive_id);
  if (drive == drives_.end()) return;
  const DiskStats& stats = drive->second;
  switch (kind) {
    case kLoadChart:
      SerializeDataToBencoding(stats.load, list, from, to);
      break;
    case kQueueChart:
      SerializeDataToBencoding(stats.queue, list, from, to);
      break;
    case kReadChart:
      SerializeDataToBencoding(stats.read, list, from, to);
      break;
    case kWriteChart:
      SerializeDataToBencoding(stats.write, list, from, to);
      break;
    case kActiveChart:
      SerializeDataToBencoding(stats.active, list, from, to);
      break;
    default:
      LOG_ASSERT(false);
      break;
  }
}

void SessionStatController::GetDisksInfo(BencodedList* list) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  DiskIO* disk_io = host_->GetDiskIO().get();
  if (!disk_io) return;
  for (auto& [id, drive] : drives_) {
    if (id == DiskIO::kServiceDriveId) continue;
    drive.kind = disk_io->GetDriveType(id);
    BencodedDict* entry = list->AddDict();
    entry->SetInt64("id", id);
    entry->SetBool("active", true);
    entry->SetInt64("type", static_cast<int64_t>(drive.kind));
    entry->SetInt("load", Newest(drive.load));
  }
}

uint16_t SessionStatController::GetMaxDiskLoad() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  uint16_t most = 0;
  for (const auto& [id, drive] : drives_)
    if (id != DiskIO::kServiceDriveId && Newest(drive.load) > most) most = Newest(drive.load);
  return most;
}

void SessionStatController::GetSessionStats(BencodedDict* dict) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  const uint64_t total_down = static_cast<uint64_t>(GetUsageCounters().GetTotalDownloadBytes());
  const uint64_t total_up = static_cast<uint64_t>(GetUsageCounters().GetTotalUploadBytes());
  BencodedDict* max_speed = dict->AddDict("max_speed");
  max_speed->SetInt64("down", static_cast<int64_t>(max_download_speed_));
  max_speed->SetInt64("up", static_cast<int64_t>(max_upload_speed_));
  BencodedDict* transferred = dict->AddDict("transferred");
  transferred->SetInt64("down", static_cast<int64_t>(total_down - download_baseline_));
  transferred->SetInt64("up", static_cast<int64_t>(total_up - upload_baseline_));
  BencodedDict* total = dict->AddDict("total_transferred");
  total->SetInt64("down", static_cast<int64_t>(total_down));
  total->SetInt64("up", static_cast<int64_t>(total_up));
}

void SessionStatController::ResetSessionStats() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  max_download_speed_ = 0;
  max_upload_speed_ = 0;
  download_baseline_ = static_cast<uint64_t>(GetUsageCounters().GetTotalDownloadBytes());
  upload_baseline_ = static_cast<uint64_t>(GetUsageCounters().GetTotalUploadBytes());
}

void SessionStatController::GetPerformanceWarnings(BencodedList* list) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  if (!relay_only_ || relay_only_->empty()) return;
  BencodedDict* warning = list->AddDict();
  warning->SetInt("code", static_cast<int32_t>(VAVO_ERROR::SE_RELAY_CONNECTION_ONLY));
  BencodedList* transfers = warning->AddList("transfers");
  for (const auto& [id, directions] : *relay_only_) {
    BencodedDict* entry = transfers->AddDict();
    entry->SetText("id", FormatString("%Lu", static_cast<unsigned long long>(id)));
    entry->SetBool("down", directions.first);
    entry->SetBool("up", directions.second);
  }
}

uint64_t SessionStatController::GetAverage(int32_t kind, int32_t seconds) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  if (!LOG_ASSERT(seconds > 0)) return 0;
  uint64_t average = 0;
  if (!VisitChart(kind, [&](const auto& series) { average = GetAverageStats(series, seconds); })) {
    LOG_ASSERT(false);
  }
  return average;
}

std::vector<SessionStatController::DiskAverage> SessionStatController::GetDiskAverages(int32_t seconds) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  std::vector<DiskAverage> averages;
  if (!LOG_ASSERT(seconds > 0)) return averages;
  for (const auto& [id, drive] : drives_) {
    averages.push_back({id, GetAverageStats(drive.load, seconds), GetAverageStats(drive.queue, seconds),
                        GetAverageStats(drive.read, seconds), GetAverageStats(drive.write, seconds)});
  }
  return averages;
}

std::map<int64_t, SessionStatController::DiskStats> SessionStatController::GetDrives() const {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  return drives_;
}

bool SessionStatController::IsListingInProgress() const {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  return listing_in_progress_;
}

std::map<uint64_t, std::pair<bool, bool>> SessionStatController::GetRelayOnlyTransfers() const {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  return relay_only_ ? *relay_only_ : std::map<uint64_t, std::pair<bool, bool>>{};
}

template void SessionStatController::AddSample(Series<uint8_t>&, int64_t, uint8_t);
template void SessionStatController::AddSample(Series<uint16_t>&, int64_t, uint16_t);
template void SessionStatController::AddSample(Series<uint64_t>&, int64_t, uint64_t);
template void SessionStatController::SerializeDataToBencoding(const Series<uint8_t>&, BencodedList*, int64_t, int64_t);
template void SessionStatController::SerializeDataToBencoding(const Series<uint16_t>&, BencodedList*, int64_t,
                                                              int64_t);
template void SessionStatController::SerializeDataToBencoding(const Series<uint64_t>&, BencodedList*, int64_t,
                                                              int64_t);
template uint8_t SessionStatController::GetAverageStats(const Series<uint8_t>&, int32_t);
template uint16_t SessionStatController::GetAverageStats(const Series<uint16_t>&, int32_t);
template uint64_t SessionStatController::GetAverageStats(const Series<uint64_t>&, int32_t);

}  // namespace zuza
