#include "resources/system_resources.h"

#include <algorithm>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "base/cloud_path.h"
#include "base/log.h"
#include "base/number_text.h"
#include "diskio/disk_io.h"
#include "entries/pv_info.h"
#include "entries/vavo_file_entry.h"
#include "files/path_lookup.h"
#include "resources/system_resources_jobs.h"
#include "settings/setting_ids.h"
#include "settings/transfer_settings.h"

namespace zuza {

namespace {

constexpr int64_t kDrivePollSeconds = 60;
// Free space at or above this marks cloud storage, which is not estimated.
constexpr uint64_t kCloudSpace = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());

void SortByPathDescending(std::vector<DiskInfo>& drives) {
  std::stable_sort(drives.begin(), drives.end(),
                   [](const DiskInfo& a, const DiskInfo& b) { return a.path > b.path; });
}

// The piece size of a file: the smallest power of two, at least 1024, that
// holds size / total_pieces bytes (rounded up).
uint64_t PieceSize(uint64_t size, uint32_t total_pieces) {
  const uint64_t wanted = (size + total_pieces - 1) / total_pieces;
  uint64_t piece = 1024;
  while (piece < wanted) piece <<= 1;
  return piece;
}

// The size of the entry's previous version, when it has a record of one.
std::optional<uint64_t> PreviousVersionSize(const VavoFileEntry& file) {
  const VavoFileEntry::PVInfo& previous = file.GetPVInfo();
  if (previous.type == EntryType::kUnknown || previous.size == UINT64_MAX) return std::nullopt;
  return previous.size;
}

// A byte prefix that ends at a component boundary: the drive at /data/big
// does not hold /data/bigger.
bool IsOnDrive(const std::string& path, const std::string& mount) {
  if (!path.starts_with(mount)) return false;
  return path.size() == mount.size() || mount.empty() || mount.back() == '/' || path[mount.size()] == '/';
}

int64_t ToSignedBytes(uint64_t bytes) {
  return static_cast<int64_t>(std::min(bytes, static_cast<uint64_t>(std::numeric_limits<int64_t>::max())));
}

}  // namespace

SystemResources::SystemResources(std::shared_ptr<TransferSettings> settings,
                                 std::shared_ptr<DiskIO> job_runner, ResourceFolders& folders,
                                 SettingsView main_settings)
    : settings_(std::move(settings)),
      main_settings_(main_settings),
      job_runner_(std::move(job_runner)),
      folders_(folders),
      self_(std::make_shared<SystemResources*>(this)) {}

SystemResources::~SystemResources() = default;

void SystemResources::OnSecondsTick(int64_t now_seconds) {
  const int64_t cpu_interval =
      main_settings_->collect_stats.load(std::memory_order_relaxed) != 0
          ? 1
          : main_settings_->agent_resources_update_interval.load(std::memory_order_relaxed);
  if (now_seconds - last_cpu_poll_ > cpu_interval) {
    last_cpu_poll_ = now_seconds;
    QueueCpuStats();
  }
  if (now_seconds - last_drive_poll_ > kDrivePollSeconds) {
    last_drive_poll_ = now_seconds;
    QueueDiskStats();
  }
  const double percent = StringToDouble(settings_->Get<std::string>(kDiskMinFreeSpace));
  min_free_percent_ = std::clamp(percent, 0.0, 100.0);
}

void SystemResources::QueueCpuStats() {
  std::weak_ptr<SystemResources*> alive = self_;
  Worker::JobPtr job(new CpuStatsJob([alive](uint64_t total, uint64_t busy, uint64_t process) {
    if (auto self = alive.lock()) (*self)->SetCpuTimes(total, busy, process);
  }));
  job_runner_->QueueJob(job);
}

std::map<int64_t, std::string> SystemResources::CollectDriveRequests() const {
  std::map<int64_t, std::string> requests;
  for (const BaseTransfer* folder : folders_.ListFolders()) {
    const int64_t drive_id = FolderDriveId(folder);
    if (drive_id != -1) requests[drive_id] = folders_.GetPath(*folder);
  }
  return requests;
}

void SystemResources::QueueDiskStats() {
  std::map<int64_t, std::string> requests = CollectDriveRequests();
  std::weak_ptr<SystemResources*> alive = self_;
  Worker::JobPtr job(new DiskStatsJob(
      [alive](std::vector<DiskInfo> drives) {
        if (auto self = alive.lock()) (*self)->SetDiskStats(std::move(drives));
      },
      std::move(requests)));
  job_runner_->QueueJob(job);
}

void SystemResources::OnTransferAdded(BaseTransfer* transfer) {
  if (!transfer) return;
  std::string path = folders_.GetPath(*transfer);
  if (path.empty() || IsCloudPath(path)) return;
  for (const DiskInfo& drive : drives_) {
    if (drive.path == path) return;
  }
  std::weak_ptr<SystemResources*> alive = self_;
  Worker::JobPtr job(new AddDiskStatJob(
      [alive](DiskInfo drive) {
        if (auto self = alive.lock()) (*self)->AddDiskStat(std::move(drive));
      },
      std::move(path)));
  job_runner_->QueueJob(job);
}

int64_t SystemResources::FolderDriveId(const BaseTransfer* folder) const {
  if (!folder) return -1;
  return folders_.GetDriveId(*folder).value_or(-1);
}

void SystemResources::OnFilePieceAdded(const VavoFileEntry& file, BaseTransfer* transfer, uint32_t previous_have) {
  if (file.type != EntryType::kFile || file.size <= 0 || file.total_pieces == 0) return;
  if (file.have_pieces != previous_have + 1) return;
  AdjustFreeSpace(FolderDriveId(transfer), ToSignedBytes(PieceSize(static_cast<uint64_t>(file.size), file.total_pieces)));
}

void SystemResources::OnFileDownloadCompleted(const VavoFileEntry& file, BaseTransfer* transfer, bool success) {
  if (!success || !transfer) return;
  // Nothing is known of a folder without a files controller.
  const std::optional<int64_t> drive_id = folders_.GetDriveId(*transfer);
  if (!drive_id) return;
  int64_t bytes = std::max<int64_t>(file.size, 0);
  if (const std::optional<uint64_t> previous = PreviousVersionSize(file)) {
    const uint64_t versioning_limit =
        static_cast<uint64_t>(
            std::max(main_settings_->max_file_size_for_versioning.load(std::memory_order_relaxed), 0))
        << 20;
    const bool freed = *previous > versioning_limit || !folders_.IsArchiveEnabled(*transfer);
    if (freed) bytes -= ToSignedBytes(*previous);
  }
  AdjustFreeSpace(*drive_id, bytes);
}

void SystemResources::OnFileDeleted(const VavoFileEntry& file, BaseTransfer* transfer) {
  if (!transfer) return;
  const VavoFileEntry* current = folders_.FindEntry(*transfer, file.GetPath());
  if (!current || current->type != EntryType::kFile || current->size <= 0) return;
  if (current->IsPresentLocally(false)) {
    AdjustFreeSpace(FolderDriveId(transfer), -current->size);
  } else if (const std::optional<uint64_t> previous = PreviousVersionSize(*current)) {
    AdjustFreeSpace(FolderDriveId(transfer), -ToSignedBytes(*previous));
  }
}

bool SystemResources::CheckDiskSpace(int64_t device_id, uint64_t required) {
  if (!settings_->Get<bool>(kDiskCheckFreeSpace) || device_id == -1) return true;
  const int64_t gb = settings_->Get<int32_t>(kDiskMinFreeSpaceGb);
  const double percent = min_free_percent_;
  const bool limited = gb != 0 || percent > 0;

  auto drive = std::find_if(drives_.begin(), drives_.end(),
                            [device_id](const DiskInfo& d) { return d.device == device_id; });
  if (drive == drives_.end()) {
    LogMaskedStrict(kLogFiles, "SYS_RES: No drive with id %Lu found, will refresh drive stats",
                    static_cast<uint64_t>(device_id));
    last_drive_poll_ = 0;
    return !limited;
  }
  const uint64_t free = static_cast<uint64_t>(drive->freeSpace);
  const uint64_t capacity = static_cast<uint64_t>(drive->capacity);
  bool enough;
  if (free < required) {
    LogMaskedStrict(kLogFiles, "SYS_RES: disk_free: %Lu is less then required %Lu", free, required);
    enough = false;
  } else if (!limited) {
    return true;
  } else {
    const uint64_t left = free - required;
    const bool above_gb = gb <= 0 || left >= (static_cast<uint64_t>(gb) << 30);
    // Capacity 0 gives no percentage to compare with.
    const bool above_percent =
        capacity == 0 || percent <= static_cast<double>(left) * 100.0 / static_cast<double>(capacity);
    enough = above_gb && above_percent;
  }
  if (!enough) {
    LogMaskedStrict(
        kLogFiles,
        "SYS_RES: low disk space on device: disk_free: %Lu disk_total: %Lu min_free_space: %Lu GB / %.f%%",
        free, capacity, static_cast<uint64_t>(gb), percent);
  }
  return enough;
}

DiskInfo SystemResources::FindDriveForPath(const std::string& path, bool resolve) const {
  const std::string target = resolve ? CanonicalizePath(path) : path;
  for (const DiskInfo& drive : drives_) {
    if (IsOnDrive(target, drive.path)) return drive;
  }
  DiskInfo none;
  none.device = -1;
  none.capacity = 0;
  none.freeSpace = 0;
  return none;
}

DiskInfo SystemResources::GetDriveForPath(const std::string& path) const {
  return FindDriveForPath(path, true);
}

uint64_t SystemResources::GetDiskCapacityForPath(const std::string& path) const {
  return static_cast<uint64_t>(GetDriveForPath(path).capacity);
}

uint64_t SystemResources::GetDiskFreeForPath(const std::string& path) const {
  return static_cast<uint64_t>(GetDriveForPath(path).freeSpace);
}

void SystemResources::SetCpuTimes(uint64_t total, uint64_t busy, uint64_t process) {
  const uint64_t old_total = std::exchange(last_total_ticks_, total);
  const uint64_t old_busy = std::exchange(last_busy_ticks_, busy);
  const uint64_t old_process = std::exchange(last_process_ticks_, process);
  if (old_total == 0) return;
  const double elapsed = static_cast<double>(total - old_total);
  // Counters that went backwards give negative shares, counted as none.
  const auto share = [elapsed](uint64_t now, uint64_t before) -> uint32_t {
    if (now == before || elapsed == 0) return 0;
    const double percent = static_cast<double>(static_cast<int64_t>(now - before)) / elapsed * 100;
    return percent <= 0 ? 0 : static_cast<uint32_t>(std::min(percent, 100.0));
  };
  system_cpu_percent_ = share(busy, old_busy);
  process_cpu_percent_ = std::min(share(process, old_process), system_cpu_percent_);
}

void SystemResources::SetDiskStats(std::vector<DiskInfo> drives) {
  drives_ = std::move(drives);
  SortByPathDescending(drives_);
  // A copy: CheckDiskSpace may not change the list, but the walk must not
  // depend on that.
  const std::vector<DiskInfo> polled_drives = drives_;
  for (const DiskInfo& drive : polled_drives) {
    if (CheckDiskSpace(drive.device, 0)) continue;
    // A torrent of a folder on a full drive would only fail its writes.
    const int64_t device = drive.device;
    folders_.UnloadTorrents(
        [device](const ResourceFolders::LoadedTorrent& torrent) {
          if (torrent.drive_id != device) return false;
          const std::string name(torrent.name);
          LogMaskedStrict(kLogFiles, "SYS_RES: Force unloading torrent %s, no available disk space", name.c_str());
          return true;
        },
        "disk space");
  }
  // Folders waiting for space on a polled drive try again.
  for (BaseTransfer* folder : folders_.ListFolders()) {
    const std::optional<int64_t> drive_id = folders_.GetDriveId(*folder);
    if (!drive_id) continue;
    const bool polled = std::any_of(polled_drives.begin(), polled_drives.end(),
                                    [&drive_id](const DiskInfo& drive) { return drive.device == *drive_id; });
    if (!polled) continue;
    folders_.RecheckDiskSpace(
        *folder, [this](int64_t device_id, uint64_t bytes) { return CheckDiskSpace(device_id, bytes); });
  }
}

void SystemResources::AddDiskStat(DiskInfo drive) {
  for (const DiskInfo& known : drives_) {
    if (known.device == drive.device) return;
  }
  drives_.push_back(std::move(drive));
  SortByPathDescending(drives_);
}

void SystemResources::AdjustFreeSpace(int64_t device_id, int64_t bytes) {
  for (DiskInfo& drive : drives_) {
    if (drive.device != device_id) continue;
    if (static_cast<uint64_t>(drive.freeSpace) >= kCloudSpace) return;
    // In 128 bits: free space minus bytes, then kept within 0 and capacity.
    const __int128 adjusted = static_cast<__int128>(drive.freeSpace) - bytes;
    drive.freeSpace = static_cast<int64_t>(std::clamp<__int128>(adjusted, 0, std::max<int64_t>(drive.capacity, 0)));
  }
}

}  // namespace zuza
