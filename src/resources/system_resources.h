#pragma once
// SystemResources: watches the machine the daemon runs on. It samples the
// CPU use of the whole system and of this process, keeps a list of drives
// with their capacity and free space, follows the file notifications to
// estimate each drive's free space between polls, and applies the low
// disk-space policy (CheckDiskSpace).
//
// The measurements run as jobs on the disk I/O service; their results come
// back on the core message thread, which also delivers the notifications
// and the tick. The monitor has no lock: every call, queries included, is
// made on the core message thread. The manager owns it; the disk I/O service
// and the settings store are shared with it; the folders are read through
// ResourceFolders.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/vavo_core_listener.h"
#include "files/drive_info.h"
#include "resources/resource_folders.h"
#include "settings/settings_view.h"

namespace zuza {

class DiskIO;
class TransferSettings;

// One drive as the probe fills it: kind, disk id, device id (-1 unknown,
// which also marks cloud storage), capacity, free space and the path probed.
using DiskInfo = DriveInfo;

class SystemResources final : public VavoCoreListener {
 public:
  // settings is the global store (disk_check_free_space,
  // disk_min_free_space_gb, disk_min_free_space); job_runner runs the jobs;
  // folders are the ones the drive poll covers. folders outlives the
  // monitor. main_settings gives the polling interval and the versioning
  // limit.
  SystemResources(std::shared_ptr<TransferSettings> settings, std::shared_ptr<DiskIO> job_runner,
                  ResourceFolders& folders, SettingsView main_settings);
  ~SystemResources();
  SystemResources(const SystemResources&) = delete;
  SystemResources& operator=(const SystemResources&) = delete;

  // Queues the CPU sample and the drive poll when they are due, and
  // refreshes the minimum free percent.
  void OnSecondsTick(int64_t now_seconds) override;

  void OnTransferAdded(BaseTransfer* transfer) override;
  void OnFilePieceAdded(const VavoFileEntry& file, BaseTransfer* transfer, uint32_t previous_have) override;
  void OnFileDownloadCompleted(const VavoFileEntry& file, BaseTransfer* transfer, bool success) override;
  void OnFileDeleted(const VavoFileEntry& file, BaseTransfer* transfer) override;

  // Whether required bytes may be written to the drive of the device id.
  bool CheckDiskSpace(int64_t device_id, uint64_t required);

  // The first drive whose path is a prefix of the path ending at a "/" or at
  // its end (the longest, as the list is sorted descending; an empty path
  // holds every path), after making the path canonical when resolve is set;
  // device -1, capacity 0 and free space 0 when none.
  DiskInfo FindDriveForPath(const std::string& path, bool resolve) const;
  // FindDriveForPath with the path made canonical.
  DiskInfo GetDriveForPath(const std::string& path) const;
  uint64_t GetDiskCapacityForPath(const std::string& path) const;
  uint64_t GetDiskFreeForPath(const std::string& path) const;

  // Percent (0..100) of the machine's and of this process's CPU time in the
  // interval between the last two samples; 0 until there are two.
  uint32_t GetSystemCpuPercent() const { return system_cpu_percent_; }
  uint32_t GetProcessCpuPercent() const { return process_cpu_percent_; }

  // The job completions.
  void SetCpuTimes(uint64_t total, uint64_t busy, uint64_t process);
  // The drives of a poll, replacing the list.
  void SetDiskStats(std::vector<DiskInfo> drives);
  // One more drive, unless its device id is listed already.
  void AddDiskStat(DiskInfo drive);
  // Bytes written (positive) or freed (negative) on the drives of the
  // device id, kept within 0 and each drive's capacity.
  void AdjustFreeSpace(int64_t device_id, int64_t bytes);

  // What the drive poll probes besides the volumes: per drive id of a
  // folder (not -1), the path of the last folder on it.
  std::map<int64_t, std::string> CollectDriveRequests() const;

  // Sorted by path, descending.
  const std::vector<DiskInfo>& GetDrives() const { return drives_; }
  double GetMinFreePercent() const { return min_free_percent_; }

 private:
  // The folder's drive id; -1 without a files controller.
  int64_t FolderDriveId(const BaseTransfer* folder) const;
  void QueueCpuStats();
  void QueueDiskStats();

  const std::shared_ptr<TransferSettings> settings_;
  const SettingsView main_settings_;
  const std::shared_ptr<DiskIO> job_runner_;
  ResourceFolders& folders_;
  uint64_t last_total_ticks_ = 0;
  uint64_t last_busy_ticks_ = 0;
  uint64_t last_process_ticks_ = 0;
  uint32_t system_cpu_percent_ = 0;
  uint32_t process_cpu_percent_ = 0;
  int64_t last_cpu_poll_ = 0;
  std::vector<DiskInfo> drives_;
  double min_free_percent_ = 0;
  int64_t last_drive_poll_ = 0;
  // Lets a job's completion find out whether the monitor is still there.
  std::shared_ptr<SystemResources*> self_;
};

}  // namespace zuza
