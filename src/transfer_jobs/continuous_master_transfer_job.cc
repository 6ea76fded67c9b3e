#include "transfer_jobs/continuous_master_transfer_job.h"

#include <utility>

#include "base/log.h"
#include "codec/vavo_serializer.h"
#include "core/core_lock.h"
#include "files_controller/vavo_files_controller.h"
#include "transfer/folder_state.h"

namespace zuza {

namespace {

// An ordinary folder controller on the job's folder.
constexpr int32_t kFolderController = 0;

}  // namespace

ContinuousMasterTransferJob::ContinuousMasterTransferJob(const RunContext& creator, std::shared_ptr<FolderKey> key,
                                                         std::string folder)
    : MasterTransferJob(creator, std::move(key)), folder_(std::move(folder)) {}

ContinuousMasterTransferJob::~ContinuousMasterTransferJob() {
  CoreLock lock;
  check_tree_task_.reset();
}

void ContinuousMasterTransferJob::CreateCheckTask() {
  CoreLock lock;
  check_tree_task_ = std::make_unique<ScheduledTask>(
      10,
      std::make_unique<ScheduledTaskCallback<ContinuousMasterTransferJob>>(this, &ContinuousMasterTransferJob::CheckTree),
      "CheckTree");
}

bool ContinuousMasterTransferJob::Init(std::shared_ptr<FolderKey> key, std::shared_ptr<DiskIO> disk_io,
                                       std::span<const CoreListenerEntry> listeners) {
  CreateTasks();
  CreateCheckTask();
  SetKey(std::move(key));
  if (!InitNew(std::move(disk_io), listeners, false)) return false;
  source_paths_.push_back({folder_, std::string()});
  SetState(TransferJobState::kWaitingCommit);
  return true;
}

bool ContinuousMasterTransferJob::LoadConfig(const BencodedDict& saved, std::shared_ptr<DiskIO> disk_io,
                                             std::span<const CoreListenerEntry> listeners) {
  {
    CoreLock lock;
    CreateTasks();
    LoadSourceConfig(saved);
    committed_tree_hash_ = saved.GetBytes("tree_hash");
    if (!source_paths_.empty()) folder_ = source_paths_.front().path;
    // One folder per job: further entries are not the job's.
    if (!LOG_ASSERT(source_paths_.size() <= 1)) source_paths_.resize(1);
    CreateCheckTask();
    check_tree_task_->Schedule("initialize");
    LogCommands("loaded from config");
  }
  return LoadCommonConfig(saved, std::move(disk_io), listeners);
}

void ContinuousMasterTransferJob::SaveLeadingKeys(VavoSerializer& out) const {
  out.AppendString("tree_hash").AppendSized(committed_tree_hash_.data(),
                                            static_cast<uint32_t>(committed_tree_hash_.size()));
  MasterTransferJob::SaveLeadingKeys(out);
}

std::shared_ptr<VavoFilesController> ContinuousMasterTransferJob::CreateFilesController(bool create_flag) {
  return StartJobFilesController(NewJobFilesController(kFolderController), folder_, create_flag);
}

std::shared_ptr<VavoFilesController> ContinuousMasterTransferJob::LoadFilesController(const BencodedDict& saved) {
  if (!KeepsSavedFilesController()) return nullptr;
  return LoadJobFilesController(NewJobFilesController(kFolderController), folder_, saved);
}

void ContinuousMasterTransferJob::OnTreeChanged() { check_tree_task_->Schedule("tree or pieces changed"); }

bool ContinuousMasterTransferJob::CheckTree() {
  const std::shared_ptr<VavoFilesController> controller = GetFilesController();
  if (!controller) return true;
  const ByteVector current = controller->GetTree().GetTreeHash();
  if (current == committed_tree_hash_) {
    SetState(TransferJobState::kWaitingCommit);
    return true;
  }
  LogMaskedStrict(kLogCore, "TRANSFER[%O]: Tree hash has been changed, %O != %O", &GetLogKey(),
                  &committed_tree_hash_, &current);
  SetState(TransferJobState::kWorking);
  if (!ApplyCommit()) return false;
  committed_tree_hash_ = controller->GetTree().GetTreeHash();
  return true;
}

}  // namespace zuza
