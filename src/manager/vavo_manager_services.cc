// The manager's services and its once-a-second work.

#include <chrono>
#include <memory>
#include <utility>
#include <vector>

#include "base/log.h"
#include "base/no_destructor.h"
#include "cloud/cloud_http_client.h"
#include "core/core_listeners.h"
#include "core/core_sequence.h"
#include "core/core_state.h"
#include "core/message_thread.h"
#include "core/profiler.h"
#include "core/run_context.h"
#include "discovery/external_port.h"
#include "discovery/vavo_discovery.h"
#include "disk_cache/disk_io_cache.h"
#include "diskio/disk_io.h"
#include "folder_scanner/vavo_folder_scanner.h"
#include "hashing/chunk_buffer_pool.h"
#include "hashing/hashing_budget.h"
#include "http/http_connection_pool.h"
#include "invites/push_proxy.h"
#include "jobs/worker_pool.h"
#include "logging/debug_options.h"
#include "manager/entry_controller.h"
#include "manager/push_proxy_http_poster.h"
#include "manager/speed_scheduler.h"
#include "manager/vavo_manager.h"
#include "mydevices/master_folder_controller.h"
#include "net/dns_resolver.h"
#include "notifications/event_notifications_controller.h"
#include "platform/clock_cache.h"
#include "platform/linux_vavo_platform_api.h"
#include "settings/settings_values.h"
#include "settings/settings_view.h"
#include "statistics/stat.h"
#include "torrent/torrent_controller.h"
#include "transfer/base_transfer.h"

namespace zuza {

namespace {

// Longer than the longest back-off and an exchange answered after quit.
constexpr std::chrono::seconds kCloudLeaseWait{30};

}  // namespace

void VavoManager::CreateCoreServices() {
  disk_io_ = std::make_shared<DiskIO>(run_context_->settings(), SettingsView(g_main_settings));
  worker_pool_ = std::make_shared<WorkerPool>(g_main_settings.worker_threads_count.load(std::memory_order_relaxed));
  run_context_->set_disk_io(disk_io_);
  run_context_->set_worker_pool(worker_pool_);
  // Lookups complete on the core message thread unless they name another
  // queue (the network thread's); requests made before the thread runs wait
  // in its queue.
  auto resolver = std::make_shared<DnsResolver>();
  resolver->SetDefaultQueue(static_cast<int32_t>(GetVavoMessageThread()->AttachDnsResolver(resolver)));
  run_context_->set_dns_resolver(std::move(resolver));
  // Before any folder starts watching.
  run_context_->set_folder_scanner(std::make_shared<VavoFolderScanner>());
  http_pool_ = std::make_shared<HttpConnectionPool>(run_context_);
  SetCloudHttpPool(http_pool_);
  push_proxy_poster_ = std::make_unique<PushProxyHttpPoster>(*http_pool_, run_context_->settings());
  SetPushProxyPoster(push_proxy_poster_.get());
}

void VavoManager::ReleaseHttpPool() {
  if (!http_pool_) return;
  // Connections made from here on get no lease and send nothing; those that
  // hold one finish first: after quit every send is answered at once, and a
  // back-off waits 16 s at most.
  if (TakeBackCloudHttpPool(kCloudLeaseWait)) {
    http_pool_.reset();
    return;
  }
  // Their holders may still send: the pool stays, and its thread runs, until
  // the process ends.
  LogLine("VavoManager: cloud connections still hold the HTTP client; it is left running");
  static NoDestructor<std::shared_ptr<HttpConnectionPool>> kept;
  *kept = std::move(http_pool_);
}

void VavoManager::CreateDiskIOCache() {
  disk_io_cache_ = std::make_shared<DiskIOCache>(
      DiskIOCacheLimit(g_main_settings.diskio_cache_limit.load(std::memory_order_relaxed), VavoPlatformAPI::GetPhysicalMemory()));
  run_context_->set_disk_cache(disk_io_cache_);
}

void VavoManager::SetProfiling(bool on) {
  if (on)
    GetProfiler()->StartWriter();
  else
    GetProfiler()->StopWriter();
}

uint16_t VavoManager::ExternalPort() const { return GetReportedExternalPort(); }

void VavoManager::SecondsTick() {
  ZUZA_DCHECK_CORE_LOCKED();
  if (shutting_down_) return;
  if (stop_sources_.IsEmpty()) {
    // A copy: a transfer's tick may reach listeners that change the list.
    const std::vector<std::shared_ptr<BaseTransfer>> transfers = transfers_;
    for (const std::shared_ptr<BaseTransfer>& transfer : transfers) transfer->ScheduleStateVavoWithPeers();
    // Every folder's discovery, then the LAN pings they queued.
    VavoDiscovery::OnSecondsTickAll(SettingsView(g_main_settings));
  }
  // Pause sources first: a timed pause from the API lifts its pause before
  // its stop on the same tick.
  pause_sources_.Tick();
  stop_sources_.Tick();
  PurgeExpiredTransferJobs();
  RunIndexingSchedule();
  if (!SaveStateIfChanged()) LogMasked(kLogCore, "VavoManager::SecondsTick: failes to save configuration file");
  UpdateVavoStatus();
  GetCoreListenerList().Notify(&VavoCoreListener::OnSecondsTick, CachedWallClockSeconds.load());
  // Each component's own second, in this order: the my-devices controller
  // (the join watch and a left folder's deletion; the folder itself ticks
  // as a core listener, above), the event notifications (their sweep and
  // unread count), the usage statistics (the queued events, "startup" and
  // "checkin"), then the entry view, which reports the watched entries that
  // changed.
  master_folder_controller_->SecondsTick();
  event_notifications_->OnSecondsTick();
  GetStat().Tick();
  entry_controller_->OnSecondsTick();
  if (DebugOptions* options = GetDebugOptions()) options->ReloadIfChanged();
  if (const std::shared_ptr<VavoFolderScanner>& scanner = run_context_->folder_scanner()) scanner->SecondsTick();
  speed_scheduler_->SecondsTick();
  core_state_->Tick();
  // The system-resources monitor ticks as a core listener (OnSecondsTick
  // above).
  torrent_controller_->Tick();
  if (disk_io_) disk_io_->SecondsTick();
  if (hashing_budget_) hashing_budget_->GetChunkPool()->SecondsTick();
  session_stats_->OnSecondsTick();
}

// Ticks with the other core listeners.
const SystemResources* VavoManager::GetSystemResources() const { return system_resources_.get(); }

}  // namespace zuza
