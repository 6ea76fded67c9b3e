// A folder's start: the files controller loading 1,000,000 entries (1,000
// folders of 999 files) from its database into a fresh tree, read page by
// page or preloaded into memory, with the records parsed on a worker pool of
// one thread or of one per processor. Reports the load's real time, entries
// per second and the tree's memory per entry; the ratio of the one-thread
// time to the all-threads time is the parallel parsing's gain, and
// bench_vavo_db's BM_LoadEntries (reading and parsing alone, no tree) the
// floor to compare against.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_scratch.h"
#include "codec/benc_dict.h"
#include "core/message_thread.h"
#include "core/run_context.h"
#include "database/sqlite_statement.h"
#include "database/sqlite_transaction.h"
#include "database/vavo_db.h"
#include "entries/entry_extra.h"
#include "entries/vavo_file_entry.h"
#include "entries/vavo_file_entry_tree.h"
#include "files_controller/vavo_files_controller.h"
#include "identity/unmanaged_folder_key.h"
#include "jobs/worker_pool.h"
#include "platform/thread_record.h"
#include "settings/setting_ids.h"
#include "settings/settings_values.h"
#include "settings/settings_view.h"
#include "settings/storage_path.h"

namespace zuza {

namespace {

constexpr int kFolders = 1000;
constexpr int kFilesPerFolder = 999;
constexpr int64_t kEntries = int64_t{kFolders} * (1 + kFilesPerFolder);
constexpr char kDbName[] = "load1.db";

BenchScratch& GetScratch() {
  static BenchScratch scratch("files_controller_load");
  return scratch;
}

// The database of kEntries in the storage folder, made on first use.
void MakeDatabase() {
  static const bool made = [] {
    SetStoragePath(GetScratch().path);
    VavoDb db(GetScratch().path + "/" + kDbName, nullptr, nullptr);
    db.Open(false, *GetScratch().settings);
    SQLiteTransaction transaction(&db.GetFilesDb());
    SQLiteStatement cached;
    VavoFileEntry entry;
    entry.state = EntryState::kCreated;
    entry.size = 4096;
    entry.mtime = 1700000000;
    entry.time = 1700000000;
    std::vector<std::string>& components = entry.GetOrCreateLocation().path.tokens;
    char name[16];
    for (int folder = 0; folder < kFolders; ++folder) {
      snprintf(name, sizeof name, "d%03d", folder);
      entry.type = EntryType::kFolder;
      components = {name};
      db.SaveEntry(entry, cached);
      entry.type = EntryType::kFile;
      components.emplace_back();
      for (int file = 0; file < kFilesPerFolder; ++file) {
        snprintf(name, sizeof name, "f%03d", file);
        components.back() = name;
        db.SaveEntry(entry, cached);
      }
    }
    cached = SQLiteStatement();
    return transaction.Commit() == 0;
  }();
  (void)made;
}

void BM_LoadFolder(benchmark::State& state) {
  const bool preload = state.range(0) != 0;
  const int32_t threads =
      state.range(1) != 0 ? static_cast<int32_t>(std::thread::hardware_concurrency()) : int32_t{1};
  MakeDatabase();
  GetScratch().settings->SetByIndex(kDbPreloadOnStartupMode, preload ? 1 : 0);

  auto pool = std::make_shared<WorkerPool>(threads);
  ThreadRecord record;
  // The pool's jobs complete on the core thread.
  GetVavoMessageThread()->AttachWorkerPool(pool);
  GetVavoMessageThread()->Start(&record, nullptr);
  RunContext context{SettingsView(g_main_settings)};
  context.set_settings(std::make_shared<TransferSettings>(GetScratch().settings));
  context.set_worker_pool(pool);
  std::shared_ptr<VavoFilesController> controller = VavoFilesController::Create(MakeRunContext(context), 0);
  BencodedDict saved;
  saved.SetStringObj("db_name", kDbName);
  const std::shared_ptr<FolderKey> key = UnmanagedFolderKey::Create("AEEA6FQ5EQVTEOKAI5HFKXDDNJYXQ74G");
  controller->SetUpFromDict(GetScratch().path, key, saved, false, nullptr, nullptr, {});
  controller->LoadDatabase(saved, nullptr);
  const auto page_size = static_cast<uint64_t>(controller->settings()->Get<int32_t>(kFsTreePageSize));

  double bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto tree = std::make_unique<VavoFileEntryTree>(key->GetHashProvider(), '/', controller->settings());
    tree->GetMemAllocator().SetBlockSize(page_size);
    tree->CreateRoot(GetScratch().path);
    std::vector<VavoFileEntry*> errors;
    state.ResumeTiming();
    controller->ReadDB(*tree, nullptr, errors);
    state.PauseTiming();
    if (tree->GetNodeCount() != kEntries + 1) state.SkipWithError("load failed");
    bytes += static_cast<double>(tree->GetAllocatedSize());
    tree.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kEntries);
  state.counters["bytes_per_entry"] = bytes / (static_cast<double>(state.iterations()) * kEntries);
  state.counters["pool_threads"] = threads;

  controller.reset();
  GetVavoMessageThread()->Stop(&record);
  GetVavoMessageThread()->DropPendingMessages();
  GetVavoMessageThread()->AttachWorkerPool(nullptr);
}
BENCHMARK(BM_LoadFolder)
    ->ArgNames({"preload", "all_threads"})
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace

}  // namespace zuza
