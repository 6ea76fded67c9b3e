#include "resources/system_resources_jobs.h"

#include <utility>

#include "base/log.h"
#include "files/path_lookup.h"
#include "platform/linux_vavo_platform_api.h"

namespace zuza {

DiskInfo ProbeAndLogDrive(const std::string& path) {
  DiskInfo drive = ProbeDriveInfo(path);
  LogMaskedStrict(kLogFiles, "SYS_RES: drive \"%s\", id: %Lu, capacity: %Lu, free_space: %Lu",
                  drive.path.c_str(), static_cast<uint64_t>(drive.device),
                  static_cast<uint64_t>(drive.capacity), static_cast<uint64_t>(drive.freeSpace));
  if (drive.device == -1)
    LogMaskedStrict(kLogFiles, "SYS_RES: drive \"%s\" is filtered out", drive.path.c_str());
  return drive;
}

bool CpuStatsJob::Run() {
  VavoPlatformAPI::GetCpuTimes(&total_, &busy_, &process_);
  return true;
}

bool DiskStatsJob::Run() {
  for (const std::string& volume : VavoPlatformAPI::GetLocalVolumes()) {
    DiskInfo drive = ProbeAndLogDrive(CanonicalizePath(volume));
    if (drive.device == -1) continue;
    results_.emplace(drive.device, std::move(drive));
  }
  for (const auto& [drive_id, path] : requests_) {
    if (results_.contains(drive_id)) continue;
    DiskInfo drive = ProbeAndLogDrive(path);
    results_.emplace(drive.device, std::move(drive));
  }
  return true;
}

void DiskStatsJob::Complete() {
  std::vector<DiskInfo> drives;
  drives.reserve(results_.size());
  for (auto& [device, drive] : results_) drives.push_back(std::move(drive));
  callback_(std::move(drives));
}

bool AddDiskStatJob::Run() {
  result_ = ProbeAndLogDrive(path_);
  return true;
}

void AddDiskStatJob::Complete() {
  if (result_.device != -1) callback_(std::move(result_));
}

}  // namespace zuza
