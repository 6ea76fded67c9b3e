#pragma once
// The measuring jobs of SystemResources (resources/system_resources.h). Each runs
// on the disk I/O service, touching only its own members, and hands its
// result to a callback on the core message thread when it completes.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "jobs/worker_job.h"
#include "resources/system_resources.h"

namespace zuza {

// Reads the machine's total and busy ticks and this process's ticks.
class CpuStatsJob : public Worker::Job {
 public:
  using Callback = std::function<void(uint64_t total, uint64_t busy, uint64_t process)>;
  explicit CpuStatsJob(Callback callback) : callback_(std::move(callback)) {}

  bool Run() override;
  void Complete() override { callback_(total_, busy_, process_); }

 private:
  Callback callback_;
  uint64_t total_ = 0;
  uint64_t busy_ = 0;
  uint64_t process_ = 0;
};

// Probes every local volume, then the folders whose drives the volumes did
// not cover. Hands over the drives in ascending device-id order.
class DiskStatsJob : public Worker::Job {
 public:
  using Callback = std::function<void(std::vector<DiskInfo> drives)>;
  // requests: a folder's drive id to the folder's path.
  DiskStatsJob(Callback callback, std::map<int64_t, std::string> requests)
      : callback_(std::move(callback)), requests_(std::move(requests)) {}

  bool Run() override;
  void Complete() override;

  const std::map<int64_t, DiskInfo>& GetResults() const { return results_; }

 private:
  Callback callback_;
  std::map<int64_t, DiskInfo> results_;  // by device id
  std::map<int64_t, std::string> requests_;
};

// Probes one path. The callback is not called for a drive that cannot be
// identified (device id -1).
class AddDiskStatJob : public Worker::Job {
 public:
  using Callback = std::function<void(DiskInfo drive)>;
  AddDiskStatJob(Callback callback, std::string path) : callback_(std::move(callback)), path_(std::move(path)) {}

  bool Run() override;
  void Complete() override;

  const DiskInfo& GetResult() const { return result_; }

 private:
  Callback callback_;
  std::string path_;
  DiskInfo result_;
};

// Probes the path and logs the drive line, and the filtered-out line for a
// drive that cannot be identified.
DiskInfo ProbeAndLogDrive(const std::string& path);

}  // namespace zuza
