// The synced-files database: one flush of 100,000 queued records into a
// fresh database, against a plain loop of the same INSERTs through SQLite's
// own API in one transaction, on a connection set up alike (exclusive
// locking, the default synchronous and journal modes). Rows per second
// (items_per_second) of the flush over the baseline's is the figure to
// compare run to run.

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench_scratch.h"
#include "database/sqlite_transaction.h"
#include "database/synced_files_db.h"

namespace zuza {

namespace {

constexpr int64_t kRecords = 100000;

BenchScratch& GetScratch() {
  static BenchScratch scratch("metadata_store");
  return scratch;
}

// 20 random bytes per hash, as the owner's path digests are: the rows go
// into the table's B-tree in no order.
std::vector<SyncedFileRecord> MakeRecords() {
  std::vector<SyncedFileRecord> records(kRecords);
  uint64_t state = 0x9E3779B97F4A7C15u;
  for (int64_t i = 0; i < kRecords; ++i) {
    ByteVector& hash = records[i].hash;
    while (hash.size() < 20) {
      // splitmix64
      uint64_t z = (state += 0x9E3779B97F4A7C15u);
      z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
      z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
      z ^= z >> 31;
      for (int b = 0; b < 8 && hash.size() < 20; ++b) hash.push_back(static_cast<uint8_t>(z >> (b * 8)));
    }
    records[i].type = 1;
    records[i].size = 4096 + i;
    records[i].mtime = 1700000000 + i;
  }
  return records;
}

void RemoveDb(const std::string& path) {
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) DeleteFile((path + suffix).c_str());
}

void BM_SyncedFilesFlush(benchmark::State& state) {
  const std::string path = GetScratch().path + "/flush1.sf.db";
  for (auto _ : state) {
    state.PauseTiming();
    RemoveDb(path);
    auto db = std::make_unique<SyncedFilesDB>(path, nullptr, nullptr);
    db->CreateTables(*GetScratch().settings);
    db->AddBatch(MakeRecords());
    state.ResumeTiming();
    {
      std::vector<SyncedFileRecord> taken;
      SQLiteTransaction transaction(&db->GetDb());
      const bool flushed = db->Flush(&taken);
      if (transaction.Commit() != 0 || !flushed || taken.size() != kRecords)
        state.SkipWithError("flush failed");
    }
    // Closing checkpoints the WAL, in both cases outside the figure.
    state.PauseTiming();
    db.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kRecords);
}

void BM_PlainInsertBaseline(benchmark::State& state) {
  const std::string path = GetScratch().path + "/plain1.sf.db";
  const std::vector<SyncedFileRecord> records = MakeRecords();
  for (auto _ : state) {
    state.PauseTiming();
    RemoveDb(path);
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_exec(
        db,
        "PRAGMA locking_mode=EXCLUSIVE; PRAGMA synchronous = 2; PRAGMA journal_mode = WAL; "
        "CREATE TABLE synced_files(hash BLOB PRIMARY KEY, type INTEGER, size INTEGER, mtime INTEGER) "
        "WITHOUT ROWID",
        nullptr, nullptr, nullptr);
    state.ResumeTiming();
    sqlite3_stmt* insert = nullptr;
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_prepare_v2(db, "INSERT OR IGNORE INTO synced_files(hash, type, size, mtime) VALUES(?,?,?,?)", -1,
                       &insert, nullptr);
    bool ok = true;
    for (const SyncedFileRecord& record : records) {
      sqlite3_bind_blob(insert, 1, record.hash.data(), static_cast<int>(record.hash.size()), SQLITE_STATIC);
      sqlite3_bind_int64(insert, 2, record.type);
      sqlite3_bind_int64(insert, 3, record.size);
      sqlite3_bind_int64(insert, 4, record.mtime);
      ok = ok && sqlite3_step(insert) == SQLITE_DONE;
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    ok = ok && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    state.PauseTiming();
    sqlite3_close(db);
    state.ResumeTiming();
    if (!ok) state.SkipWithError("insert failed");
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kRecords);
}

}  // namespace

BENCHMARK(BM_PlainInsertBaseline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SyncedFilesFlush)->Unit(benchmark::kMillisecond);

}  // namespace zuza
