// The controller's scheduled tasks: the ID-file check, the recheck of locked
// files, the repair of file-system errors and the clean-up of the
// local-files tree. Each task reads its interval from the folder settings
// whenever it is armed, so a changed setting counts from the next arming.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/bytevector.h"
#include "base/log.h"
#include "core/core_lock.h"
#include "core/core_sequence.h"
#include "core/run_context.h"
#include "core/scheduled_task.h"
#include "entries/vavo_file_entry.h"
#include "entries/vavo_node.h"
#include "file_jobs/check_mutex_job.h"
#include "file_jobs/clean_temp_files_job.h"
#include "file_jobs/create_file_entry_job.h"
#include "file_jobs/partial_download_store.h"
#include "file_jobs/passing_failure.h"
#include "file_jobs/recheck_locked_files_job.h"
#include "file_jobs/scheduled_job.h"
#include "files_controller/vavo_files_controller.h"
#include "settings/setting_ids.h"
#include "settings/transfer_settings.h"

namespace zuza {

namespace {

// "%O" of a local-files node that carries no entry: its path.
class NodePathText final : public StringSerializable {
 public:
  explicit NodePathText(std::string path) : path_(std::move(path)) {}
  std::string ToString() const override { return path_; }

 private:
  std::string path_;
};

}  // namespace

void VavoFilesController::InitTasks() {
  // Each replaces the holder made before, which goes with its task; a job
  // that one made and that still lives no longer finds it. The tasks are
  // the controller's, so their functions may hold it.
  auto interval = [this](size_t id) { return [this, id] { return settings()->Get<int32_t>(id); }; };
  // A run of the task queues a new job, bound to the task.
  auto queue_bound = [this](const std::unique_ptr<ScheduledJob>& task, auto make_job) {
    return [this, &task, make_job] {
      auto* job = make_job();
      job->Bind(task.get());
      QueueJobNormal(EntryJobPtr(job));
    };
  };
  check_mutex_task_ = std::make_unique<ScheduledJob>(
      interval(kMutexFileCheckInterval),
      queue_bound(check_mutex_task_, [this] { return new CheckMutexJob(&mutex_file_); }), "CheckMutex");
  recheck_locked_files_task_ = std::make_unique<ScheduledJob>(
      interval(kRecheckLockedFilesInterval),
      queue_bound(recheck_locked_files_task_, [] { return new RecheckLockedFilesJob(); }), "RecheckLockedFiles");
  fix_fs_errors_task_ = std::make_unique<ScheduledJob>(
      interval(kVavoFixFsErrorsInterval),
      [this] {
        ZUZA_DCHECK_CORE_LOCKED();
        MakeFixFSErrorJobs();
      },
      "FixFSErrors");
  cleanup_local_files_task_ = std::make_shared<ScheduledTask>(
      interval(kCleanupLocalFilesInterval),
      std::make_unique<ScheduledTaskCallback<VavoFilesController>>(this, &VavoFilesController::OnCleanupLocalFiles),
      "CleanupLocalFiles");
}

void VavoFilesController::StopTasks() {
  if (settings()) settings()->RemoveListener(this);
  fix_fs_errors_task_.reset();
  check_mutex_task_.reset();
  recheck_locked_files_task_.reset();
  cleanup_local_files_task_.reset();
}

void VavoFilesController::RestartTasks() {
  CoreLock lock;
  InitTasks();
  // Registering again replays every setting to OnSettingChanged.
  settings()->RemoveListener(this);
  settings()->AddListener(this);
}

void VavoFilesController::ScheduleCheckMutex(const char* reason) {
  if (check_mutex_task_) check_mutex_task_->task()->Schedule(reason);
}

void VavoFilesController::ScheduleRecheckLockedFiles(const char* reason) {
  if (recheck_locked_files_task_) recheck_locked_files_task_->task()->Schedule(reason);
}

void VavoFilesController::ScheduleFixFSErrors(const char* reason) {
  if (fix_fs_errors_task_) fix_fs_errors_task_->task()->Schedule(reason);
}

void VavoFilesController::RecheckLockedFilesNow() {
  if (recheck_locked_files_task_) recheck_locked_files_task_->task()->ScheduleWithReason("Recheck locked files");
}

void VavoFilesController::MakeFixFSErrorJobs() {
  // A database or the ID file in error: a repair now would only meet it.
  // One for want of descriptors passes by itself: the repair waits seconds
  // for it, not the task's interval.
  if (const VAVO_ERROR access = initialised_ ? GetAccessError(false) : VAVO_ERROR::SE_NO_ERROR;
      access != VAVO_ERROR::SE_NO_ERROR) {
    if (IsPassingAccessError(access)) {
      fix_fs_errors_task_->task()->ScheduleIn(kPassingFailureRetrySeconds, "retry soon");
    } else {
      ScheduleFixFSErrors("retry later");
    }
    return;
  }
  // Every entry with a pending disk operation, in tree order, gets its fix
  // job; then the folder's partial-pieces store drops its outdated records.
  if (!entry_tree_) {
    partial_piece_store_->UnloadOutdated(run_context_->main_settings());
    return;
  }
  std::vector<EntryJobPtr> jobs;
  for (auto it = entry_tree_->Begin(); it != entry_tree_->End(); it.Next()) {
    VavoFileEntry* entry = it.Get()->GetData();
    if (!entry || !entry->HasFlag(VavoFileEntry::kPendingDiskOperation)) continue;
    if (EntryJobPtr job = CreateFileEntryJob(*this, entry, nullptr, fix_fs_errors_task_.get()))
      jobs.push_back(std::move(job));
  }
  // Queued after the walk: a job the queue starts at once may change the tree.
  for (EntryJobPtr& job : jobs) QueueJobNormal(std::move(job));
  partial_piece_store_->UnloadOutdated(run_context_->main_settings());
}

bool VavoFilesController::OnCleanupLocalFiles() {
  if (!IsQueueIdle()) return false;
  if (!local_files_tree_ || !entry_tree_) return true;
  std::vector<VavoNode*> cached;
  for (auto it = local_files_tree_->Begin(); it != local_files_tree_->End(); it.Next()) {
    VavoNode* node = it.Get();
    if (!node->GetChildren().IsEmpty()) continue;
    if (entry_tree_->FindNode(node->GetPath('/'))) cached.push_back(node);
  }
  for (VavoNode* node : cached) {
    if (const VavoFileEntry* entry = node->GetData()) {
      LogLine("FC[%O]: Removing cached entry %O from local files tree", GetLogKey(), entry->GetPathFmt().get());
    } else {
      NodePathText path(node->GetPath('/'));
      LogLine("FC[%O]: Removing cached entry %O from local files tree", GetLogKey(), &path);
    }
    local_files_tree_->DeleteNode(node);
  }
  return true;
}

void VavoFilesController::NoteEntryFromRemote(VavoFileEntry* entry) {
  if (!entry || !cleanup_local_files_task_ || !local_files_tree_) return;
  const VavoNode* node = local_files_tree_->FindNode(entry->GetPathVector().ToString());
  if (node && node->GetParent() && node->GetChildren().IsEmpty())
    cleanup_local_files_task_->Schedule("got entry from remote");
}

void VavoFilesController::QueueCleanTempFiles() {
  QueueEntryJob(Worker::Job::kDetectStuck, EntryJobPtr(new CleanTempFilesJob(*this)), QueueOptions{});
}

}  // namespace zuza
