#include "manager/vavo_manager.h"

#include <atomic>
#include <clocale>
#include <cstdio>
#include <future>

#include "arena/numa_arena_alloc.h"
#include "base/log.h"
#include "codec/benc_dict.h"
#include "config/vavo_config.h"
#include "config_apply/config_target.h"
#include "config_apply/vavo_config_applier.h"
#include "content_index/global_file_storage.h"
#include "core/core_listeners.h"
#include "core/core_lock.h"
#include "core/core_state.h"
#include "core/message_thread.h"
#include "core/profiler.h"
#include "core/run_context.h"
#include "core/vavo_notification.h"
#include "database/sqlite_db.h"
#include "discovery/external_port.h"
#include "discovery/relay_connection.h"
#include "discovery/tracker_controller.h"
#include "discovery/tunnel_check_connection.h"
#include "discovery/vavo_discovery.h"
#include "discovery/vavo_packet_handler_list.h"
#include "disk_cache/disk_io_cache.h"
#include "diskio/disk_io.h"
#include "files_controller/vavo_files_controller.h"
#include "hashing/hashing_budget.h"
#include "history/vavo_log_controller.h"
#include "http/http_connection_pool.h"
#include "http/webui_listener.h"
#include "invites/push_proxy.h"
#include "jobs/worker_pool.h"
#include "lan_discovery/lan_discovery.h"
#include "logging/crash_dump.h"
#include "logging/debug_options.h"
#include "manager/crypto_self_tests.h"
#include "manager/entry_controller.h"
#include "manager/manager_config_target.h"
#include "manager/manager_core_state_sources.h"
#include "manager/manager_transfer_host.h"
#include "manager/network_change_message.h"
#include "manager/push_proxy_http_poster.h"
#include "manager/speed_scheduler.h"
#include "manager/vavo_desktop_logic.h"
#include "manager/webui_action_processor.h"
#include "manager/manager_master_folder_host.h"
#include "mydevices/master_folder_controller.h"
#include "mydevices/vavo_master_folder.h"
#include "net/connection_pool.h"
#include "netconfig/network_lock.h"
#include "netconfig/network_state.h"
#include "feedback/feedback_controller.h"
#include "notifications/event_notifications_controller.h"
#include "platform/clock_cache.h"
#include "platform/event_object.h"
#include "platform/util_posix.h"
#include "port_mapping/port_mapping.h"
#include "port_mapping/vavo_network_change_thread_message.h"
#include "resources/system_resources.h"
#include "settings/setting_ids.h"
#include "settings/setting_ops.h"
#include "settings/settings_events.h"
#include "settings/settings_values.h"
#include "settings/settings_view.h"
#include "settings/transfer_settings.h"
#include "statistics/stat.h"
#include "torrent/torrent_controller.h"
#include "torrent/torrent_session.h"
#include "transfer/base_transfer.h"
#include "transfer/folder_state.h"
#include "transfer/vavo_folder.h"
#include "transfer/vostrel_cpu_vavo_folder.h"

namespace zuza {

namespace {

constexpr char kSettingsFileName[] = "settings.dat";
// The longest the shutdown waits for one pass of the core message thread
// before it ticks the torrent controller again.
constexpr uint32_t kTorrentUnloadRoundMs = 100;
// The pause after each such pass while torrents remain: work held on other
// threads (a cloud write queued on a disk worker) lets its torrent go in its
// own time, and an idle message thread would otherwise turn the wait into a
// spin of ticks.
constexpr uint32_t kTorrentUnloadPauseMs = 20;
// The shutdown's poll of the usage statistics' requests.
constexpr uint32_t kStatPollMs = 50;

std::atomic<VavoManager*> g_manager{nullptr};
// The manager as vavo.conf's application sees it; lives with g_manager.
std::unique_ptr<ManagerConfigTarget> g_config_target;

// The settings tell the core through the message thread: the load runs under
// the network mutex, which must not be held while the core lock is taken.
void OnSettingsLoadedEvent() {
  PostCallbackToMessageThread([] { GetCoreListenerList().Notify(&VavoCoreListener::OnSettingsLoaded); });
}

void OnSettingChangedEvent(const char* name) {
  const GlobalSettingId id = FindSettingId(name);
  if (id == kNoGlobalSettingId) return;
  PostCallbackToMessageThread(
      [id] { GetCoreListenerList().Notify(&VavoCoreListener::OnSettingsChanged, static_cast<uint32_t>(id)); });
}

void OnSettingsFileStateEvent(bool success) {
  ReportStateFileAccess(kSettingsFileName, success);
  PostCallbackToMessageThread([success] {
    if (VavoManager* manager = GetVavoManager())
      manager->GetCoreState().ReportSettingsFileAccess(kSettingsFileName, success);
  });
}

constexpr SettingsEventHandlers kSettingsEventHandlers = {&OnSettingsFileStateEvent, &OnSettingsLoadedEvent,
                                                          &OnSettingChangedEvent};

void LoadManagerState() {
  if (VavoManager* manager = GetVavoManager()) manager->LoadState();
}

void ManagerSecondsTick() {
  if (VavoManager* manager = GetVavoManager()) manager->SecondsTick();
}

}  // namespace

VavoManager::VavoManager()
    : run_context_(MakeRunContext(MakeDefaultRunContext(SettingsView(g_main_settings)))),
      session_stats_(std::make_unique<SessionStatController>(this)),
      event_notifications_(std::make_unique<EventNotificationsController>(event_notifications_host_)),
      master_folder_host_(std::make_unique<ManagerMasterFolderHost>(*this)),
      master_folder_controller_(std::make_unique<MasterFolderController>(master_folder_host_.get())),
      history_(std::make_unique<VavoLogController>(run_context_->settings(), folder_views_)),
      core_state_(std::make_unique<CoreState>(std::make_unique<ManagerCoreStateSources>(this),
                                              SettingsView(g_main_settings))),
      entry_controller_(std::make_shared<EntryController>()),
      speed_scheduler_(std::make_unique<SpeedScheduler>(*this)),
      desktop_logic_(std::make_unique<VavoDesktopLogic>(*this)) {
  // Before any copy of the context is handed out, so that every copy finds
  // the controller.
  torrent_controller_ = std::make_shared<TorrentController>();
  run_context_->set_torrent_controller(torrent_controller_);
  run_context_->set_history_reporter(history_reporter_);
  run_context_->set_transfer_events_host(&transfer_events_host_);
  // Every copy of the context handed out from here on carries them.
  run_context_->set_next_event_id([this] { return NextEventId(); });
  run_context_->set_raise_event_id([this](uint64_t value) { RaiseEventId(value); });
  // The monitor is made by Start and let go of after the core message
  // thread, the only one that asks, has stopped.
  run_context_->set_check_disk_space([this](int64_t device_id, uint64_t bytes) {
    return !system_resources_ || system_resources_->CheckDiskSpace(device_id, bytes);
  });
  run_context_->set_schedule_save_state([this] { ScheduleSaveState(); });
  transfer_host_ = std::make_unique<ManagerTransferHost>(
      pause_sources_, stop_sources_,
      [this] {
        ZUZA_DCHECK_CORE_LOCKED();
        return user_identity_;
      },
      [] { return static_cast<int32_t>(NetworkState::GetCurrent().type); }, [this] { return device_name_; },
      agent_tags_);
  // The folders name their peers in the event history and tell it when a
  // peer is synced.
  transfer_host_->SetPeerEvents(history_.get());
  transfer_host_->SetUsageEvents(&GetStat());
  {
    CoreLock stat_lock;
    GetStat().SetHost(this);
  }
  // Plain folders are VavoFolder objects, the my-devices folder a
  // VavoMasterFolder, the agent's job folders VostrelCpuVavoFolder ones.
  SetFolderObjectMaker([this](int32_t kind, const RunContext& context) -> std::shared_ptr<BaseTransfer> {
    switch (kind) {
      case 0:
        return std::make_shared<VavoFolder>(context);
      case VavoMasterFolder::kFolderType:
        return std::make_shared<VavoMasterFolder>(context, master_folder_host_.get());
      case VostrelCpuVavoFolder::kFolderType:
        return std::make_shared<VostrelCpuVavoFolder>(context);
      default:
        return nullptr;
    }
  });
  // Locations a transfer finds itself are judged by the manager's rules.
  transfer_host_->SetFolderPathRules(&path_rules_);
  // Members of the folders' access lists are known to the device, not
  // trusted by it.
  transfer_host_->SetIdentityStore(
      [this](const std::shared_ptr<UserIdentity>& identity) { AddIdentityToDB(identity, false); });
  // Invites approve the owner's new devices through the my-devices folder.
  transfer_host_->SetMyDevicesFolderSource([this] { return master_folder_controller_->GetMasterFolder() != nullptr; });
  // A folder switching to selective sync may not nest.
  transfer_host_->SetSelectiveLocationCheck([this](const BaseTransfer& folder, const std::string& path) {
    return CheckSelectiveFolderLocation(folder, path);
  });
  // A folder moving to another directory may not nest, nor take another
  // folder's path.
  transfer_host_->SetFolderLocationCheck(
      [this](const BaseTransfer& folder, const FolderLocation& location, bool selective) {
        return CheckFolderLocation(folder, location, selective);
      });
  transfer_host_->SetFolderPathLookup([this](const BaseTransfer& folder, const std::string& canonical_path) {
    const BaseTransfer* found = FindFolderByPath(canonical_path);
    return found && found != &folder;
  });
  // A key arriving through an invite for a folder the device has already
  // is not taken twice.
  transfer_host_->SetFolderKeyLookup(
      [this](std::span<const uint8_t> key_id) { return FindFolderByShareId(key_id) != nullptr; });
  // A share-files receiver checks its destination against the configured
  // default folder path.
  transfer_host_->SetDefaultFolderPathSource([this] { return GetDefaultFolderPath(true); });
  // Devices of the folders are no recipients of shared files.
  transfer_host_->SetFolderPeerLookup([this](std::span<const uint8_t> peer_id) {
    ZUZA_DCHECK_CORE_LOCKED();
    const PeerID id = PeerID::FromBytes(peer_id);
    for (const BaseTransfer* folder : sync_folders_)
      if (folder->FindPeer(id)) return true;
    return false;
  });
  transfer_host_->SetShareRecipients(&GetUsageCounters().recent_peers());
  SetTransferHost(transfer_host_.get());
  // Issued invites list their requests with the manager's.
  SetInviteAccessRequests(this);
  RegisterCoreListener(CoreListenerEntry(this, "VavoManager"));
  SetCoreListenerFanOut(this);
  // Start-up loads the settings before the message thread runs: their
  // notifications wait in its queue.
  SetSettingsEventHandlers(&kSettingsEventHandlers);
  setlocale(LC_ALL, "en_US.UTF-8");
}

void VavoManager::Start(std::shared_ptr<VavoConfig> config, bool first_run) {
  if (config) {
    ApplyConfig(config);
    if (ConfigTarget* target = GetConfigTarget()) config_applier_->ApplyToManager(first_run, *target);
  }
  // Creates the core mutex before any other thread can race for it.
  {
    CoreLock lock;
    if (first_run) GetStat().ReportInstall();
    GetStat().SetPerformanceTime(Stat::PerformanceTime::kStateLoadStart, CachedWallClockSeconds.load());
  }
  // Before any database is opened.
  SQLiteDb::SetTempDirectory();
  ReadStateFile();
  if (loaded_state_) {
    // No other thread works on the core yet, but the tags tell the core
    // listeners, and core work runs under the core lock.
    CoreLock lock;
    if (const BencodedDict* settings = loaded_state_->GetDictConst("sett"))
      run_context_->settings()->LoadFromDict(*settings);
    SetAgentTags(loaded_state_->GetListConst("tags"));
  }
  history_->Start();
  entry_controller_->Start();
  LoadNumaLibrary(static_cast<unsigned>(run_context_->settings()->Get<int32_t>(kNetNumaNode)));
  RunCryptoSelfTests();
  CreateCoreServices();
  system_resources_ = std::make_unique<SystemResources>(run_context_->settings(), disk_io_, folder_views_,
                                                        SettingsView(g_main_settings));
  RegisterCoreListener(CoreListenerEntry(system_resources_.get(), "15SystemResources"));
  CreateDiskIOCache();
  SetProfilerSettings(run_context_->main_settings());
  SetProfiling(g_main_settings.profiler_enabled.load(std::memory_order_relaxed) != 0);

  CoreLock lock;
  Tracker::Controller::Instance().SetSettings(run_context_->settings());
  Tracker::Controller::Instance().SetMainSettings(run_context_->main_settings());
  core_state_->CheckNetworkAtStart();
  LANDiscovery::Instance().SetSettings(run_context_->main_settings());
  PortMapping::Instance().SetSettings(g_main_settings);
  LANDiscovery::SetDatagramListener(&VavoManager::OnLanDatagram);
  VavoNetworkChangeThreadMessage::SetHandler(&PostNetworkChange);
  // The folders' discoveries take the LAN pings (listed once per process).
  GetVavoPacketHandlers().Register(VavoDiscovery::LanPacketHandler());
  // Accepted peer connections wait in check connections for their first
  // message; once destruction has begun none is taken.
  TunnelCheckConnection::InstallIncomingHandler(run_context_, [this] { return shutting_down_.load(); });
  // The web server's listener opens with the session; a web UI that cannot
  // listen ends the daemon.
  {
    NetworkLockGuard network;
    SetWebuiListenerFailureHandler([this](std::string_view reason) { RequestQuit(1, reason); });
  }
  TorrentSession::SetWebListener({&StartWebuiListenerFromSettings, &StopWebuiListener, &FlushWebuiEvents});
  TorrentSession::Start(run_context_->dns_resolver().get(), g_main_settings, run_context_->settings());
  VavoMessageThread* thread = GetVavoMessageThread();
  thread->SetManagerHooks({&LoadManagerState, &ManagerSecondsTick});
  thread->AttachDiskIO(disk_io_);
  thread->AttachWorkerPool(worker_pool_);
  // The pool takes connections from here on, whatever an earlier manager's
  // network reload or shutdown left it at.
  ConnectionPool::Instance().SetEnabled(true);
  // The thread loads the state first, which waits for this lock: loading
  // starts once Start has returned.
  message_thread_started_ = thread->Start(&message_thread_record_, run_context_);
  if (!message_thread_started_) LogLine("VavoManager: can't start the core message thread");
  const int32_t hashing_limit_mib = g_main_settings.hashing_memory_limit.load(std::memory_order_relaxed);
  hashing_budget_ = std::make_shared<HashingBudget>(run_context_, hashing_limit_mib);
  run_context_->set_hashing_budget(hashing_budget_);
  global_file_storage_ =
      std::make_shared<GlobalFileStorage>(*run_context_->settings(), disk_io_, folder_views_);
  torrent_controller_->SetGlobalStorage(global_file_storage_);
  script_launcher_ = std::make_shared<ScriptLauncher>(run_context_);
  CreateFeedbackSender();
}

void VavoManager::ApplyConfig(std::shared_ptr<VavoConfig> config) {
  CoreLock lock;
  if (config_applier_) UnregisterCoreListener(config_applier_.get());
  config_applier_.reset();
  config_ = std::move(config);
  if (!config_) return;
  config_applier_ = std::make_unique<VavoConfigApplier>(*config_);
  RegisterCoreListener(CoreListenerEntry(config_applier_.get(), "VavoConfig"));
  speed_scheduler_->TakeConfiguredLimits(*config_);
}

bool VavoManager::IsDebugLoggingEnabled() const {
  const DebugOptions* options = GetDebugOptions();
  return options && options->IsDebugLogging();
}

void VavoManager::SetDebugLogging(bool on) {
  if (on == IsDebugLoggingEnabled()) return;
  DebugOptions* options = CreateDebugOptions();
  options->SetDebugLogging(on);
  options->Save();
  CoreLock lock;
  GetCoreListenerList().Notify(&VavoCoreListener::OnDebugLoggingChanged, on);
}

uint64_t VavoManager::GetEventCounter() const {
  std::lock_guard<std::mutex> lock(event_id_mutex_);
  return event_counter_;
}

TorrentController& VavoManager::GetTorrentController() const { return *torrent_controller_; }

void VavoManager::DoShutdown() {
  CoreLock lock;
  // No transfer takes or gives data any more, and no files controller runs
  // a job, before the torrents are unloaded. No transfer kind of this build
  // has unloading of its own to wait for: the torrents are the wait.
  for (const std::shared_ptr<BaseTransfer>& transfer : transfers_) {
    const std::shared_ptr<FolderState>& state = transfer->GetFolderState();
    state->SetDownloadPaused(true);
    state->SetUploadPaused(true);
    if (const std::shared_ptr<VavoFilesController>& files = transfer->GetFilesController()) files->Shutdown();
  }
  entry_controller_->Stop();
  torrent_controller_->UnloadAll();
  WaitForTorrentsUnloaded(lock);
  WaitForUsageStatistics(lock);
  if (state_loaded_ && !SaveState()) LogMasked(kLogCore, "VavoManager::DoShutdown: failed to save configuration file");
  if (managed_client_) managed_client_->Disconnect("");
}

void VavoManager::WaitForTorrentsUnloaded(CoreLock& lock) {
  for (;;) {
    torrent_controller_->Tick();
    if (torrent_controller_->GetTorrentCount() == 0) return;
    // A removed torrent goes once the work that holds it has completed,
    // which happens on the core message thread under the core lock. One
    // full pass of that thread brings every completion ready by now.
    lock.Unlock();
    auto pass_done = std::make_shared<EventObject>(CreateEventObject(EventReset::kManual, false));
    // Without a running thread the post is refused and the wait is a plain
    // pause: only the torrents' own ticks can let them go then.
    PostCallbackToMessageThread([pass_done] { SetEventObject(*pass_done); });
    WaitEventObject(*pass_done, kTorrentUnloadRoundMs);
    SleepMs(kTorrentUnloadPauseMs);
    lock.Lock();
  }
}

void VavoManager::WaitForUsageStatistics(CoreLock& lock) {
  // The requests complete on the core message thread, under the core lock;
  // the collector stops waiting for them kShutdownWait seconds after the
  // shutdown report. The count of polls bounds the wait where the cached
  // clock no longer moves.
  constexpr int kMaxPolls = static_cast<int>((Stat::kShutdownWait + 1) * 1000 / kStatPollMs);
  for (int poll = 0; poll < kMaxPolls && !GetStat().IsDone(); ++poll) {
    lock.Unlock();
    SleepMs(kStatPollMs);
    lock.Lock();
  }
}

void VavoManager::SetWebuiActionProcessor(std::shared_ptr<WebuiActionProcessor> processor) {
  std::lock_guard<std::mutex> lock(webui_processor_mutex_);
  webui_processor_ = std::move(processor);
}

std::shared_ptr<WebuiActionProcessor> VavoManager::GetWebuiActionProcessor() const {
  std::lock_guard<std::mutex> lock(webui_processor_mutex_);
  return webui_processor_;
}

void VavoManager::SetUIShown(bool shown) {
  ui_shown_ = shown;
  ui_shown_time_ = CachedNow();
}

void VavoManager::PostNotification(std::shared_ptr<VavoNotification> notification) {
  if (VavoNotificationSink* sink = GetNotificationSink()) sink->PostNotification(std::move(notification));
}

VavoManager::~VavoManager() {
  // Actions still on their way find the table refusing them; it may wait
  // for the one running, which holds the core lock.
  if (const std::shared_ptr<WebuiActionProcessor> processor = GetWebuiActionProcessor()) processor->Shutdown();
  {
    CoreLock lock;
    if (!shutting_down_) GetStat().ReportShutdown();
  }
  // A half-joined my-devices folder is left before the folders stop; the
  // folder saves what is dirty while the state file is still to be written.
  master_folder_controller_->PrepareShutdown();
  master_folder_controller_->ShutdownFolders();
  CoreLock lock;
  // No file event reaches it from here on.
  if (global_file_storage_) global_file_storage_->Stop();
  shutting_down_ = true;
  TunnelCheckConnection::CloseAllPending();
  RelayConnection::CloseAll();
  GetCoreListenerList().Notify(&VavoCoreListener::OnShutdown);
  if (system_resources_) UnregisterCoreListener(system_resources_.get());
  SetCoreListenerFanOut(nullptr);
  lock.Unlock();
  DoShutdown();
  {
    CoreLock stat_lock;
    GetStat().CloseConnections();
  }
  history_->Stop();
  {
    // The folders go while the threads their files controllers use still
    // run; the listeners they hold go first, as those are mostly gone.
    CoreLock release_lock;
    // The reports are cancelled: their temporary archives go, their
    // requests are closed while the network thread runs.
    event_notifications_->SetActiveReportHook(nullptr);
    feedback_controller_.reset();
    managed_client_.reset();
    for (const std::shared_ptr<BaseTransfer>& transfer : transfers_) {
      transfer->GetListeners().Clear();
      history_reporter_->RemoveTransferHandler(&transfer->GetEventHandler());
    }
    sync_folders_.clear();
    transfer_jobs_.clear();
    transfers_.clear();
    // The tracker connections go while the network and message threads that
    // close them and run their timers still run; the controller outlives the
    // manager, so it lets go of the manager's store as well.
    Tracker::Controller::Instance().Reset();
    Tracker::Controller::Instance().SetSettings(nullptr);
    SetReportedExternalPort(0);
    // The pool drains below: nothing may make a connection it would wait
    // for, and a connection made while it drains would outlive the drain.
    ConnectionPool::Instance().SetEnabled(false);
  }
  // Its stacks go down through the network thread; its thread completes on
  // the worker pool. Callbacks still queued there are dropped.
  SetPushProxyPoster(nullptr);
  push_proxy_poster_.reset();
  ReleaseHttpPool();

  SetProfiling(false);
  if (message_thread_started_) {
    // Released stacks may still need completions of the message thread to
    // come down; no core lock is held, so it can run them.
    LogMaskedStrict(kLogCore, "shutdown: waiting for connection pool");
    std::promise<void> drained;
    WaitForConnectionPoolRelease([&drained] { drained.set_value(); });
    drained.get_future().wait();
    LogMaskedStrict(kLogCore, "shutdown: connection pool empty");
    GetVavoMessageThread()->Stop(&message_thread_record_);
  }
  {
    // A stack handed over from now on is discarded with its message. The
    // handler's state is the core's: changed under the core lock, though its
    // thread has stopped.
    CoreLock handler_lock;
    TunnelCheckConnection::RemoveIncomingHandler();
  }
  // No completion can reach the launcher any more; waiting scripts go unrun.
  script_launcher_.reset();
  // Its last releases came with the completions on that thread.
  global_file_storage_.reset();
  hashing_budget_.reset();
  system_resources_.reset();
  SetSettingsEventHandlers(nullptr);
  if (disk_io_) {
    disk_io_->StopServiceThreads();
    disk_io_.reset();
  }
  disk_io_cache_.reset();
  // The session waits for its port mappings to be released, then stops the
  // network thread, which unregisters its queue with the resolver as it
  // stops. After the torrents are gone (DoShutdown) and the folders, whose
  // connections that thread closes.
  TorrentSession::Shutdown();
  {
    NetworkLockGuard network;
    SetWebuiListenerFailureHandler(nullptr);
  }
  LANDiscovery::SetDatagramListener(nullptr);
  VavoNetworkChangeThreadMessage::SetHandler(nullptr);
  // The resolver's worker is joined here, after the network thread and
  // before the worker pool goes: the folders that held the resolver are gone
  // and the message thread let go of it as it stopped.
  run_context_->set_dns_resolver(nullptr);
  worker_pool_.reset();
  // The scanner goes with the last folder's reference; its notifier stops.
  run_context_->set_folder_scanner(nullptr);
  if (HasMessageThread()) GetVavoMessageThread()->DropPendingMessages();
  SetTransferHost(nullptr);
  SetInviteAccessRequests(nullptr);
  {
    CoreLock stat_lock;
    GetStat().SetHost(nullptr);
  }
  LogLine("Shutdown. Saving config vavo.dat");
}

void CreateVavoManager() {
  if (g_manager.load(std::memory_order_acquire)) FatalAssert(__FILE__, __LINE__);
  auto* manager = new VavoManager;
  g_config_target = std::make_unique<ManagerConfigTarget>(*manager);
  SetConfigTarget(g_config_target.get());
  g_manager.store(manager, std::memory_order_release);
  SetLastCallbackFormatter(&GetLastCallbackText);
}

VavoManager* GetVavoManager() { return g_manager.load(std::memory_order_acquire); }

void DestroyVavoManager() {
  VavoManager* manager = g_manager.load(std::memory_order_acquire);
  SetConfigTarget(nullptr);
  delete manager;
  g_config_target.reset();
  g_manager.store(nullptr, std::memory_order_release);
  GetCoreListenerList().Clear();
}

bool IsManagerStateLoaded() {
  const VavoManager* manager = GetVavoManager();
  return manager && manager->IsStateLoaded();
}

const char* GetLastCallbackText() {
  static char text[256];
  text[0] = '\0';
  const CoreListenerEntry* entry = GetLastCoreCallback();
  if (!GetVavoManager() || !entry) return text;
  snprintf(text, sizeof(text), "Last used callback is '%s' 0x%x", entry->name.c_str(),
           static_cast<unsigned>(reinterpret_cast<uintptr_t>(entry->listener)));
  return text;
}

}  // namespace zuza
