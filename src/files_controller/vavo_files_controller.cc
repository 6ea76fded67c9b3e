#include "files_controller/vavo_files_controller.h"

#include <utility>

#include "archive/vavo_trash_folder.h"
#include "base/log.h"
#include "codec/benc_dict.h"
#include "core/core_lock.h"
#include "core/core_sequence.h"
#include "core/run_context.h"
#include "core/scheduled_task.h"
#include "database/synced_files_db.h"
#include "database/vavo_db.h"
#include "diskio/disk_io.h"
#include "entries/vavo_encrypted_file_tree.h"
#include "file_jobs/base_entry_job.h"
#include "file_jobs/cleanup_vavo_folder_job.h"
#include "file_jobs/files_controller_listener_stub.h"
#include "file_jobs/files_controller_strategy.h"
#include "file_jobs/partial_download_store.h"
#include "file_jobs/scheduled_job.h"
#include "fs_probes/fs_bridge.h"
#include "identity/folder_key.h"
#include "platform/clock_cache.h"
#include "settings/setting_ids.h"
#include "settings/transfer_settings.h"

namespace zuza {

namespace {

std::atomic<int32_t> g_live_controllers{0};

}  // namespace

std::shared_ptr<VavoFilesController> VavoFilesController::Create(std::shared_ptr<RunContext> run_context,
                                                                 int32_t fc_type) {
  std::shared_ptr<VavoFilesController> controller;
  if (IsVirtualType(fc_type)) {
    controller = std::make_shared<VavoFilesControllerVirtual>(std::move(run_context));
  } else if (fc_type == 0 || fc_type == 1 || fc_type == 5) {
    controller = std::make_shared<VavoFilesController>(std::move(run_context));
  } else {
    return nullptr;
  }
  controller->fc_type_ = fc_type;
  return controller;
}

VavoFilesController::VavoFilesController(std::shared_ptr<RunContext> run_context)
    : run_context_(std::move(run_context)),
      db_in_prefs_folder_(settings()->Get<bool>(kDbLocateInPrefsFolder)),
      listener_(&FilesControllerListenerStub::Instance()),
      job_queues_(4),
      last_save_time_(CachedNowSeconds.load(std::memory_order_relaxed)),
      mutex_file_(settings()) {
  partial_piece_store_ = std::make_shared<PartialPieceStore>();
  g_live_controllers.fetch_add(1, std::memory_order_relaxed);
}

VavoFilesController::~VavoFilesController() {
  CoreLock lock;
  StopTasks();
  if (folder_key_) LogLine("FC[%O]: destroy", folder_key_.get());
  // Waiting jobs were never started: they hold nothing of the controller.
  DeleteWaitingJobs();
  // What changed since the last save is not lost at shutdown. No save job
  // runs: each holds the controller.
  SaveFiles(true, false);
  // What the peers hold is read back at the next start.
  if (initialised_) SaveAvailability();
  // The archive's records are written; then the databases close (deleting
  // their files when the folder was removed).
  archive_.reset();
  database_.reset();
  synced_files_db_.reset();
  g_live_controllers.fetch_sub(1, std::memory_order_relaxed);
}

int32_t VavoFilesController::GetLiveCount() {
  return g_live_controllers.load(std::memory_order_relaxed);
}

void VavoFilesController::InitNew(const std::string& root_path, std::shared_ptr<FolderKey> key,
                                  uint64_t mutex_id_suffix, bool mutex_flag, bool selective,
                                  FilesControllerListener* listener, std::shared_ptr<DiskIO> disk_io,
                                  const std::shared_ptr<ErrorHandler>& error_handler,
                                  std::weak_ptr<JobActivityMonitor> activity_monitor) {
  ZUZA_DCHECK_CORE_LOCKED();
  mutex_id_suffix_ = mutex_id_suffix;
  error_handler_ = error_handler;
  SetUpNew(root_path, std::move(key), selective, listener, std::move(disk_io), std::move(activity_monitor));
  // A folder without a strategy was stopped: nothing of it goes to disk.
  if (!strategy_) return;
  // A folder in cloud storage is made through the service, whose exchanges
  // the network thread carries: the core thread, which may hold the network
  // mutex for the API request that adds the folder, must not wait for them.
  // Its init job runs on the folder's drive instead.
  QueueInitJob(BencodedDict(), error_handler, mutex_flag, fs_bridge_ && fs_bridge_->IsCloud());
}

void VavoFilesController::InitFromDict(const std::string& root_path, std::shared_ptr<FolderKey> key,
                                       uint64_t mutex_id_suffix, const BencodedDict& saved, bool selective,
                                       FilesControllerListener* listener, std::shared_ptr<DiskIO> disk_io,
                                       const std::shared_ptr<ErrorHandler>& error_handler,
                                       std::weak_ptr<JobActivityMonitor> activity_monitor, bool run_async) {
  ZUZA_DCHECK_CORE_LOCKED();
  mutex_id_suffix_ = mutex_id_suffix;
  error_handler_ = error_handler;
  SetUpFromDict(root_path, std::move(key), saved, selective, listener, std::move(disk_io),
                std::move(activity_monitor));
  if (!strategy_) return;
  QueueInitJob(saved_config_, error_handler, false, run_async);
}

void VavoFilesController::SetUpNew(const std::string& root_path, std::shared_ptr<FolderKey> key,
                                   bool selective, FilesControllerListener* listener,
                                   std::shared_ptr<DiskIO> disk_io,
                                   std::weak_ptr<JobActivityMonitor> activity_monitor) {
  InitTasks();
  // Before the strategy and the trees exist: the replay changes nothing.
  settings()->AddListener(this);
  SetListener(listener);
  folder_key_ = std::move(key);
  SetRootPath(root_path);
  CreateTrees();
  selective_vavo_ = selective;
  LoadPrefsFolderName(BencodedDict());
  disk_io_ = std::move(disk_io);
  UpdateDiskIOKey();
  InitPeriodicScan(false);
  SetUpStrategy(nullptr);
  fs_probes_.Init(settings(), GetDiskPath(), path_separator_, BencodedDict(), GetLogKey()->ToString());
  activity_monitor_ = std::move(activity_monitor);
}

void VavoFilesController::SetUpFromDict(const std::string& root_path, std::shared_ptr<FolderKey> key,
                                        const BencodedDict& saved, bool selective,
                                        FilesControllerListener* listener, std::shared_ptr<DiskIO> disk_io,
                                        std::weak_ptr<JobActivityMonitor> activity_monitor) {
  const BencodedDict* nested = saved.GetDictConst("fc");
  const BencodedDict& state = nested ? *nested : saved;
  InitTasks();
  settings()->AddListener(this);
  SetListener(listener);
  folder_key_ = std::move(key);
  SetRootPath(root_path);
  LoadPrefsFolderName(state);
  CreateTrees();
  selective_vavo_ = selective;
  disk_io_ = std::move(disk_io);
  UpdateDiskIOKey();
  continuous_file_transfer_ = state.GetIntFlag("continuous_file_transfer", true);
  iterative_file_transfer_ = state.GetIntFlag("iterative_file_transfer", false);
  fs_notifications_ = state.GetIntFlag("fs_notifications", true);
  initial_periodic_ = state.GetIntFlag("initial_periodic", false);
  scan_ever_started_ = state.GetIntFlag("scan_ever_started", false);
  periodic_enabled_ = state.GetIntFlag("periodic_enabled", true);
  LoadScanHistory(state);
  InitPeriodicScan(true);
  SetUpStrategy(&state);
  fs_probes_.Init(settings(), GetDiskPath(), path_separator_, state, GetLogKey()->ToString());
  activity_monitor_ = std::move(activity_monitor);
  saved_config_ = state;
}

bool VavoFilesController::IsArchiveEnabled() const {
  return archive_ && archive_->IsEnabled();
}

void VavoFilesController::SetArchiveEnabled(bool enabled) {
  ZUZA_DCHECK_CORE_LOCKED();
  if (archive_) archive_->SetEnabled(enabled);
}

void VavoFilesController::SetListener(FilesControllerListener* listener) {
  ZUZA_DCHECK_CORE_LOCKED();
  listener_ = listener ? listener : &FilesControllerListenerStub::Instance();
}

void VavoFilesController::Stop() {
  ZUZA_DCHECK_CORE_LOCKED();
  stopped_ = true;
  // Later notifications go nowhere.
  listener_ = &FilesControllerListenerStub::Instance();
  StopNotifications();
  DeleteWaitingJobs();
  disk_io_.reset();
  if (archive_) archive_->RequestStop();
}

void VavoFilesController::Shutdown() {
  ZUZA_DCHECK_CORE_LOCKED();
  if (!stopped_) Stop();
}

void VavoFilesController::StartCleanupVavoFolder(bool cleanup, bool with_synced_files) {
  ZUZA_DCHECK_CORE_LOCKED();
  being_removed_ = true;
  // The placeholders go from the user's directory even when the folder is
  // still loading; the job holds copies, not the controller.
  if (cleanup && disk_io_key_ != -1 && disk_io_ && strategy_ && strategy_->UsesPlaceholders()) {
    Worker::JobPtr job(new CleanupVavoFolderJob(*this));
    job->SetCompletionQueue(disk_io_->GetCoreQueueId());
    disk_io_->AddJob(job, disk_io_key_, true);
  }
  // One still loading is removed when its loading completes.
  if (!initialised_) return;
  // An ID file in error may be another share's: it stays.
  if (mutex_file_.GetState() == VAVO_ERROR::SE_NO_ERROR) mutex_file_.Remove();
  if (database_) database_->SetDeleteOnClose(true);
  if (with_synced_files && synced_files_db_) synced_files_db_->SetDeleteOnClose(true);
  if (strategy_) strategy_->OnCleanupFolder();
  if (!stopped_) Stop();
}

void VavoFilesController::DeleteWaitingJobs() {
  for (std::list<EntryJobPtr>& list : job_queues_) list.clear();
  add_file_jobs_.clear();
}

const std::shared_ptr<TransferSettings>& VavoFilesController::settings() const {
  return run_context_->settings();
}

const StringSerializable* VavoFilesController::GetLogKey() const {
  if (folder_key_) return folder_key_.get();
  return &FolderKey::LogStub::Instance();
}

}  // namespace zuza
