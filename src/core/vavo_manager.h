#pragma once
// VavoManager: the one object per process that owns the core's services (disk
// I/O, the worker pool, the disk read cache, the run context with the global
// settings store), its saved state (vavo.dat, in the storage folder) and the
// stop and pause sources. Every other part reaches it through GetVavoManager.
//
// Life: CreateVavoManager on the main thread right after the log opens;
// Start once the settings are applied; the core message thread's first act is
// LoadState; once a second its SecondsTick; DestroyVavoManager at exit, which
// stops the services in a fixed order and saves vavo.dat, but only once the
// state was loaded: a daemon stopped during start-up leaves the file as it
// was.
//
// Threads: creation, start and destruction on the main thread; the rest on
// the core message thread or under the core lock (core/core_lock.h).
// Controllers of later layers (folders and transfer jobs,
// usage statistics, notifications, the my-devices and torrent
// controllers, the web UI's actions) join as they are built; until then their
// sections of vavo.dat are written empty.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/pause_reasons.h"
#include "core/session_stat_controller.h"
#include "core/vavo_core_listener.h"
#include "util/bytevector.h"
#include "util/posix/thread_record.h"

class BencodedDict;
class CoreState;
class DiskIO;
class DiskIOCache;
class HashingBudget;
class RunContext;
class SystemResources;
class UserIdentity;
class VavoLogController;
class VavoConfig;
class VavoSerializer;
class WorkerPool;

class VavoManager final : public VavoCoreListener, public SessionStatHost {
 public:
  // The stored format version; files of 1.0.89 and before are not read.
  static constexpr char kStateVersion[] = "3.1.2";
  static constexpr uint32_t kOldestUnsupportedVersion = 0x01000059;  // 1.0.89

  // Use CreateVavoManager.
  VavoManager();
  ~VavoManager();
  VavoManager(const VavoManager&) = delete;
  VavoManager& operator=(const VavoManager&) = delete;

  // Applies the configuration when given, reads vavo.dat, runs the crypto
  // self-tests, creates the services and starts the core message thread.
  void Start(std::shared_ptr<VavoConfig> config);
  // Replaces the configuration object (also on reload), which listens to the
  // core as "VavoConfig".
  void ApplyConfig(std::shared_ptr<VavoConfig> config);

  // vavo.dat: loading on the core message thread; the first state of a
  // device without a usable file; the state body (version to tags); writing
  // the whole file now; the periodic save, which writes only when the body
  // changed and at most every config_save_interval seconds.
  void LoadState();
  void StartWithEmptyConfig();
  bool WriteState(VavoSerializer* out);
  bool SaveState();
  bool SaveStateIfChanged();

  // The once-a-second work, under the core lock on the core message thread.
  void SecondsTick();

  // Debug logging: any log-mask bit besides bit 31. Setting a new value
  // stores the masks in debug.txt and tells the core listeners.
  bool IsDebugLoggingEnabled() const;
  void SetDebugLogging(bool on);
  // Starts or stops the profiler's writer thread.
  void SetProfiling(bool on);

  const std::shared_ptr<VavoConfig>& GetConfig() const { return config_; }
  bool IsStateLoaded() const override { return state_loaded_; }
  bool IsShuttingDown() const override { return shutting_down_; }
  const std::string& GetDeviceName() const { return device_name_; }
  const std::shared_ptr<UserIdentity>& GetUserIdentity() const { return user_identity_; }
  uint64_t GetEventCounter() const;
  const PauseReasons& GetPauseSources() const { return pause_sources_; }
  const PauseReasons& GetStopSources() const { return stop_sources_; }
  const std::shared_ptr<RunContext>& GetRunContext() const override { return run_context_; }
  const std::shared_ptr<DiskIO>& GetDiskIO() const override { return disk_io_; }
  const std::shared_ptr<WorkerPool>& GetWorkerPool() const { return worker_pool_; }
  const std::shared_ptr<DiskIOCache>& GetDiskIOCache() const { return disk_io_cache_; }
  // The memory bound of the chunks of new files waiting to be hashed; null
  // before Start and after the core message thread has stopped.
  const std::shared_ptr<HashingBudget>& GetHashingBudget() const { return hashing_budget_; }
  SessionStatController& GetSessionStats() { return *session_stats_; }
  // The transfer list and the speeds summed over it by the tick; empty and
  // 0 until the folder registry joins.
  const std::vector<std::shared_ptr<BaseTransfer>>& GetTransfers() const override { return transfers_; }
  uint32_t GetDownloadSpeed() const override { return download_speed_; }
  uint32_t GetUploadSpeed() const override { return upload_speed_; }
  const SystemResources* GetSystemResources() const override;
  // The event history, from construction to destruction.
  VavoLogController& GetHistory() { return *history_; }
  // The core error registry, from construction to destruction.
  CoreState& GetCoreState() { return *core_state_; }

 private:
  void CreateCoreServices();
  void CreateDiskIOCache();
  // The state read from vavo.dat (with its ".new" fall-back), kept until
  // LoadState; none when the file is missing or unusable.
  void ReadStateFile();
  // Sets a fresh PeerID, keeps it in the "peer_id" setting and logs it.
  void MakeNewPeerId();
  // Completes a record holding "d" and the body with "stat" and the closing
  // e, and writes it with the backup-and-rename writer.
  bool WriteStateFile(VavoSerializer* record);
  // The outcome of reading or writing vavo.dat: logged when it failed, and
  // told to the error registry.
  void ReportStateFile(bool succeeded);
  // Unloads every transfer and saves vavo.dat; the destructor's middle.
  void DoShutdown();

  std::shared_ptr<VavoConfig> config_;
  std::unique_ptr<BencodedDict> loaded_state_;
  std::string device_name_;

  PauseReasons stop_sources_;
  PauseReasons pause_sources_;

  ByteVector last_saved_state_;
  int64_t last_periodic_save_ = 0;

  ThreadRecord message_thread_record_;
  bool message_thread_started_ = false;

  bool core_ready_notified_ = false;
  bool state_loaded_ = false;
  bool shutting_down_ = false;

  mutable std::mutex event_id_mutex_;
  uint64_t event_counter_ = UINT64_MAX;

  std::shared_ptr<UserIdentity> user_identity_;

  std::shared_ptr<DiskIOCache> disk_io_cache_;
  std::shared_ptr<RunContext> run_context_;
  std::shared_ptr<DiskIO> disk_io_;
  std::shared_ptr<WorkerPool> worker_pool_;
  std::shared_ptr<HashingBudget> hashing_budget_;
  std::vector<std::shared_ptr<BaseTransfer>> transfers_;
  uint32_t download_speed_ = 0;
  uint32_t upload_speed_ = 0;
  // Reads the members above through SessionStatHost.
  const std::unique_ptr<SessionStatController> session_stats_;
  // Made with the manager, started by Start, saved and stopped when the
  // manager goes.
  const std::unique_ptr<VavoLogController> history_;
  // Ticked by SecondsTick; its checks read the manager through the sources
  // it owns.
  const std::unique_ptr<CoreState> core_state_;
  // From Start until the core message thread, which completes its jobs, has
  // stopped; it listens to the core until shutdown.
  std::unique_ptr<SystemResources> system_resources_;
};

// Builds the manager; a second one while one exists is a fatal assertion.
// Main thread, before other threads use the core.
void CreateVavoManager();
// Null before creation and after destruction.
VavoManager* GetVavoManager();
// Destroys the manager, then every listener record left in the global core
// listener list. Main thread, once, at exit.
void DestroyVavoManager();

// For the main loop: vavo.dat has been loaded; the wall-clock second at which
// loading met a stored version other than this one (0 when it did not).
bool IsManagerStateLoaded();
int64_t GetVersionChangeTime();

// "Last used callback is '<name>' 0x<address>" of the core listener called
// last, in a static buffer; "" without a manager or a recorded call. Runs at
// crash time: it allocates nothing.
const char* GetLastCallbackText();
