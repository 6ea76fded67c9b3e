// Jobs per second queued on one disk I/O drive pool of one thread and
// completed on the benchmark's thread, in batches of 1 (each job pays the
// whole hand-over: queue, wake-up, run, completion queue, owner wake-up,
// drain) and of 64. The baseline is the same jobs through a plain Worker with
// a completion queue of its own, so the ratio shows what the disk thread's
// bookkeeping costs.

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "diskio/disk_io.h"
#include "jobs/work_completer.h"
#include "jobs/worker.h"
#include "jobs/worker_job.h"
#include "settings/settings_registry.h"
#include "settings/settings_values.h"
#include "settings/settings_view.h"
#include "settings/transfer_settings.h"

namespace zuza {

namespace {

// The owner side of a completion queue: its wake-up counts arrivals.
class Arrivals {
 public:
  void Add() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++count_;
    changed_.notify_one();
  }
  void WaitFor(uint64_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return count_ >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  uint64_t count_ = 0;
};

class SmallJob : public Worker::Job {
 public:
  explicit SmallJob(uint64_t* completed) : completed_(completed) {}
  bool Run() override {
    benchmark::DoNotOptimize(this);
    return true;
  }
  void Complete() override { ++*completed_; }

 private:
  uint64_t* completed_;  // the benchmark's thread only
};

// Queues state.range(0) jobs with queue_job, waits for them and drains.
template <typename QueueJob>
void RunBatches(benchmark::State& state, WorkCompleter& completer, QueueJob queue_job) {
  Arrivals arrivals;
  const uint32_t queue = completer.RegisterCompletionQueue([&] { arrivals.Add(); });
  const auto batch = static_cast<uint64_t>(state.range(0));
  uint64_t queued = 0;
  uint64_t completed = 0;
  for (auto _ : state) {
    for (uint64_t i = 0; i < batch; ++i) {
      Worker::JobPtr job(new SmallJob(&completed));
      job->SetCompletionQueue(queue);
      queue_job(job);
    }
    queued += batch;
    arrivals.WaitFor(queued);
    completer.ProcessCompletions(queue);
  }
  completer.UnregisterCompletionQueue(queue);
  if (completed != queued) state.SkipWithError("jobs went missing");
  state.SetItemsProcessed(static_cast<int64_t>(completed));
}

void BM_DiskPool(benchmark::State& state) {
  auto settings = std::make_shared<TransferSettings>(nullptr);
  RegisterSettings(settings.get());
  auto disk_io = std::make_shared<DiskIO>(settings, SettingsView(g_main_settings));
  const int64_t pool = disk_io->CreateAnonymousPool(1);
  RunBatches(state, *disk_io, [&](Worker::JobPtr& job) { disk_io->AddJob(job, pool, true); });
}
BENCHMARK(BM_DiskPool)->Arg(1)->Arg(64)->UseRealTime();

void BM_PlainWorkerBaseline(benchmark::State& state) {
  WorkCompleter completer;
  auto worker = std::make_shared<Worker>(&completer);
  worker->Start();
  RunBatches(state, completer, [&](Worker::JobPtr& job) { worker->AddJob(job, true); });
  worker->Stop();
}
BENCHMARK(BM_PlainWorkerBaseline)->Arg(1)->Arg(64)->UseRealTime();

}  // namespace

}  // namespace zuza
