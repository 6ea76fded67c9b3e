#pragma once
// A files controller on a real core message thread, with a real worker pool
// and disk I/O, for the tests of its job queue. Test jobs write what happens
// to them into one log, and the ones that work wait at a gate until the test
// opens it, so a test can hold jobs running while it looks at the queue.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/core_lock.h"
#include "core/message_thread.h"
#include "core/message_thread_fixture.h"
#include "core/run_context.h"
#include "diskio/disk_io.h"
#include "entries/entry_test_keys.h"
#include "file_jobs/base_entry_job.h"
#include "files_controller/vavo_files_controller.h"
#include "jobs/worker_pool.h"
#include "settings/setting_ids.h"
#include "settings/settings_registry.h"
#include "settings/settings_view.h"
#include "settings/transfer_settings.h"
#include "support/capture_log.h"
#include "support/temp_dir.h"

namespace zuza {

// What happened to the test jobs, in order, from any thread.
class JobLog {
 public:
  void Add(std::string event) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(std::move(event));
    changed_.notify_all();
  }
  std::vector<std::string> Events() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }
  bool Has(const std::string& event) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return IndexOf(event) >= 0;
  }
  // Waits (bounded) until the event is logged.
  bool WaitFor(const std::string& event) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return IndexOf(event) >= 0; });
  }
  // Whether first was logged before second (both logged).
  bool Before(const std::string& first, const std::string& second) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const int a = IndexOf(first);
    const int b = IndexOf(second);
    return a >= 0 && b >= 0 && a < b;
  }

 private:
  int IndexOf(const std::string& event) const {
    for (size_t i = 0; i < events_.size(); ++i)
      if (events_[i] == event) return static_cast<int>(i);
    return -1;
  }

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> events_;
};

// A gate that work waits at until the test opens it.
class Gate {
 public:
  void Open() { std::call_once(opened_, [this] { promise_.set_value(); }); }
  void Wait() const { future_.wait(); }

 private:
  std::promise<void> promise_;
  std::shared_future<void> future_ = promise_.get_future().share();
  std::once_flag opened_;
};

// Where a step ran: "core" for the core thread under the core lock.
inline std::string WhereNow() {
  if (IsOnMessageThread() && IsCoreLockedByCurrentThread()) return "core";
  return IsCoreLockedByCurrentThread() ? "locked" : "pool";
}

// A job on a relative path ("" for the folder root) that logs "<name> setup
// core", "<name> perform", "<name> complete core" and "<name> end"; its work
// waits at its gate when it has one.
class LoggingJob : public BaseEntryJob {
 public:
  LoggingJob(std::string name, const std::string& path, JobLog* log, const Gate* gate = nullptr,
             int32_t queue_class = 2, JobState state = JobState::kPerform)
      : BaseEntryJob(path, '/', VavoFileEntryRef()),
        name_(std::move(name)),
        log_(log),
        gate_(gate),
        queue_class_(queue_class),
        state_(state) {}
  ~LoggingJob() override { log_->Add(name_ + " end"); }

  int32_t GetQueueClass() const override { return queue_class_; }
  JobState Setup(FilesControllerAccess*) override {
    log_->Add(name_ + " setup " + WhereNow());
    return state_;
  }
  bool Perform(FilesControllerAccess*) override {
    log_->Add(name_ + " perform");
    if (gate_) gate_->Wait();
    return true;
  }
  void Complete(FilesControllerAccess*) override { log_->Add(name_ + " complete " + WhereNow()); }
  void OnOutdated(FilesControllerAccess*) override { log_->Add(name_ + " outdated"); }

 protected:
  const std::string name_;
  JobLog* const log_;

 private:
  const Gate* gate_;
  const int32_t queue_class_;
  const JobState state_;
};

class JobQueueTest : public MessageThreadTest {
 protected:
  static constexpr int kPoolThreads = 12;

  void SetUp() override {
    RegisterSettings(root_settings_.get());
    pool_ = std::make_shared<WorkerPool>(kPoolThreads);
    disk_io_ = std::make_shared<DiskIO>(root_settings_, SettingsView(g_main_settings));
    GetVavoMessageThread()->AttachWorkerPool(pool_);
    GetVavoMessageThread()->AttachDiskIO(disk_io_);
    MessageThreadTest::SetUp();
    RunContext context{SettingsView(g_main_settings)};
    context.set_settings(folder_settings_);
    context.set_worker_pool(pool_);
    context.set_disk_io(disk_io_);
    controller_ = VavoFilesController::Create(MakeRunContext(context), 0);
    OnCore([&] { controller_->SetUpNew(dir_.path(), SecretKey(), false, nullptr, disk_io_, {}); });
  }

  void TearDown() override {
    for (Gate& gate : gates_) gate.Open();
    // Every job that was started ends before the thread stops.
    WaitUntilIdle();
    OnCore([&] { controller_->Stop(); });
    controller_.reset();
    MessageThreadTest::TearDown();
    disk_io_.reset();
    GetVavoMessageThread()->AttachWorkerPool(nullptr);
  }

  void Queue(BaseEntryJob* job, QueueOptions options = {}) {
    OnCore([&] { controller_->QueueJobNormal(VavoFilesController::EntryJobPtr(job), options); });
  }

  // The queue's counts, read on the core thread.
  int32_t Running() {
    int32_t running = 0;
    OnCore([&] { running = controller_->GetRunningJobCount(); });
    return running;
  }

  // Waits until the condition, asked on the core thread, holds.
  void WaitUntilOnCore(const std::function<bool()>& condition) {
    if (!HoldsInTime(condition)) ADD_FAILURE() << "the condition never held";
  }

  // Waits (bounded) until no job waits or runs.
  void WaitUntilIdle() {
    if (!HoldsInTime([&] { return controller_->IsQueueIdle(); })) ADD_FAILURE() << "the queue never became idle";
  }

  // Waits (bounded) until a line holding the text is logged.
  bool WaitUntilLogged(const CaptureLog& log, const std::string& text) {
    return HoldsInTime([&] { return log.Contains(text); });
  }

  // Whether the condition, asked on the core thread, holds within a bound of
  // time, not of passes: a sanitizer build on a busy machine hashes and loads
  // slowly while the core thread's passes stay quick.
  bool HoldsInTime(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (std::chrono::steady_clock::now() < deadline) {
      bool met = false;
      OnCore([&] { met = condition(); });
      if (met) return true;
      SyncWithMessageThread();
    }
    return false;
  }

  // A gate the fixture opens at the end of the test, whatever happened.
  Gate* NewGate() { return &gates_.emplace_back(); }

  TempDir dir_;
  std::shared_ptr<TransferSettings> root_settings_ = std::make_shared<TransferSettings>(nullptr);
  std::shared_ptr<TransferSettings> folder_settings_ = std::make_shared<TransferSettings>(root_settings_);
  std::shared_ptr<WorkerPool> pool_;
  std::shared_ptr<DiskIO> disk_io_;
  std::shared_ptr<VavoFilesController> controller_;
  JobLog log_;
  std::deque<Gate> gates_;
};

}  // namespace zuza
