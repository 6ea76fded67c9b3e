// TransferJob::Create and TransferJob::Load: the class of each kind.

#include <memory>
#include <string>
#include <utility>

#include "base/log.h"
#include "codec/benc_dict.h"
#include "transfer_jobs/continuous_master_transfer_job.h"
#include "transfer_jobs/master_transfer_job.h"
#include "transfer_jobs/script_only_transfer_job.h"
#include "transfer_jobs/share_files_transfer_jobs.h"
#include "transfer_jobs/slave_transfer_job.h"
#include "transfer_jobs/transfer_job.h"
#include "transfer_jobs/transfer_job_upgrade.h"

namespace zuza {

namespace {

std::shared_ptr<TransferJob> MakeJob(const RunContext& creator, TransferJobType kind, std::shared_ptr<FolderKey> key,
                                     std::string path) {
  switch (kind) {
    case TransferJobType::kMaster:
      return std::make_shared<MasterTransferJob>(creator, std::move(key));
    case TransferJobType::kContinuousMaster:
      return std::make_shared<ContinuousMasterTransferJob>(creator, std::move(key), std::move(path));
    case TransferJobType::kSlave:
      return std::make_shared<SlaveTransferJob>(creator, std::move(key), std::move(path));
    case TransferJobType::kScriptOnly:
      return std::make_shared<ScriptOnlyTransferJob>(creator, std::move(key), std::move(path));
    case TransferJobType::kMasterShareFiles:
      return std::make_shared<MasterShareFilesJob>(creator, std::move(key));
    case TransferJobType::kSlaveShareFiles:
      return std::make_shared<SlaveShareFilesJob>(creator, std::move(key), std::move(path));
    default:
      return nullptr;
  }
}

}  // namespace

std::shared_ptr<TransferJob> TransferJob::Create(const RunContext& creator, TransferJobType kind,
                                                 std::shared_ptr<FolderKey> key, std::shared_ptr<DiskIO> disk_io,
                                                 std::string_view path, const BencodedDict* settings,
                                                 std::span<const CoreListenerEntry> listeners) {
  std::shared_ptr<TransferJob> job = MakeJob(creator, kind, key, std::string(path));
  if (!job) return nullptr;
  if (settings) job->ApplySettings(*settings);
  if (!job->Init(std::move(key), std::move(disk_io), listeners)) return nullptr;
  return job;
}

std::shared_ptr<TransferJob> TransferJob::Load(const RunContext& creator, const BencodedDict& saved,
                                               std::shared_ptr<DiskIO> disk_io,
                                               std::span<const CoreListenerEntry> listeners) {
  BencodedDict job_dict = saved;
  Upgrade::MigrateTransferJobState(job_dict);
  Upgrade::DropOldTransferJobStatus(job_dict);
  const int64_t type_value = job_dict.GetInt64("job_type", 0);
  const int64_t state_value = job_dict.GetInt64("job_state", 0);
  const std::optional<TransferJobType> type = ParseSavedJobType(type_value);
  if (!type || !ParseSavedJobState(state_value)) {
    LogMaskedStrict(kLogCore, "TRANSFER: refused saved job of type %lld in state %lld",
                    static_cast<long long>(type_value), static_cast<long long>(state_value));
    return nullptr;
  }
  std::shared_ptr<TransferJob> job = MakeJob(creator, *type, nullptr, std::string());
  if (!job) {
    LogMaskedStrict(kLogCore, "TRANSFER: no job of type %lld is made here", static_cast<long long>(type_value));
    return nullptr;
  }
  if (!job->LoadConfig(job_dict, std::move(disk_io), listeners)) return nullptr;
  job->SetScriptExecutionWindow(job_dict.GetInt("script_execution_window_start", -1),
                                job_dict.GetInt("script_execution_window_duration", -1));
  return job;
}

}  // namespace zuza
