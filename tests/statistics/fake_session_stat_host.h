#pragma once
// FakeSessionStatHost: the statistics' view of the manager, as a test sets
// it: its flags, speeds, folders and services are plain members.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "core/run_context.h"
#include "statistics/session_stat_controller.h"

namespace zuza {

class FakeSessionStatHost : public SessionStatHost {
 public:
  bool IsStateLoaded() const override { return state_loaded; }
  bool IsShuttingDown() const override { return shutting_down; }
  uint32_t GetDownloadSpeed() const override { return download_speed; }
  uint32_t GetUploadSpeed() const override { return upload_speed; }
  std::vector<StatFolder> GetFolders() const override { return folders; }
  std::vector<StatFolder> GetSnapshotFolders() const override { return folders; }
  const std::shared_ptr<DiskIO>& GetDiskIO() const override { return disk_io; }
  const SystemResources* GetSystemResources() const override { return resources; }
  const std::shared_ptr<RunContext>& GetRunContext() const override { return run_context; }
  std::optional<uint32_t> GetMyDevicesCount() const override { return my_devices; }
  std::optional<uint64_t> GetStatUserId() const override { return user_id; }

  bool state_loaded = true;
  bool shutting_down = false;
  uint32_t download_speed = 0;
  uint32_t upload_speed = 0;
  std::vector<StatFolder> folders;
  std::shared_ptr<DiskIO> disk_io;
  const SystemResources* resources = nullptr;
  std::shared_ptr<RunContext> run_context = std::make_shared<RunContext>(SettingsView(g_main_settings));
  std::optional<uint32_t> my_devices;
  std::optional<uint64_t> user_id;
};

}  // namespace zuza
