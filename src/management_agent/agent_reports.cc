#include "management_agent/agent_reports.h"

#include <limits>
#include <vector>

#include "codec/benc_dict.h"
#include "codec/benc_list.h"
#include "core/message_thread.h"
#include "diskio/disk_io.h"
#include "manager/vavo_manager.h"
#include "net/network_thread.h"
#include "platform/clock_cache.h"
#include "platform/linux_vavo_platform_api.h"
#include "platform/load_meter.h"
#include "resources/system_resources.h"
#include "statistics/session_stat_controller.h"

namespace zuza {

BencodedDict BuildResourcesReport() {
  BencodedDict report;
  report.SetInt64("total_memory", static_cast<int64_t>(VavoPlatformAPI::GetPhysicalMemory()));
  report.SetInt64("free_memory", static_cast<int64_t>(VavoPlatformAPI::GetMemoryStatus()));
  report.SetInt64("process_used_memory", static_cast<int64_t>(VavoPlatformAPI::GetProcessMemory()));
  VavoManager* manager = GetVavoManager();
  const SystemResources* resources = manager ? manager->GetSystemResources() : nullptr;
  report.SetInt("cpu_load", resources ? static_cast<int32_t>(resources->GetSystemCpuPercent()) : 0);
  report.SetInt("process_cpu_load", resources ? static_cast<int32_t>(resources->GetProcessCpuPercent()) : 0);
  DiskIO* disk_io = manager ? manager->GetDiskIO().get() : nullptr;
  report.SetInt("disk_load", disk_io ? static_cast<int32_t>(disk_io->GetMaxDriveLoad() * 100) : 0);
  report.SetInt64("uptime", GetSecondsSinceStart());
  BencodedList* volumes = report.AddList("volumes");
  if (resources) WriteVolumes(*volumes, resources->GetDrives());
  return report;
}

void WriteVolumes(BencodedList& volumes, std::span<const DriveInfo> drives) {
  auto size = [](int64_t bytes) { return bytes < 0 ? std::numeric_limits<int64_t>::max() : bytes; };
  for (const DriveInfo& drive : drives) {
    BencodedDict* volume = volumes.AddDict();
    volume->SetText("path", drive.path);
    volume->SetInt64("total", size(drive.capacity));
    volume->SetInt64("free", size(drive.freeSpace));
    volume->SetInt64("id", drive.id);
    volume->SetInt64("type", static_cast<int64_t>(drive.type));
  }
}

void CollectAgentStats(BencodedDict& stats, int32_t seconds) {
  VavoManager* manager = GetVavoManager();
  if (!manager) return;
  SessionStatController& session = manager->GetSessionStats();
  stats.SetInt64("cpu", static_cast<int64_t>(session.GetAverage(SessionStatController::kCpuChart, seconds)));
  stats.SetInt64("mem",
                 static_cast<int64_t>(session.GetAverage(SessionStatController::kMemoryChart, seconds)));
  stats.SetInt64("up",
                 static_cast<int64_t>(session.GetAverage(SessionStatController::kUploadChart, seconds)));
  stats.SetInt64("dn",
                 static_cast<int64_t>(session.GetAverage(SessionStatController::kDownloadChart, seconds)));
  const VavoMessageThread* core_thread = GetVavoMessageThread();
  stats.SetInt64("mtl", core_thread ? static_cast<int64_t>(core_thread->GetLoadMeter().GetLoad() * 100) : 0);
  stats.SetInt64("ntl", static_cast<int64_t>(GetNetworkLoadMeter().GetLoad() * 100));
  const std::vector<SessionStatController::DiskAverage> disks = session.GetDiskAverages(seconds);
  if (disks.empty()) return;
  BencodedList* list = stats.AddList("d");
  for (const SessionStatController::DiskAverage& disk : disks) {
    BencodedDict* entry = list->AddDict();
    entry->SetInt64("id", disk.id);
    entry->SetInt("l", disk.load);
    entry->SetInt64("q", static_cast<int64_t>(disk.queue));
    entry->SetInt64("r", static_cast<int64_t>(disk.read));
    entry->SetInt64("w", static_cast<int64_t>(disk.write));
  }
}

}  // namespace zuza
