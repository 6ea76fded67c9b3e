#include "database/synced_files_db.h"

#include <algorithm>
#include <utility>

#include "base/log.h"
#include "database/db_file_name.h"
#include "database/db_pragmas.h"
#include "database/delete_db_job.h"
#include "database/sqlite_statement.h"
#include "identity/folder_key.h"

namespace zuza {

namespace {

// Stored in sqlite_master as written.
constexpr char kCreateSyncedFiles[] =
    "CREATE TABLE IF NOT EXISTS synced_files(hash BLOB PRIMARY KEY, type INTEGER, size INTEGER, "
    "mtime INTEGER) WITHOUT ROWID";
constexpr char kCreateLastSyncedFile[] =
    "CREATE TABLE IF NOT EXISTS last_synced_file(hash BLOB PRIMARY KEY, type INTEGER, size INTEGER, "
    "mtime INTEGER) WITHOUT ROWID";

// The record of the statement's first row; empty hash without a row.
SyncedFileRecord ReadRecord(SQLiteStatement& query) {
  SyncedFileRecord record;
  if (query.Step()) {
    SQLiteColumnReader(query.GetHandle())
        .ReadBlob(record.hash)
        .ReadInt(record.type)
        .ReadInt64(record.size)
        .ReadInt64(record.mtime);
  }
  return record;
}

}  // namespace

SyncedFilesDB::SyncedFilesDB(std::string path, std::shared_ptr<FolderKey> key,
                             std::shared_ptr<RunContext> context)
    : db_(std::move(path)), key_(std::move(key)), context_(std::move(context)) {}

SyncedFilesDB::~SyncedFilesDB() {
  db_.Close();
  if (delete_on_close_) ScheduleDbDeletion(db_.GetPath(), context_);
}

std::string SyncedFilesDB::GetSyncedFilesDbFileName(std::string_view main_path) {
  return DbFileNameWithSuffix(main_path, ".sf.db");
}

void SyncedFilesDB::CreateTables(const TransferSettings& settings) {
  db_.Open();
  ApplyDbPragmas(db_, settings, false);
  db_.Exec(kCreateSyncedFiles);
  db_.Exec(kCreateLastSyncedFile);
  last_synced_ = ReadLastSynced();
}

SyncedFileRecord SyncedFilesDB::ReadLastSynced() {
  SQLiteStatement query(db_, "SELECT * from last_synced_file");
  return ReadRecord(query);
}

bool SyncedFilesDB::Add(SyncedFileRecord record) {
  if (AnyError() || record.hash.empty()) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  pending_.push_back(std::move(record));
  return true;
}

bool SyncedFilesDB::AddBatch(std::vector<SyncedFileRecord> records) {
  if (AnyError()) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  for (SyncedFileRecord& record : records) {
    if (!record.hash.empty()) pending_.push_back(std::move(record));
  }
  return true;
}

SyncedFileLookup SyncedFilesDB::Lookup(const ByteVector& hash, bool search_pending) {
  SyncedFileLookup result;
  if (AnyError()) {
    result.db_error = true;
    return result;
  }
  if (search_pending) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const SyncedFileRecord& record : pending_) {
      if (record.hash == hash) {
        result.record = record;
        return result;
      }
    }
  }
  {
    SQLiteStatement query(db_, "SELECT * from synced_files WHERE hash = ?");
    query.BindBlob(hash);
    result.record = ReadRecord(query);
  }
  result.db_error = db_.HasError();
  return result;
}

bool SyncedFilesDB::Flush(std::vector<SyncedFileRecord>* taken) {
  taken->clear();
  if (AnyError()) return false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (pending_.empty()) return true;
    *taken = std::exchange(pending_, {});
  }
  {
    SQLiteStatement insert(db_,
                           "INSERT OR IGNORE INTO synced_files(hash, type, size, mtime) VALUES(?,?,?,?)");
    for (const SyncedFileRecord& record : *taken) {
      if (db_.HasError()) break;
      insert.BindBlob(record.hash)
          .BindInt64(uint64_t{record.type})
          .BindInt64(record.size)
          .BindInt64(record.mtime)
          .Execute();
    }
  }
  if (db_.HasError()) {
    // Not counted yet: nothing leaves the saved count.
    Requeue(std::exchange(*taken, {}));
    return false;
  }
  const SyncedFileRecord stored = ReadLastSynced();
  if (!stored.hash.empty()) {
    SQLiteStatement remove(db_, "DELETE FROM last_synced_file WHERE hash=?");
    remove.BindBlob(stored.hash).Execute();
  }
  {
    const SyncedFileRecord& last = taken->back();
    SQLiteStatement insert(db_, "INSERT INTO last_synced_file(hash, type, size, mtime) VALUES(?,?,?,?)");
    insert.BindBlob(last.hash).BindInt(last.type).BindInt64(last.size).BindInt64(last.mtime).Execute();
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    saved_count_ += taken->size();
  }
  LogMasked(kLogSqlite, "SFDB[%O]: saved %z records", static_cast<const StringSerializable*>(key_.get()),
            uint64_t{taken->size()});
  return !db_.HasError();
}

void SyncedFilesDB::Restore(std::vector<SyncedFileRecord> taken) {
  std::lock_guard<std::mutex> lock(mutex_);
  // What a flush took it counted in full; the count cannot hold fewer.
  saved_count_ -= std::min<uint64_t>(saved_count_, taken.size());
  for (SyncedFileRecord& record : taken) pending_.push_back(std::move(record));
}

void SyncedFilesDB::Requeue(std::vector<SyncedFileRecord> records) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (SyncedFileRecord& record : records) pending_.push_back(std::move(record));
}

uint64_t SyncedFilesDB::GetSavedCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return saved_count_;
}

bool SyncedFilesDB::IsEmpty() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return last_synced_.hash.empty() && pending_.empty() && saved_count_ == 0;
}

uint64_t SyncedFilesDB::GetPendingSizeEstimate() const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (pending_.empty()) return 0;
  return (pending_.front().hash.size() + 56) * uint64_t{pending_.size()};
}

}  // namespace zuza
