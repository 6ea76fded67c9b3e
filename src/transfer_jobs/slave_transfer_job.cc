#include "transfer_jobs/slave_transfer_job.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "base/cloud_path.h"
#include "base/log.h"
#include "codec/base64.h"
#include "codec/vavo_serializer.h"
#include "core/core_lock.h"
#include "core/core_sequence.h"
#include "core/message_thread.h"
#include "diskio/disk_io.h"
#include "entries/vavo_file_entry.h"
#include "files/path_lookup.h"
#include "files_controller/vavo_files_controller.h"
#include "platform/linux_vavo_platform_api.h"
#include "settings/setting_ids.h"
#include "settings/transfer_settings.h"
#include "transfer/folder_size_stats.h"
#include "transfer/folder_state.h"
#include "transfer/transfer_host.h"

namespace zuza {

namespace {

// The files controller kind of a receiver: an ordinary folder on the
// destination.
constexpr int32_t kReceiverController = 1;

}  // namespace

SlaveTransferJob::SlaveTransferJob(const RunContext& creator, std::shared_ptr<FolderKey> key,
                                   std::string destination)
    : TransferJob(creator, std::move(key)) {
  BaseTransfer::SetPath(std::move(destination));
}

SlaveTransferJob::~SlaveTransferJob() {
  CoreLock lock;
  check_completion_task_.reset();
}

std::string SlaveTransferJob::GetLocalPath() const {
  return IsCloudPath(GetPath()) ? VavoPlatformAPI::GetTempPath() : GetPath();
}

void SlaveTransferJob::CreateTask() {
  CoreLock lock;
  check_completion_task_ = std::make_unique<ScheduledTask>(
      10, std::make_unique<ScheduledTaskCallback<SlaveTransferJob>>(this, &SlaveTransferJob::CheckCompletion),
      "CheckCompletion");
}

bool SlaveTransferJob::Init(std::shared_ptr<FolderKey> key, std::shared_ptr<DiskIO> disk_io,
                            std::span<const CoreListenerEntry> listeners) {
  ZUZA_DCHECK_CORE_LOCKED();
  CreateTask();
  SetKey(std::move(key));
  if (!InitNew(std::move(disk_io), listeners, true)) return false;
  SetState(TransferJobState::kWaitingCommit);
  return true;
}

bool SlaveTransferJob::LoadConfig(const BencodedDict& saved, std::shared_ptr<DiskIO> disk_io,
                                  std::span<const CoreListenerEntry> listeners) {
  BaseTransfer::SetPath(saved.GetString("path"));
  desired_tree_hash_ = saved.GetBytes("desired_tree_hash");
  iteration_ = saved.GetInt("iteration", 0);
  CreateTask();
  if (!LoadCommonConfig(saved, std::move(disk_io), listeners)) return false;
  CoreLock lock;
  if (GetState() > TransferJobState::kExecutingPostScript) ScheduleReadStatus("initialize");
  if (GetState() == TransferJobState::kCleaningUp) OnFilesReceived();
  return true;
}

void SlaveTransferJob::SaveTrailingKeys(VavoSerializer& out) const {
  out.AppendString("path").AppendUtf8(GetPath());
  out.AppendString("desired_tree_hash").AppendSized(desired_tree_hash_.data(),
                                                    static_cast<uint32_t>(desired_tree_hash_.size()));
  out.AppendString("iteration").AppendInt(iteration_);
}

VAVO_ERROR SlaveTransferJob::SetPath(const FolderLocation& location, bool create_flag) {
  ZUZA_DCHECK_CORE_LOCKED();
  // Taken where it leads, as a folder's new path is: the files received are
  // written there.
  if (!IsCloudPath(location.GetRequested()) && !location.Permits(FolderPathPurpose::kLocation))
    return VAVO_ERROR::SE_FS_RESTRICTED_AREA;
  BaseTransfer::SetPath(location.GetPath());
  if (const std::shared_ptr<VavoFilesController>& old = GetFilesController()) old->StartCleanupVavoFolder(true, true);
  ReleaseFilesController();
  commit_entry_.Reset(nullptr);
  RecreateFilesController(create_flag);
  DisconnectAll();
  const std::shared_ptr<VavoFilesController>& controller = GetFilesController();
  return controller ? controller->GetAccessError(false) : VAVO_ERROR::SE_NO_ERROR;
}

std::shared_ptr<VavoFilesController> SlaveTransferJob::CreateFilesController(bool create_flag) {
  ZUZA_DCHECK_CORE_LOCKED();
  std::shared_ptr<VavoFilesController> controller = NewJobFilesController(kReceiverController);
  if (!controller) return nullptr;
  controller->SetFilesLimitExempt(false);
  // The job's files arrive from the source; the destination is not watched.
  controller->SetFsNotifications(false);
  if (kept_synced_files_db_) controller->AdoptSyncedFilesDb(std::move(kept_synced_files_db_));
  return StartJobFilesController(std::move(controller), GetPath(), create_flag);
}

std::shared_ptr<VavoFilesController> SlaveTransferJob::LoadFilesController(const BencodedDict& saved) {
  ZUZA_DCHECK_CORE_LOCKED();
  if (!KeepsSavedFilesController()) return nullptr;
  std::shared_ptr<VavoFilesController> controller =
      LoadJobFilesController(NewJobFilesController(kReceiverController), GetPath(), saved);
  if (controller && iteration_ > 0) controller->DisablePeriodicScan();
  return controller;
}

void SlaveTransferJob::OnFilesControllerInitialized(VavoFilesController* controller) {
  ZUZA_DCHECK_CORE_LOCKED();
  const TransferJobState state = GetState();
  if (state >= TransferJobState::kExecutingPreScript && state <= TransferJobState::kArchivingLogs)
    commit_entry_.Reset(FindServiceEntry(kCommitEntryName));
  if (state <= TransferJobState::kExecutingPostScript) check_completion_task_->Schedule("initialize");
  TransferJob::OnFilesControllerInitialized(controller);
}

void SlaveTransferJob::OnJobEvent() {
  ZUZA_DCHECK_CORE_LOCKED();
  TransferJob::OnJobEvent();
  check_completion_task_->Schedule("finished processing files from remote");
}

void SlaveTransferJob::OnTreeChanged() { check_completion_task_->Schedule("tree or pieces changed"); }

bool SlaveTransferJob::ReadCommit(const VavoFileEntry& entry) {
  const std::optional<BencodedDict> commit = ParseJsonObject(entry.GetLinkContent());
  if (!commit) {
    LogMaskedStrict(kLogCore, "TRANSFER[%O]: commit entry with a payload that is no JSON object", &GetLogKey());
    return false;
  }
  desired_tree_hash_ = Base32Decode(commit->GetString("tree_hash")).value_or(ByteVector());
  LogMaskedStrict(kLogCore, "TRANSFER[%O]: got commit entry with payload \"%S\"", &GetLogKey(),
                  commit->ToJson().c_str());
  SetExpirationTime(commit->GetInt64("expiration", 0));
  return true;
}

bool SlaveTransferJob::CheckCompletion() {
  const std::shared_ptr<VavoFilesController> controller = GetFilesController();
  if (!controller) return true;
  if (GetState() == TransferJobState::kWaitingCommit) {
    if (commit_entry_.IsNull()) {
      VavoFileEntry* entry = FindServiceEntry(kCommitEntryName);
      // A payload that does not parse waits for the next commit.
      if (entry && ReadCommit(*entry)) commit_entry_.Reset(entry);
    }
    if (!commit_entry_.IsNull()) {
      VavoFileEntry* entry = commit_entry_.Get();
      if (!entry) {
        commit_entry_.Reset(nullptr);
        check_completion_task_->Schedule("commit entry out of date");
        return true;
      }
      // The tree's hash without the commit entry is the one the commit
      // names.
      const VavoFileEntry copy = *entry;
      controller->DropEntry(entry);
      const ByteVector hash = controller->GetTree().GetTreeHash();
      commit_entry_.Reset(controller->InsertEntry(copy));
      if (hash == desired_tree_hash_) SetState(TransferJobState::kWorking);
    }
    if (GetState() != TransferJobState::kWorking) return true;
  }
  if (GetState() != TransferJobState::kWorking) return true;
  if (AreAllFilesPresent()) OnFilesReceived();
  return true;
}

bool SlaveTransferJob::AreAllFilesPresent() const {
  const VavoFileEntryTree& tree = GetFilesController()->GetTree();
  for (auto it = tree.Begin(); it != tree.End(); it.Next()) {
    const VavoFileEntry* entry = it.Get()->GetData();
    if (!entry || entry->state == EntryState::kDeleted || entry->IsPresentLocally(true)) continue;
    if (IsTransferJobServiceEntry(*entry) || entry->IsRootAclEntry()) continue;
    return false;
  }
  return true;
}

void SlaveTransferJob::OnFilesReceived() {
  const std::shared_ptr<VavoFilesController> controller = GetFilesController();
  if (controller && GetSettings()->Get<bool>(kFolderDefaultsDeleteUnknownFiles)) {
    SetState(TransferJobState::kCleaningUp);
    if (const std::shared_ptr<DiskIO>& disk_io = controller->GetDiskIO()) {
      Worker::JobPtr job(new CleanupSlaveTransferJob(*controller, this));
      job->SetCompletionQueue(disk_io->GetCoreQueueId());
      disk_io->AddJob(job, controller->GetDiskIoKey(), true);
      return;
    }
    // No disk workers to clean up on: nothing is removed.
  }
  GoOnAfterCleanup();
}

void SlaveTransferJob::OnCleanupFinished() { GoOnAfterCleanup(); }

void SlaveTransferJob::GoOnAfterCleanup() {
  if (HasScriptExecutionWindow()) {
    SetState(TransferJobState::kWaitingScriptExecution);
    return;
  }
  RunPostDownloadScript();
}

void SlaveTransferJob::RunPostDownloadScript() {
  SetState(TransferJobState::kExecutingPostScript);
  RunCommand(GetCommand());
}

void SlaveTransferJob::OnCommandExecuted(int32_t exit_code) {
  TransferJob::OnCommandExecuted(exit_code);
  if (GetState() < TransferJobState::kSeeding) SetState(TransferJobState::kSeeding);
}

void SlaveTransferJob::OnFilesFromRemote(std::vector<VavoFileEntry> entries, const std::shared_ptr<VavoPeer>& peer) {
  ZUZA_DCHECK_CORE_LOCKED();
  const TransferJobState state = GetState();
  const std::string name(TransferJobStateName(state));
  if (state == TransferJobState::kExecutingPostScript || state == TransferJobState::kExecutingCompleteScript) {
    LogMaskedStrict(kLogCore, "TRANSFER[%O]: won't accept files from remote in state \"%s\"", &GetLogKey(),
                    name.c_str());
    return;
  }
  if (state >= TransferJobState::kExecutingPreScript) {
    LogMaskedStrict(kLogCore, "TRANSFER[%O]: tree cnaged in state \"%s\", aborting", &GetLogKey(), name.c_str());
    SetState(TransferJobState::kWaitingCommit);
  }
  TransferJob::OnFilesFromRemote(std::move(entries), peer);
}

bool SlaveTransferJob::OnRecvPeerHandshake(const std::shared_ptr<VavoPeer>& /*peer*/, const BencodedDict& extra) {
  ZUZA_DCHECK_CORE_LOCKED();
  const BencodedDict* record = extra.GetDictConst(kIterationEntryName);
  if (!record) return false;
  const int32_t iteration = record->GetInt("iteration");
  if (iteration == iteration_) return false;
  LogMaskedStrict(kLogCore, "TRANSFER[%O]: master node started next iteration %d", &GetLogKey(), iteration);
  iteration_ = iteration;
  // Figures from the peer: a size below zero counts as none, a count
  // beyond 32 bits as the most a count can hold.
  const int64_t accum_size = record->GetInt64("accum_size");
  const int64_t accum_count = record->GetInt64("accum_count");
  GetSizeStats() = FolderSizeStats{};
  GetAccumulatedSizeStats().SetRoundTotals(
      static_cast<uint64_t>(std::max<int64_t>(accum_size, 0)),
      static_cast<uint32_t>(std::clamp<int64_t>(accum_count, 0, std::numeric_limits<uint32_t>::max())));
  // The source's next round: the old controller goes (released on the core
  // thread, where its last users are) and a new one starts empty, with the
  // record of the files synchronised in earlier rounds.
  if (std::shared_ptr<VavoFilesController> old = GetFilesController()) {
    PostCallbackToMessageThread([old] {});
    kept_synced_files_db_ = old->GetSyncedFilesDb();
    old->StartCleanupVavoFolder(false, false);
  }
  ReleaseFilesController();
  commit_entry_.Reset(nullptr);
  DisconnectAll();
  RecreateFilesController(false);
  kept_synced_files_db_.reset();
  if (const std::shared_ptr<VavoFilesController>& controller = GetFilesController()) controller->DisablePeriodicScan();
  return true;
}

}  // namespace zuza
