// The controller's job queue: four class lists, the running limit, the job
// tree that keeps running jobs apart by path, and the start of each job.

#include <string>
#include <utility>

#include "base/log.h"
#include "base/path_text.h"
#include "core/core_lock.h"
#include "core/message_thread.h"
#include "core/run_context.h"
#include "diskio/disk_io.h"
#include "file_jobs/base_entry_job.h"
#include "file_jobs/base_entry_message.h"
#include "files_controller/vavo_files_controller.h"
#include "jobs/job_activity_report.h"
#include "jobs/worker_pool.h"
#include "settings/setting_ids.h"
#include "settings/transfer_settings.h"

namespace zuza {

namespace {

constexpr int32_t kQueueClasses = 4;
// Running jobs allowed per disk worker of the folder.
constexpr int32_t kJobsPerDiskWorker = 10;
// Nested queuing calls on the core thread beyond which a job is posted.
constexpr int32_t kMaxQueueNesting = 9;

// Counts a QueueEntryJob call in progress.
class BusyCall {
 public:
  explicit BusyCall(std::atomic<int32_t>& busy) : busy_(busy), depth_(++busy) {}
  ~BusyCall() { --busy_; }
  BusyCall(const BusyCall&) = delete;
  BusyCall& operator=(const BusyCall&) = delete;
  int32_t depth() const { return depth_; }

 private:
  std::atomic<int32_t>& busy_;
  const int32_t depth_;
};

// The text of a job's path in log lines.
std::string PathText(const PathVector& path) {
  return JoinPathComponents(path.tokens, path.separator);
}

// A job on the folder root whose work is a function run on the folder's
// disk-I/O worker, with an optional completion on the core thread.
class AnonJob final : public BaseEntryJob {
 public:
  AnonJob(std::function<void()> perform, std::function<void()> complete, int32_t priority)
      : perform_(std::move(perform)), complete_(std::move(complete)), priority_(priority) {}

  const char* GetTypeName() const override { return "AnonJob"; }
  int32_t GetQueueClass() const override { return priority_; }
  JobState Setup(FilesControllerAccess*) override { return JobState::kPerformDisk; }
  bool Perform(FilesControllerAccess*) override {
    perform_();
    return true;
  }
  void Complete(FilesControllerAccess*) override {
    if (complete_) complete_();
  }

 private:
  std::function<void()> perform_;
  std::function<void()> complete_;
  int32_t priority_;
};

// A message on the folder root whose body is a function.
class AnonMessage final : public BaseEntryMessage {
 public:
  AnonMessage(std::function<void()> function, int32_t priority)
      : function_(std::move(function)), priority_(priority) {}

  const char* GetTypeName() const override { return "AnonMessage"; }
  int32_t GetQueueClass() const override { return priority_; }
  void Process(FilesControllerAccess*) override { function_(); }

 private:
  std::function<void()> function_;
  int32_t priority_;
};

}  // namespace

// A job (or, without one, a dispatch pass) on its way to the core thread;
// it keeps the controller alive meanwhile.
class VavoFilesController::QueueJobMessage final : public VavoThreadMessage {
 public:
  QueueJobMessage(std::shared_ptr<VavoFilesController> controller, EntryJobPtr job, QueueOptions options,
                  Worker::Job::Activity activity = Worker::Job::kDetectStuck)
      : controller_(std::move(controller)), job_(std::move(job)), options_(options), activity_(activity) {}

  void Run() override { controller_->QueueEntryJob(activity_, std::move(job_), options_); }

 private:
  std::shared_ptr<VavoFilesController> controller_;
  EntryJobPtr job_;
  QueueOptions options_;
  // The activity the job was queued with survives the detour.
  Worker::Job::Activity activity_;
};

void VavoFilesController::QueueEntryJob(Worker::Job::Activity activity, EntryJobPtr job, QueueOptions options) {
  BusyCall busy(queue_busy_);
  if (!IsOnMessageThread() || busy.depth() > kMaxQueueNesting || options.defer) {
    options.defer = false;
    PostThreadMessage(std::make_unique<QueueJobMessage>(shared_from_this(), std::move(job), options, activity));
    return;
  }
  if (stopped_) {
    LogLine("FC[%O]: Won't process entry jobs anymore, I'm about to shutdown", GetLogKey());
    return;
  }
  if (job) {
    if (!job->valid) return;
    job->queued_activity_ = activity;
    job->queued_drive_ = options.drive;
    if (options.independent) {
      job->independent_ = true;
      independent_jobs_.insert(job.get());
      StartJob(std::move(job));
      return;
    }
    int32_t queue_class = job->GetQueueClass();
    if (!LOG_ASSERT(queue_class >= 0 && queue_class < kQueueClasses)) queue_class = 2;
    std::list<EntryJobPtr>& list = job_queues_[static_cast<size_t>(queue_class)];
    if (options.front) {
      list.push_front(std::move(job));
    } else {
      list.push_back(std::move(job));
    }
  }
  DispatchPass();
}

void VavoFilesController::QueueJobNormal(EntryJobPtr job, QueueOptions options) {
  QueueEntryJob(Worker::Job::kDetectStuck, std::move(job), options);
}

void VavoFilesController::PostponeJob(EntryJobPtr job) {
  if (stopped_ || !job) return;
  add_file_jobs_.push_back(std::move(job));
}

void VavoFilesController::QueueJob(std::function<void()> perform, std::function<void()> complete,
                                   int32_t priority) {
  QueueJobNormal(EntryJobPtr(new AnonJob(std::move(perform), std::move(complete), priority)));
}

void VavoFilesController::QueueMessage(std::function<void()> function, int32_t priority) {
  QueueJobNormal(EntryJobPtr(new AnonMessage(std::move(function), priority)));
}

void VavoFilesController::PostQueuePump() {
  PostThreadMessage(std::make_unique<QueueJobMessage>(shared_from_this(), nullptr, QueueOptions()));
}

void VavoFilesController::DispatchPass() {
  const int32_t pool_size = settings()->Get<int32_t>(kDiskWorkerPoolSize);
  if (job_counter_ >= kJobsPerDiskWorker * pool_size) return;
  for (int32_t queue_class = kQueueClasses - 1; queue_class >= 0; --queue_class) {
    std::list<EntryJobPtr>& list = job_queues_[static_cast<size_t>(queue_class)];
    if (list.empty()) continue;
    // Only the head of the most urgent list is considered: when it must wait,
    // everything behind it waits too.
    const PathVector path = list.front()->GetLockPath();
    if (!CanStart(path)) return;
    EntryJobPtr job = std::move(list.front());
    list.pop_front();
    job->job_node_ = InsertJob(path, job.get());
    StartJob(std::move(job));
    return;
  }
}

bool VavoFilesController::CanStart(const PathVector& path) const {
  if (path.tokens.empty()) return job_counter_ == 0;
  const JobNode* node = job_tree_.GetRoot();
  if (!node) return true;
  if (node->GetData()) return false;
  for (size_t i = 0; i < path.tokens.size(); ++i) {
    node = node->FindChild(path.tokens[i]);
    if (!node) return true;
    // The path itself, or an ancestor of it, runs a job; or, at the last
    // component, jobs run below it.
    if (node->GetData() || i + 1 == path.tokens.size()) return false;
  }
  return false;
}

VavoFilesController::JobNode* VavoFilesController::InsertJob(const PathVector& path, BaseEntryJob* job) {
  if (!job_tree_.GetRoot()) job_tree_.CreateRoot("");
  JobNode* node = job_tree_.GetRoot();
  for (const std::string& name : path.tokens) node = job_tree_.AddChild(node, name);
  ++job_counter_;
  delete node->SetData(new JobHolder(&job_counter_, job));
  return node;
}

void VavoFilesController::UnregisterJob(BaseEntryJob* job) {
  CoreLock lock;
  if (job->independent_) {
    independent_jobs_.erase(job);
  } else if (JobNode* node = job->job_node_) {
    JobNode* parent = node->GetParent();
    job_tree_.DeleteNode(node);
    // Ancestors kept only for this job's path go with it, the root last.
    while (parent && parent->GetChildren().GetCount() == 0 && !parent->GetData()) {
      JobNode* above = parent->GetParent();
      job_tree_.DeleteNode(parent);
      parent = above;
    }
  }
  job->job_node_ = nullptr;
  job->independent_ = false;
  PostQueuePump();
}

void VavoFilesController::StartJob(EntryJobPtr job) {
  job->controller = shared_from_this();
  if (IsLocationStale(job->entry, job->path, job->check_path)) {
    job->OnOutdated(this);
    LogLine("FC[%O]: Entry job \"%s\" for path \"%s\" is outdated, skip", GetLogKey(), job->GetTypeName(),
            PathText(job->path).c_str());
    return;
  }
  job->description_ = DescribeJobPath(job->GetDescribedDiskPath());
  const JobState state = job->Setup(this);
  if (job->GetQueueClass() > 1 && job->IsSetupLogged()) {
    LogLine("FC[%O]: Setup entry job \"%s\" for path \"%s\", next state is \"%s\", running %d/%d, queue size %s",
            GetLogKey(), job->GetTypeName(), PathText(job->path).c_str(),
            JobStateName(static_cast<int32_t>(state)), job_counter_, static_cast<int32_t>(independent_jobs_.size()),
            QueueSizes().c_str());
  }
  switch (state) {
    case JobState::kSkip:
      return;
    case JobState::kComplete:
      job->Complete(this);
      return;
    case JobState::kPerform: {
      std::shared_ptr<WorkerPool> pool = run_context_->worker_pool();
      Worker::JobPtr work(job.release());
      if (pool) {
        work->SetCompletionQueue(pool->GetDefaultCompletionQueue());
        work->SetActivity(static_cast<BaseEntryJob*>(work.get())->queued_activity_, activity_monitor_.lock());
        pool->AddJob(work);
      }
      PostQueuePump();
      return;
    }
    case JobState::kPerformDisk: {
      const int64_t drive = job->queued_drive_ == -1 ? disk_io_key_ : job->queued_drive_;
      // A merge's entries arrive by the thousand: the worker waits for the
      // pass's end and takes them in batches. Anything else (a finished
      // download to put in place) wakes it at once.
      const bool merging = job->queued_activity_ == Worker::Job::kMergingTree;
      Worker::JobPtr work(job.release());
      if (disk_io_) {
        work->SetCompletionQueue(disk_io_->GetCoreQueueId());
        work->SetActivity(static_cast<BaseEntryJob*>(work.get())->queued_activity_, activity_monitor_.lock());
        if (merging) {
          disk_io_->AddJobWakingAtPassEnd(work, drive);
        } else {
          disk_io_->AddJob(work, drive, true);
        }
      }
      PostQueuePump();
      return;
    }
  }
  FATAL_ASSERT(false);
}

std::string VavoFilesController::QueueSizes() const {
  // Part of the line every started job logs: no format pass per class.
  std::string text;
  for (int32_t queue_class = kQueueClasses - 1; queue_class >= 0; --queue_class) {
    text += std::to_string(static_cast<uint64_t>(job_queues_[static_cast<size_t>(queue_class)].size()));
    text += ' ';
  }
  return text;
}

size_t VavoFilesController::GetCounter(int32_t queue_class) const {
  if (!LOG_ASSERT(queue_class >= 0 && queue_class < kQueueClasses)) return 0;
  return job_queues_[static_cast<size_t>(queue_class)].size();
}

bool VavoFilesController::IsQueueIdle() const {
  if (job_counter_ > 0 || !independent_jobs_.empty()) return false;
  for (const std::list<EntryJobPtr>& list : job_queues_)
    if (!list.empty()) return false;
  return true;
}

}  // namespace zuza
