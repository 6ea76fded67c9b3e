// The global file storage: 100,000 file events turned into rows through its
// jobs on disk I/O's service thread, its statement prepared once and rebound
// for each row and the batch committed every 1000, until the storage is
// closed; against the baseline of the same rows written by a plain INSERT
// loop with one prepared statement in one transaction on the same kind of
// connection. Rows per second of the storage over those of the baseline is
// the figure to compare run to run. The commits every 1000 rows cost the
// storage most of its distance from the baseline, which commits once.

#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>

#include "bench_scratch.h"
#include "content_index/global_file_storage.h"
#include "database/db_pragmas.h"
#include "database/sqlite_db.h"
#include "database/sqlite_statement.h"
#include "database/sqlite_transaction.h"
#include "diskio/disk_io.h"
#include "files/file_ops.h"
#include "jobs/worker_job.h"
#include "platform/clock_cache.h"
#include "settings/settings_values.h"
#include "settings/settings_view.h"
#include "settings/storage_path.h"
#include "settings/transfer_settings.h"

namespace zuza {

namespace {

constexpr uint32_t kRows = 100000;

// The one folder the benchmark's events name, with deduplication on; the
// storage never dereferences the handle it is given. No copy is ever read.
class BenchFolders : public IndexedFolders {
 public:
  Folder DescribeForIndex(const BaseTransfer& /*folder*/) const override {
    return {.id = 7, .transfer_job = false, .deduplication = true};
  }
  bool ReadCopy(uint64_t /*folder_id*/, const std::string& /*path*/, const ByteVector& /*hash*/,
                uint64_t /*block_size*/, GlobalStorageLookup::LookupCallback /*callback*/) override {
    return false;
  }
  BaseTransfer* handle() { return reinterpret_cast<BaseTransfer*>(this); }
};

ByteVector NumberedHash(uint32_t number) {
  ByteVector hash(20, 0x5a);
  for (int i = 0; i < 4; ++i) hash[i] = static_cast<uint8_t>(number >> (8 * i));
  return hash;
}

std::string NumberedPath(uint32_t number) {
  char path[32];
  snprintf(path, sizeof path, "dir%03u/file%06u", number % 1000, number);
  return path;
}

// A scratch storage folder and default settings for the process.
struct Scratch : BenchScratch {
  Scratch() : BenchScratch("global_storage") {
    SetStoragePath(path);
    RefreshClockCache();
  }

  void DeleteDatabase(const std::string& name) const {
    for (const char* suffix : {"", "-wal", "-shm", "-journal"})
      DeleteFile((path + "/" + name + suffix).c_str());
  }
};

Scratch& GetScratch() {
  static Scratch scratch;
  return scratch;
}

// Completes the jobs of disk I/O's service pool on the calling thread, as
// the core message thread would, until every job queued so far is done.
class CoreQueue {
 public:
  explicit CoreQueue(DiskIO& disk_io) : disk_io_(disk_io) {
    id_ = disk_io_.RegisterCompletionQueue([this] {
      std::lock_guard<std::mutex> lock(mutex_);
      ++wakes_;
      woken_.notify_all();
    });
    disk_io_.SetCoreQueueId(id_);
  }

  bool Settle() {
    bool completed = false;
    Worker::JobPtr marker(new Marker(&completed));
    disk_io_.QueueJob(marker);
    uint64_t seen = 0;
    while (true) {
      disk_io_.ProcessCompletions(id_);
      if (completed) return true;
      std::unique_lock<std::mutex> lock(mutex_);
      if (!woken_.wait_for(lock, std::chrono::seconds(60), [&] { return wakes_ != seen; })) return false;
      seen = wakes_;
    }
  }

 private:
  class Marker : public Worker::Job {
   public:
    explicit Marker(bool* completed) : completed_(completed) {}
    bool Run() override { return true; }
    void Complete() override { *completed_ = true; }

   private:
    bool* completed_;
  };

  DiskIO& disk_io_;
  uint32_t id_ = 0;
  std::mutex mutex_;
  std::condition_variable woken_;
  uint64_t wakes_ = 0;
};

void SetRowsPerSecond(benchmark::State& state) {
  state.counters["rows_per_second"] =
      benchmark::Counter(double(state.iterations()) * kRows, benchmark::Counter::kIsRate);
}

// From the first event to the closed database, whose last batch the
// destructor commits.
void BM_StorageAdds(benchmark::State& state) {
  Scratch& scratch = GetScratch();
  BenchFolders folders;
  for (auto _ : state) {
    state.PauseTiming();
    scratch.DeleteDatabase(GlobalFileStorage::kFileName);
    auto disk_io = std::make_shared<DiskIO>(scratch.settings, SettingsView(g_main_settings));
    CoreQueue core(*disk_io);
    state.ResumeTiming();
    auto storage = std::make_shared<GlobalFileStorage>(*scratch.settings, disk_io, folders);
    for (uint32_t i = 0; i < kRows; ++i) {
      storage->OnFileAdded(folders.handle(), NumberedPath(i), NumberedHash(i), 0);
    }
    storage->Stop();
    if (!core.Settle()) state.SkipWithError("the jobs did not finish");
    storage.reset();
    state.PauseTiming();
    disk_io.reset();
    state.ResumeTiming();
  }
  SetRowsPerSecond(state);
}

// The same rows, PRAGMAs and table on one connection, in one transaction.
void BM_PlainInsertLoop(benchmark::State& state) {
  Scratch& scratch = GetScratch();
  const std::string name = "plain.db";
  for (auto _ : state) {
    state.PauseTiming();
    scratch.DeleteDatabase(name);
    state.ResumeTiming();
    SQLiteDb db(scratch.path + "/" + name);
    db.Open();
    ApplyDbPragmas(db, *scratch.settings, false);
    db.Exec(GlobalFileStorage::kCreateFiles);
    db.Exec(GlobalFileStorage::kCreateFolderIdIndex);
    {
      SQLiteTransaction transaction(&db);
      SQLiteStatement insert(db, "INSERT OR REPLACE INTO files(hash, folder_id, path) VALUES(?,?,?)");
      for (uint32_t i = 0; i < kRows; ++i) {
        const ByteVector hash = NumberedHash(i);
        const std::string path = NumberedPath(i);
        insert.BindBlob(hash).BindInt64(uint64_t{7}).BindText(path).Execute();
      }
    }
    if (db.HasError()) state.SkipWithError("insert failed");
    db.Close();
  }
  SetRowsPerSecond(state);
}

}  // namespace

BENCHMARK(BM_PlainInsertLoop)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StorageAdds)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace zuza
