#pragma once
// FakeSessionStatHost: what the statistics read of the manager, set by the
// test. StatTestGuard gives a test the process-wide collector as a new
// process has it (queueing, counters unloaded) with the host installed, and
// puts it back so at the end; on the thread that stands for the core
// message thread, under the core lock.

#include <cstdint>
#include <memory>
#include <vector>

#include "codec/benc_dict.h"
#include "core/core_lock.h"
#include "core/run_context.h"
#include "core/usage_counters.h"
#include "statistics/session_stat_controller.h"
#include "statistics/stat.h"

namespace zuza {

class FakeSessionStatHost : public SessionStatHost {
 public:
  bool IsStateLoaded() const override { return state_loaded; }
  bool IsShuttingDown() const override { return shutting_down; }
  uint32_t GetDownloadSpeed() const override { return download_speed; }
  uint32_t GetUploadSpeed() const override { return upload_speed; }
  std::vector<StatFolder> GetFolders() const override { return folders; }
  const std::shared_ptr<DiskIO>& GetDiskIO() const override { return disk_io; }
  const SystemResources* GetSystemResources() const override { return resources; }
  const std::shared_ptr<RunContext>& GetRunContext() const override { return run_context; }

  bool state_loaded = true;
  bool shutting_down = false;
  uint32_t download_speed = 0;
  uint32_t upload_speed = 0;
  std::vector<StatFolder> folders;
  std::shared_ptr<DiskIO> disk_io;
  const SystemResources* resources = nullptr;
  std::shared_ptr<RunContext> run_context = std::make_shared<RunContext>();
};

class StatTestGuard {
 public:
  explicit StatTestGuard(SessionStatHost* host) {
    CoreLock lock;
    GetStat().Reset();
    GetStat().SetHost(host);
  }
  ~StatTestGuard() {
    CoreLock lock;
    GetStat().CloseConnections();
    GetStat().SetHost(nullptr);
    GetStat().Reset();
  }
  StatTestGuard(const StatTestGuard&) = delete;
  StatTestGuard& operator=(const StatTestGuard&) = delete;

  // The counters as a state file without them loads them.
  static void LoadCounters() { GetUsageCounters().Load(BencodedDict()); }
};

}  // namespace zuza
