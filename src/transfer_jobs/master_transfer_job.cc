#include "transfer_jobs/master_transfer_job.h"

#include <cstring>
#include <utility>

#include "base/cloud_path.h"
#include "base/log.h"
#include "base/strfmt.h"
#include "codec/base64.h"
#include "codec/benc_list.h"
#include "codec/vavo_serializer.h"
#include "core/core_lock.h"
#include "core/core_sequence.h"
#include "entries/vavo_file_entry.h"
#include "files/path_lookup.h"
#include "files_controller/vavo_files_controller.h"
#include "peers/vavo_peer.h"
#include "platform/linux_vavo_platform_api.h"
#include "platform/monotonic_clock.h"
#include "settings/setting_ids.h"
#include "settings/transfer_settings.h"
#include "transfer/folder_size_stats.h"
#include "transfer/folder_state.h"

namespace zuza {

namespace {

// The files controller kind of a source: virtual, the files are its paths.
constexpr int32_t kVirtualController = 2;

}  // namespace

MasterTransferJob::MasterTransferJob(const RunContext& creator, std::shared_ptr<FolderKey> key)
    : TransferJob(creator, std::move(key)) {}

MasterTransferJob::~MasterTransferJob() {
  CoreLock lock;
  apply_commit_task_.reset();
  restart_round_task_.reset();
}

std::string MasterTransferJob::GetJobPath() const {
  if (!working_dir_.empty()) return working_dir_;
  return source_paths_.empty() ? std::string() : source_paths_.front().path;
}

std::string MasterTransferJob::GetLocalPath() const {
  if (working_dir_.empty() && !source_paths_.empty() && IsCloudPath(source_paths_.front().path))
    return VavoPlatformAPI::GetTempPath();
  return GetJobPath();
}

void MasterTransferJob::CreateTasks() {
  CoreLock lock;
  apply_commit_task_ = std::make_unique<ScheduledTask>(
      10, std::make_unique<ScheduledTaskCallback<MasterTransferJob>>(this, &MasterTransferJob::ApplyCommit),
      "ApplyCommit");
  restart_round_task_ = std::make_unique<ScheduledTask>(
      10, std::make_unique<ScheduledTaskCallback<MasterTransferJob>>(this, &MasterTransferJob::StartNextIteration),
      "RestartRound");
}

bool MasterTransferJob::Init(std::shared_ptr<FolderKey> key, std::shared_ptr<DiskIO> disk_io,
                             std::span<const CoreListenerEntry> listeners) {
  ZUZA_DCHECK_CORE_LOCKED();
  SetKey(std::move(key));
  if (!InitNew(std::move(disk_io), listeners, false)) return false;
  CreateTasks();
  restart_round_task_->Schedule("initialize");
  SetState(TransferJobState::kWaitingCommit);
  WriteIterationPrefs(IterationPrefs{});
  return true;
}

bool MasterTransferJob::LoadConfig(const BencodedDict& saved, std::shared_ptr<DiskIO> disk_io,
                                   std::span<const CoreListenerEntry> listeners) {
  if (!LoadCommonConfig(saved, std::move(disk_io), listeners)) return false;
  CoreLock lock;
  CreateTasks();
  restart_round_task_->Schedule("initialize");
  LoadSourceConfig(saved);
  const TransferJobState state = GetState();
  if (state >= TransferJobState::kExecutingPreScript && state <= TransferJobState::kExecutingPostScript) {
    AddSourcePathsToController();
    apply_commit_task_->Schedule("initialize");
  }
  LogCommands("loaded from config");
  return true;
}

void MasterTransferJob::LoadSourceConfig(const BencodedDict& saved) {
  if (const BencodedList* paths = saved.GetListConst("path_list")) {
    for (size_t i = 0; i < paths->Size(); ++i) {
      const BencodedDict* item = paths->GetDictConst(i);
      if (item) source_paths_.push_back({item->GetString("path"), item->GetString("tree_path")});
    }
  }
  working_dir_ = saved.GetString("working_dir");
  if (const BencodedDict* command = saved.GetDictConst("master_command")) SetMasterCommand(*command);
}

void MasterTransferJob::SaveLeadingKeys(VavoSerializer& out) const {
  LogCommands("save config");
  if (!source_paths_.empty()) {
    out.AppendString("path_list").AppendRaw("l");
    for (const SourcePath& source : source_paths_) {
      out.AppendRaw("d").AppendString("path").AppendUtf8(source.path);
      out.AppendString("tree_path").AppendUtf8(source.tree_path).AppendRaw("e");
    }
    out.AppendRaw("e");
  }
  out.AppendString("master_command").AppendEntity(BencView(master_command_));
  out.AppendString("working_dir").AppendUtf8(working_dir_);
}

void MasterTransferJob::LogCommands(const char* headline) const {
  LogMaskedStrict(kLogCore, "TRANSFER[%O]: %s", &GetLogKey(), headline);
  LogMaskedStrict(kLogCore, "TRANSFER[%O]: command = \"%S\"", &GetLogKey(), GetCommand().ToJson().c_str());
  LogMaskedStrict(kLogCore, "TRANSFER[%O]: master_command = \"%S\"", &GetLogKey(), master_command_.ToJson().c_str());
  LogMaskedStrict(kLogCore, "TRANSFER[%O]: complete_command = \"%S\"", &GetLogKey(),
                  GetCompleteCommand().ToJson().c_str());
  LogMaskedStrict(kLogCore, "TRANSFER[%O]: commit_applied = %d", &GetLogKey(), IsCommitApplied() ? 1 : 0);
  LogMaskedStrict(kLogCore, "TRANSFER[%O]: num_paths = %z", &GetLogKey(), source_paths_.size());
}

std::shared_ptr<VavoFilesController> MasterTransferJob::CreateFilesController(bool create_flag) {
  ZUZA_DCHECK_CORE_LOCKED();
  std::shared_ptr<VavoFilesController> controller = NewJobFilesController(kVirtualController);
  if (!controller) return nullptr;
  controller->SetFilesLimitExempt(false);
  return StartJobFilesController(std::move(controller), std::string(), create_flag);
}

std::shared_ptr<VavoFilesController> MasterTransferJob::LoadFilesController(const BencodedDict& saved) {
  ZUZA_DCHECK_CORE_LOCKED();
  if (!KeepsSavedFilesController()) return nullptr;
  return LoadJobFilesController(NewJobFilesController(kVirtualController), std::string(), saved);
}

void MasterTransferJob::OnFilesControllerInitialized(VavoFilesController* controller) {
  ZUZA_DCHECK_CORE_LOCKED();
  commit_entry_.Reset(FindServiceEntry(kCommitEntryName));
  LogMaskedStrict(kLogCore, "TRANSFER[%O]: fc loaded, commit_applied = %d", &GetLogKey(),
                  IsCommitApplied() ? 1 : 0);
  TransferJob::OnFilesControllerInitialized(controller);
  if (source_paths_pending_) AddSourcePathsToController();
}

void MasterTransferJob::SetMasterCommand(const BencodedDict& command) {
  master_command_ = command;
  LogMaskedStrict(kLogCore, "TRANSFER[%O]: set master command \"%S\"", &GetLogKey(), command.ToJson().c_str());
}

bool MasterTransferJob::AddPath(const std::string& path, const std::string& tree_path) {
  if (IsCommitApplied()) return false;
  source_paths_.push_back({CanonicalizePath(path), tree_path});
  return true;
}

void MasterTransferJob::BeginJob() {
  if (source_paths_.empty()) {
    LogMaskedStrict(kLogCore, "TRANSFER[%O]: paths is empty", &GetLogKey());
    return;
  }
  if (IsCommitApplied()) {
    LogMaskedStrict(kLogCore, "TRANSFER[%O]: won't apply commit twice", &GetLogKey());
    return;
  }
  SetState(TransferJobState::kExecutingPreScript);
  RunCommand(master_command_);
}

void MasterTransferJob::OnCommandExecuted(int32_t exit_code) {
  TransferJob::OnCommandExecuted(exit_code);
  if (GetState() != TransferJobState::kExecutingPreScript) return;
  SetState(TransferJobState::kWorking);
  AddSourcePathsToController();
  LogMaskedStrict(kLogCore, "TRANSFER[%O]: queued apply_commit message", &GetLogKey());
  apply_commit_task_->Schedule("command executed");
}

void MasterTransferJob::AddSourcePathsToController() {
  const std::shared_ptr<VavoFilesController>& controller = GetFilesController();
  if (!controller) return;
  source_paths_pending_ = !controller->IsInitialized();
  if (source_paths_pending_) return;
  for (const SourcePath& source : source_paths_) controller->AddFile(source.path, source.tree_path);
}

bool MasterTransferJob::IsOwnerHashingPending() const {
  const std::shared_ptr<VavoFilesController>& controller = GetFilesController();
  if (!controller->IsLazyIndexing() || !GetSettings()->Get<bool>(kTransferJobForceOwnerToHashFile)) return false;
  const VavoFileEntryTree& tree = controller->GetTree();
  for (auto it = tree.Begin(); it != tree.End(); it.Next()) {
    const VavoFileEntry* entry = it.Get()->GetData();
    if (entry && entry->state != EntryState::kDeleted && controller->ShouldOwnerHashFile(entry)) return true;
  }
  return false;
}

bool MasterTransferJob::IsReadyToCommit() const {
  ZUZA_DCHECK_CORE_LOCKED();
  const std::shared_ptr<VavoFilesController>& controller = GetFilesController();
  return controller->IsInitialized() && controller->IsQueueIdle() && !controller->IsScanRequestPending() &&
         !IsBusy() && !controller->IsStopped() &&
         GetFolderState()->GetLastErrorCode() == VAVO_ERROR::SE_NO_ERROR && !controller->IsFilesLimitReached() &&
         !IsOwnerHashingPending();
}

bool MasterTransferJob::ApplyCommit() {
  const std::shared_ptr<VavoFilesController> controller = GetFilesController();
  if (!controller) return true;
  if (!IsReadyToCommit()) return false;
  int64_t entry_time = GetWallClockSeconds();
  if (VavoFileEntry* previous = commit_entry_.Get()) {
    entry_time = previous->time;
    controller->DropEntry(previous);
  }
  commit_entry_.Reset(nullptr);
  BencodedDict commit;
  commit.SetText("tree_hash", Base32Encode(controller->GetTree().GetTreeHash()));
  commit.SetInt64("expiration", GetExpiration());
  commit.Insert("command", BencEntity(FlattenCommand(GetCommand())));
  commit.Insert("complete_command", BencEntity(FlattenCommand(GetCompleteCommand())));
  commit_entry_.Reset(CreateServiceEntry(commit.ToJson(), kCommitEntryName, entry_time));
  SetState(TransferJobState::kSeeding);
  return true;
}

bool MasterTransferJob::ArePeersDone() const {
  // Without a receiver nobody has this round yet: its files stay until one
  // has taken them.
  if (GetPeers().empty()) return false;
  const ByteVector local = GetFilesController()->GetTree().GetTreeHash();
  for (const std::shared_ptr<VavoPeer>& peer : GetPeers())
    if (peer->GetDownloadingCount() != 0 || peer->GetMergedRootHash() != local) return false;
  return true;
}

bool MasterTransferJob::StartNextIteration() {
  ZUZA_DCHECK_CORE_LOCKED();
  const std::shared_ptr<VavoFilesController> controller = GetFilesController();
  if (!controller) return true;
  if (GetFolderState()->GetLastErrorCode() != VAVO_ERROR::SE_NO_ERROR || !controller->IsFilesLimitReached() ||
      source_paths_.empty() || !IsIdle())
    return false;
  if (!ArePeersDone() || IsOwnerHashingPending()) return false;
  FolderSizeStats& current = GetSizeStats();
  FolderSizeStats& accumulated = GetAccumulatedSizeStats();
  accumulated.AddRound(current);
  current = FolderSizeStats{};
  const IterationPrefs previous = ReadIterationPrefs();
  IterationPrefs next;
  next.valid = true;
  next.iteration = previous.valid ? previous.iteration + 1 : 1;
  next.accum_size = static_cast<int64_t>(accumulated.TotalFolderSize().GetSize());
  next.accum_count = accumulated.TotalFolderSize().GetFiles();
  LogMaskedStrict(kLogCore, "TRANSFER[%O]: starting next iteration %d", &GetLogKey(), next.iteration);
  controller->StartNewIteration(GetFolderState());
  WriteIterationPrefs(next);
  return false;
}

void MasterTransferJob::OnFilesFromRemote(std::vector<VavoFileEntry> /*entries*/,
                                          const std::shared_ptr<VavoPeer>& /*peer*/) {}

void MasterTransferJob::OnSendPeerHandshake(const std::shared_ptr<VavoPeer>& /*peer*/, BencodedDict& extra) {
  const IterationPrefs prefs = ReadIterationPrefs();
  BencodedDict* record = extra.AddDict(kIterationEntryName);
  record->SetInt("iteration", prefs.iteration);
  record->SetInt64("accum_size", prefs.accum_size);
  record->SetInt64("accum_count", prefs.accum_count);
}

void MasterTransferJob::OnFileOperationFailed(std::string_view path, int32_t error_code, std::string_view message) {
  const std::string path_text(path);
  const std::string message_text(message);
  LogMaskedStrict(kLogCore, "TRANSFER[%O]: operation failed, path: \"%s\", error: %d, message: \"%s\"", &GetLogKey(),
                  path_text.c_str(), error_code, message_text.c_str());
  SetState(TransferJobState::kCriticalError);
  ReportJobError(VAVO_ERROR::SE_OPERATION_ABORTED,
                 FormatString("Error %d (%s): \"%s\" on path: \"%s\"", error_code, strerror(error_code),
                              message_text.c_str(), path_text.c_str()));
  MarkCompleted();
}

}  // namespace zuza
