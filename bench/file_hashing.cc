// Hashing of a new 1 GiB file the way indexing does it: the reader on a disk
// thread, 2 MiB chunks hashed by the worker pool (1, 2 and all workers, at
// most 4) into the file's piece hasher, every hash job completing on the
// running core message thread, which releases the hashing budget and wakes
// the reader's drive. Beside it, the two limits it is measured against: the
// disk's O_DIRECT read speed and one core's HashChunk speed on 2 MiB buffers
// (digests and rolling checksums). All as bytes_per_second.
//
// The file goes to $TMPDIR (or /tmp) and is removed at exit.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "core/message_thread.h"
#include "core/run_context.h"
#include "diskio/disk_io.h"
#include "files/disk_buffer.h"
#include "hashing/hashing_budget.h"
#include "hashing/torrent_hasher.h"
#include "hashing/torrent_read_job.h"
#include "identity/unmanaged_folder_key.h"
#include "identity/vavo_secret.h"
#include "jobs/worker_job.h"
#include "jobs/worker_pool.h"
#include "platform/thread_record.h"
#include "settings/settings_values.h"
#include "settings/settings_view.h"

namespace zuza {

namespace {

constexpr uint64_t kFileSize = uint64_t{1} << 30;
constexpr uint64_t kChunk = 2 << 20;
constexpr int kMaxThreads = 4;

// The test file, written once and removed at exit.
class BenchFile {
 public:
  BenchFile() {
    const char* tmp = getenv("TMPDIR");
    path_ = std::string(tmp && *tmp ? tmp : "/tmp") + "/zuza_bench_hash.bin";
    FILE* file = fopen(path_.c_str(), "wb");
    if (!file) return;
    std::vector<uint64_t> block(kChunk / 8);
    uint64_t x = 0x9E3779B97F4A7C15ull;
    for (uint64_t written = 0; written < kFileSize; written += kChunk) {
      for (uint64_t& word : block) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        word = x;
      }
      fwrite(block.data(), 1, kChunk, file);
    }
    ok_ = fclose(file) == 0;
  }
  ~BenchFile() { unlink(path_.c_str()); }
  const std::string& path() const { return path_; }
  bool ok() const { return ok_; }

 private:
  std::string path_;
  bool ok_ = false;
};

const BenchFile& File() {
  static BenchFile file;
  return file;
}

std::shared_ptr<FolderKey> Sha1Key() {
  static const std::shared_ptr<FolderKey> key = UnmanagedFolderKey::Create(*VavoSecret::GenerateReadWrite());
  return key;
}

void StartCoreThread() {
  static ThreadRecord record;
  static const bool started = GetVavoMessageThread()->Start(&record, nullptr);
  (void)started;
}

void BM_DiskReadDirect(benchmark::State& state) {
  if (!File().ok()) return state.SkipWithError("cannot write the test file");
  const std::shared_ptr<DiskBuffer> buffer = DiskBuffer::Allocate(kChunk);
  for (auto _ : state) {
    const int fd = open(File().path().c_str(), O_RDONLY | O_DIRECT);
    if (fd < 0) return state.SkipWithError("O_DIRECT open refused");
    while (read(fd, buffer->data(), kChunk) > 0) {
    }
    close(fd);
  }
  state.SetBytesProcessed(int64_t(state.iterations() * kFileSize));
}
BENCHMARK(BM_DiskReadDirect)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_HashChunk(benchmark::State& state) {
  TorrentHasher hasher(MakeDefaultRunContext(SettingsView(g_main_settings)).settings(), Sha1Key(), kFileSize, 0);
  const std::shared_ptr<DiskBuffer> chunk = DiskBuffer::Allocate(kChunk);
  std::fill_n(chunk->data(), kChunk, uint8_t{0x5A});
  uint64_t offset = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(hasher.HashChunk(chunk->Payload(), offset));
    offset = (offset + kChunk) % kFileSize;
  }
  state.SetBytesProcessed(int64_t(state.iterations() * kChunk));
}
BENCHMARK(BM_HashChunk)->Unit(benchmark::kMillisecond);

// What the indexing job does on its drive's thread: read while the budget
// allows, wait (queued again without a wake) until a hash job's completion
// wakes the drive, and build the dictionary once every piece is hashed.
class IndexingJob : public Worker::Job {
 public:
  IndexingJob(TorrentReadJob* reader, SettingsView main_settings, DiskIO* disk_io, int64_t drive_id,
              bool* result)
      : reader_(reader),
        main_settings_(main_settings),
        disk_io_(disk_io),
        drive_id_(drive_id),
        result_(result) {}

  bool Run() override {
    if (!opened_ && !(opened_ = reader_->Open(main_settings_))) return true;
    while (reader_->HasMoreToRead() && !reader_->GetBudget()->IsOverLimit()) reader_->ReadNext();
    const TorrentHasher& hasher = *reader_->GetHasher();
    if (!reader_->IsAborted() && !hasher.IsFailed() && !hasher.IsComplete()) {
      Worker::JobPtr self(this);
      disk_io_->AddJob(self, drive_id_, false);
      return false;
    }
    *result_ = reader_->Finish();
    return true;
  }
  void Complete() override {}

 private:
  TorrentReadJob* reader_;
  const SettingsView main_settings_;
  DiskIO* disk_io_;
  int64_t drive_id_;
  bool* result_;
  bool opened_ = false;
};

// One completion queue and the wait for its first arrival.
class Arrival {
 public:
  void Signal() {
    std::lock_guard<std::mutex> lock(mutex_);
    arrived_ = true;
    changed_.notify_all();
  }
  void Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return arrived_; });
    arrived_ = false;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool arrived_ = false;
};

void BM_HashFile(benchmark::State& state) {
  if (!File().ok()) return state.SkipWithError("cannot write the test file");
  StartCoreThread();
  const int32_t threads = static_cast<int32_t>(state.range(0));
  RunContext context = MakeDefaultRunContext(SettingsView(g_main_settings));
  auto disk_io = std::make_shared<DiskIO>(context.settings(), SettingsView(g_main_settings));
  auto pool = std::make_shared<WorkerPool>(threads);
  context.set_disk_io(disk_io);
  context.set_worker_pool(pool);
  auto budget = std::make_shared<HashingBudget>(MakeRunContext(context), 128);

  // The pool's completions run on the core message thread, as they do in
  // the daemon; the drain holds the pool weakly.
  auto pool_queue = std::make_shared<uint32_t>(0);
  std::weak_ptr<WorkerPool> weak_pool = pool;
  *pool_queue = pool->RegisterCompletionQueue([weak_pool, pool_queue] {
    PostCallbackToMessageThread([weak_pool, pool_queue] {
      if (const std::shared_ptr<WorkerPool> alive = weak_pool.lock()) alive->ProcessCompletions(*pool_queue);
    });
  });
  pool->SetDefaultCompletionQueue(*pool_queue);
  Arrival indexed;
  const uint32_t disk_queue = disk_io->RegisterCompletionQueue([&indexed] { indexed.Signal(); });
  const int64_t drive_id = disk_io->CreateAnonymousPool(1);

  bool ok = true;
  for (auto _ : state) {
    TorrentReadJob reader(context.settings(), File().path(), Sha1Key(), kFileSize, false, drive_id, nullptr,
                          budget);
    bool result = false;
    Worker::JobPtr job(new IndexingJob(&reader, context.main_settings(), disk_io.get(), drive_id, &result));
    job->SetCompletionQueue(disk_queue);
    disk_io->AddJob(job, drive_id, true);
    indexed.Wait();
    disk_io->ProcessCompletions(disk_queue);
    ok = ok && result;
  }
  pool->Stop();
  if (!ok) state.SkipWithError("hashing failed");
  state.SetBytesProcessed(int64_t(state.iterations() * kFileSize));
}
BENCHMARK(BM_HashFile)
    ->Arg(1)
    ->Arg(2)
    ->Arg(std::clamp(int(std::thread::hardware_concurrency()), 1, kMaxThreads))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

}  // namespace zuza
