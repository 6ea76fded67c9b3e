// The folder database: saving 100,000 changed entries in one batch (a fresh
// database each time), and loading a database of 1,000,000 entries, read
// page by page or preloaded through quorvik-vfs, with each record parsed
// into an entry as a folder's start does. The baseline reads the same files
// sequentially with read(2), as cat does: load time over baseline time is
// the figure to compare run to run.
//
// sqlite_peak_MiB is SQLite's own high-water mark of memory during one
// iteration: the page cache, or the preloaded image.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench_scratch.h"
#include "database/sqlite_transaction.h"
#include "database/vavo_db.h"
#include "entries/entry_extra.h"
#include "entries/vavo_file_entry.h"

namespace zuza {

namespace {

constexpr int kFilesPerFolder = 999;
constexpr int64_t kSavedEntries = 100 * (1 + kFilesPerFolder);
constexpr int64_t kLoadedEntries = 1000 * (1 + kFilesPerFolder);

std::string Name(char kind, int index) {
  char name[16];
  snprintf(name, sizeof name, "%c%03d", kind, index);
  return name;
}

// Calls save(entry) for every entry of `folders` folders of 999 files; each
// entry is changed and carries its path as stored components.
template <typename Save>
void ForEachEntry(int folders, Save save) {
  VavoFileEntry entry;
  entry.state = EntryState::kCreated;
  entry.size = 4096;
  entry.mtime = 1700000000;
  std::vector<std::string>& components = entry.GetOrCreateLocation().path.tokens;
  for (int folder = 0; folder < folders; ++folder) {
    entry.type = EntryType::kFolder;
    components = {Name('d', folder)};
    save(entry);
    entry.type = EntryType::kFile;
    components.emplace_back();
    for (int file = 0; file < kFilesPerFolder; ++file) {
      components.back() = Name('f', file);
      entry.otime = folder * kFilesPerFolder + file;
      save(entry);
    }
  }
}

BenchScratch& GetScratch() {
  static BenchScratch scratch("vavo_db");
  return scratch;
}

int64_t SaveEntries(VavoDb& db, int folders) {
  int64_t saved = 0;
  SQLiteTransaction transaction(&db.GetFilesDb());
  SQLiteStatement cached;
  ForEachEntry(folders, [&](const VavoFileEntry& entry) { saved += db.SaveEntry(entry, cached) ? 1 : 0; });
  return transaction.Commit() == 0 ? saved : 0;
}

// The database of kLoadedEntries, made on first use.
const std::string& LoadedDbPath() {
  static const std::string path = [] {
    // Named as the daemon names them, a digit before ".db".
    const std::string db_path = GetScratch().path + "/load1.db";
    VavoDb db(db_path, nullptr, nullptr);
    db.Open(false, *GetScratch().settings);
    SaveEntries(db, 1000);
    return db_path;
  }();
  return path;
}

void BM_SaveChangedEntries(benchmark::State& state) {
  const std::string path = GetScratch().path + "/save1.db";
  for (auto _ : state) {
    state.PauseTiming();
    for (const std::string& file : {path, VavoDb::GetFilesDbFileName(path)}) DeleteFile(file.c_str());
    sqlite3_memory_highwater(1);
    state.ResumeTiming();
    VavoDb db(path, nullptr, nullptr);
    db.Open(false, *GetScratch().settings);
    if (SaveEntries(db, 100) != kSavedEntries) state.SkipWithError("save failed");
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kSavedEntries);
  state.counters["sqlite_peak_MiB"] = double(sqlite3_memory_highwater(0)) / (1 << 20);
}

void BM_LoadEntries(benchmark::State& state) {
  const bool preload = state.range(0) != 0;
  const std::string& path = LoadedDbPath();
  for (auto _ : state) {
    state.PauseTiming();
    sqlite3_memory_highwater(1);
    state.ResumeTiming();
    VavoDb db(path, nullptr, nullptr);
    db.Open(preload, *GetScratch().settings);
    int64_t loaded = 0;
    for (VavoDbRowCursor row = db.IterateFiles(); !row.AtEnd(); row.Next()) {
      ByteVector record;
      row.Reader().ReadBlob(record);
      VavoFileEntry entry;
      EntryHash node_hash, encrypted_node_hash;
      loaded += entry.Construct(record, &node_hash, &encrypted_node_hash, PosixAclMode::kIds) ? 1 : 0;
    }
    if (loaded != kLoadedEntries || db.GetLastResult() != 0) state.SkipWithError("load failed");
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kLoadedEntries);
  state.counters["sqlite_peak_MiB"] = double(sqlite3_memory_highwater(0)) / (1 << 20);
}

// Both files of the database read whole, 2 MiB at a time.
void BM_ReadFilesBaseline(benchmark::State& state) {
  const std::string& path = LoadedDbPath();
  std::vector<char> buffer(2 << 20);
  int64_t bytes = 0;
  for (auto _ : state) {
    for (const std::string& file : {path, VavoDb::GetFilesDbFileName(path)}) {
      const int fd = open(file.c_str(), O_RDONLY);
      for (ssize_t n; (n = read(fd, buffer.data(), buffer.size())) > 0;) bytes += n;
      close(fd);
    }
  }
  state.SetBytesProcessed(bytes);
}

}  // namespace

BENCHMARK(BM_SaveChangedEntries)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadFilesBaseline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadEntries)->ArgName("preload")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace zuza
