// Throughput of a files controller's job queue: 100,000 trivial jobs, each
// set up on the core thread, run on the worker pool and completed back on
// the core thread, on flat paths (one level, all apart) or deep ones (eight
// levels under one folder, leaves apart). Reports jobs per second and the
// core thread's CPU time per job (its setup, completion and the dispatch
// passes around it).

#include <benchmark/benchmark.h>

#include <time.h>

#include <future>
#include <memory>
#include <string>
#include <vector>

#include "bench_scratch.h"
#include "on_core.h"
#include "core/message_thread.h"
#include "core/run_context.h"
#include "diskio/disk_io.h"
#include "file_jobs/base_entry_job.h"
#include "files_controller/vavo_files_controller.h"
#include "identity/unmanaged_folder_key.h"
#include "jobs/worker_pool.h"
#include "settings/setting_ids.h"
#include "settings/settings_values.h"
#include "settings/settings_view.h"

namespace zuza {

namespace {

constexpr int kJobs = 100000;

class TrivialJob final : public BaseEntryJob {
 public:
  explicit TrivialJob(const std::string& path) : BaseEntryJob(path, '/', VavoFileEntryRef()) {}
  JobState Setup(FilesControllerAccess*) override { return JobState::kPerform; }
  bool Perform(FilesControllerAccess*) override { return true; }
  void Complete(FilesControllerAccess*) override {}
  bool IsSetupLogged() const override { return false; }
};

int64_t ThreadCpuNs() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

void BM_TrivialJobs(benchmark::State& state) {
  const bool deep = state.range(0) != 0;
  BenchScratch scratch("files_controller_queue");
  // Enough running slots that the limit is not what is measured.
  scratch.settings->SetByIndex(kDiskWorkerPoolSize, 100);
  std::vector<std::string> paths;
  paths.reserve(kJobs);
  for (int i = 0; i < kJobs; ++i)
    paths.push_back(deep ? "a/b/c/d/e/f/g/" + std::to_string(i) : std::to_string(i));

  auto pool = std::make_shared<WorkerPool>(4);
  auto disk_io = std::make_shared<DiskIO>(scratch.settings, SettingsView(g_main_settings));
  CoreThreadRun core(pool, disk_io);
  RunContext context{SettingsView(g_main_settings)};
  context.set_settings(std::make_shared<TransferSettings>(scratch.settings));
  context.set_worker_pool(pool);
  context.set_disk_io(disk_io);
  std::shared_ptr<VavoFilesController> controller = VavoFilesController::Create(MakeRunContext(context), 0);
  OnCore([&] {
    controller->SetUpNew(scratch.path, UnmanagedFolderKey::Create("AEEA6FQ5EQVTEOKAI5HFKXDDNJYXQ74G"), false,
                         nullptr, disk_io, {});
    return true;
  });

  int64_t core_ns = 0;
  for (auto _ : state) {
    const int64_t start = OnCore([&] {
      const int64_t cpu = ThreadCpuNs();
      for (const std::string& path : paths)
        controller->QueueJobNormal(VavoFilesController::EntryJobPtr(new TrivialJob(path)));
      return cpu;
    });
    // Idle once every job has completed on the core thread.
    int64_t end = -1;
    while (end < 0) end = OnCore([&] { return controller->IsQueueIdle() ? ThreadCpuNs() : int64_t{-1}; });
    core_ns += end - start;
  }
  state.counters["jobs_per_s"] =
      benchmark::Counter(static_cast<double>(kJobs) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["core_ns_per_job"] =
      static_cast<double>(core_ns) / (static_cast<double>(kJobs) * static_cast<double>(state.iterations()));

  OnCore([&] {
    controller->Stop();
    return true;
  });
  controller.reset();
}
BENCHMARK(BM_TrivialJobs)->ArgName("deep")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

}  // namespace zuza
