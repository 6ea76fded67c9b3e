#pragma once
// SyncedFilesDB: a folder's record of the files already recorded as synced
// ("<name>.sf.db" beside the folder's main database), each under a hash key
// with its type, size and modification time, plus the one record the
// previous run wrote last (the files controller stops querying the table
// when it reaches that file). Records are queued in memory and written by
// the owner's periodic save (Flush, inside its transaction on GetDb()); a
// hash already in the table keeps its first row.
//
// The last synced record is read by CreateTables and fixed for the object's
// life: the one a flush stores is seen by the next run.
//
// Errors: SE_FS_DATABASE_ERROR while the connection holds an error
// (db_error_reporter.h); then adds queue nothing and lookups say so. A failed
// flush puts what it took back in the queue, where it stays until the
// database is opened again.
//
// Threads: the owner calls the database operations from the core message
// thread and its worker jobs, one at a time. The queue has a mutex of its
// own, never held across a database call: adds, queue lookups and the
// estimate may come from any thread, a flush included.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytevector.h"
#include "database/db_error_reporter.h"
#include "database/sqlite_db.h"

namespace zuza {

class FolderKey;
class RunContext;
class TransferSettings;

struct SyncedFileRecord {
  // The owner's digest of the file's path; empty: no record.
  ByteVector hash;
  // The entry's type (1 file, 2 folder, 3 symbolic link, 4 empty file, 5 stream).
  uint32_t type = 0;
  int64_t size = 0;
  int64_t mtime = 0;
};

struct SyncedFileLookup {
  // The connection held an error: the record says nothing.
  bool db_error = false;
  // Found when its hash is not empty.
  SyncedFileRecord record;
};

class SyncedFilesDB : public DbErrorReporter {
 public:
  // Nothing is opened. context gives the disk threads for deleting the file
  // (null: deletion runs on the calling thread); key names the folder in log
  // lines.
  SyncedFilesDB(std::string path, std::shared_ptr<FolderKey> key, std::shared_ptr<RunContext> context);
  // Closes the connection; with delete on close, then deletes its file. The
  // queue is dropped unsaved.
  ~SyncedFilesDB() override;
  SyncedFilesDB(const SyncedFilesDB&) = delete;
  SyncedFilesDB& operator=(const SyncedFilesDB&) = delete;

  // Opens the database, applies the folder's PRAGMAs, creates the tables and
  // reads the last synced record. The outcome is read with GetLastResult.
  void CreateTables(const TransferSettings& settings);
  bool IsOpen() const { return db_.GetHandle() != nullptr; }
  int32_t GetLastResult() const { return db_.GetLastResult(); }
  void Close() { db_.Close(); }
  bool HasSyncedFilesTable() { return db_.TableExists("synced_files"); }
  // The connection a flush's transaction runs on.
  SQLiteDb& GetDb() { return db_; }

  // Queue nothing while the connection holds an error. A record without a
  // hash is no record: it is not queued (the table cannot hold it, and one
  // such row would fail every later flush).
  bool Add(SyncedFileRecord record);
  bool AddBatch(std::vector<SyncedFileRecord> records);
  // With search_pending the queue is searched first, in queue order.
  SyncedFileLookup Lookup(const ByteVector& hash, bool search_pending);
  // Writes the queue in order and stores its last record as the last synced
  // one. What was written is left in *taken, for Restore should the owner's
  // COMMIT fail. A failed insert skips the rest, leaves the last synced row
  // alone and puts everything back at once (*taken left empty); false.
  bool Flush(std::vector<SyncedFileRecord>* taken);
  // Queues what a flush took again, after anything queued since (a lookup
  // finds the newer record first, and a flush writes it first). The flush
  // counted them as saved; they no longer are, and leave the count.
  void Restore(std::vector<SyncedFileRecord> taken);

  // True while this folder has never had a record: none at open, none
  // queued, none written since.
  bool IsEmpty() const;
  // The bytes the queue would take in the database: (the first record's hash
  // length + 56) per record; 0 when nothing is queued.
  uint64_t GetPendingSizeEstimate() const;
  const SyncedFileRecord& GetLastSyncedRecord() const { return last_synced_; }
  // The records flushed and committed since the object was made.
  uint64_t GetSavedCount() const;

  void SetDeleteOnClose(bool on) { delete_on_close_ = on; }

  // main_path up to its trailing '.', 'd' and 'b' characters, then ".sf.db".
  static std::string GetSyncedFilesDbFileName(std::string_view main_path);

 private:
  bool AnyError() const override { return db_.HasError(); }
  SyncedFileRecord ReadLastSynced();
  // Puts records back at the end of the queue; the saved count is left alone.
  void Requeue(std::vector<SyncedFileRecord> records);

  SQLiteDb db_;
  std::vector<SyncedFileRecord> pending_;
  SyncedFileRecord last_synced_;
  bool delete_on_close_ = false;
  // Guards pending_ and saved_count_.
  mutable std::mutex mutex_;
  std::shared_ptr<FolderKey> key_;
  std::shared_ptr<RunContext> context_;
  uint64_t saved_count_ = 0;
};

}  // namespace zuza
