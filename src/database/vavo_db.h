#pragma once
// VavoDb: a folder's metadata database. The main database ("<name>.db")
// holds the archive of deleted files (deleted_files2) and the file metadata
// tables (meta, partial_meta); the entries database ("<name>.files.db", from
// GetFilesDbFileName) holds the entry records (files). Databases of older
// versions keep files in the main database and have no entries database;
// the layout is detected at every open.
//
// Life: the folder's files controller constructs it, opens it (with preload
// for a fast first read of a large database, read-only through quorvik-vfs,
// sqlite_vfs.h), reads every entry and deleted-file record back, closes and
// opens it again without preload (which creates any missing table), and from
// then on saves changed records in batches: one cached statement and one
// SQLiteTransaction per database and batch. A failed connection stays failed
// until the next Open: every save but SaveEntryRecord returns false without
// writing, and GetLastResult is non-zero (for the folder, a database error).
// When the folder is removed the owner sets delete on close; destruction then
// deletes both databases' files on a disk thread.
//
// File metadata (vavo_db_meta.cc) is opaque bytes stored by content hash
// (meta; files with the same content share a row) or, for an entry without a
// content hash, by path key as an ident-tagged record (partial_meta,
// ident_tagged_record.h) that only a reader asking with the same ident gets.
// Writers only queue it in memory; the owner's periodic save writes both
// queues in one batch (SaveMeta, inside its transaction on the main
// database). Readers ask the queue first and the database only when the key
// is not queued. Queued metadata that was never saved goes with the object.
//
// Errors: the folder sees SE_FS_DATABASE_ERROR while either connection holds
// an error (db_error_reporter.h).
//
// Threads: the owner calls the database operations from the core message
// thread and its worker jobs, one at a time; no lock is taken around the
// connections (SQLite serialises each one), but the two metadata lookups,
// kept prepared between calls, are used under a mutex of their own. The
// metadata queues are guarded by a mutex of their own, never held across a
// database call: adds and queue lookups may come from any thread at any
// time, a save included.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/bytevector.h"
#include "database/db_error_reporter.h"
#include "database/sqlite_db.h"
#include "database/sqlite_statement.h"

namespace zuza {

class BencodedDict;
class FolderKey;
class RunContext;
class TransferSettings;
class VavoFileEntry;

// Walks the rows of one query; the columns of the current row are read with
// Reader. A cursor made on a connection in error is at the end at once; a
// failed step ends it (and is recorded in the connection).
class VavoDbRowCursor {
 public:
  // At the end.
  VavoDbRowCursor() = default;
  // Prepares the query and steps to its first row.
  VavoDbRowCursor(SQLiteDb& db, std::string sql);

  bool AtEnd() const { return row_ == nullptr; }
  void Next();
  SQLiteColumnReader Reader() const { return SQLiteColumnReader(row_); }

 private:
  void Step();

  SQLiteStatement statement_;
  sqlite3_stmt* row_ = nullptr;
};

// A queue lookup: missing when the key is not queued, so the database must be
// asked (LoadMeta, LoadPartialMeta, on a worker thread).
struct PendingMetaLookup {
  ByteVector data;
  bool missing = true;
};

// Bytewise, a prefix before the longer key. Spelled out: GCC 12 at -O3 takes
// the standard comparison of byte vectors for an overread.
struct PendingMetaKeyLess {
  bool operator()(const ByteVector& a, const ByteVector& b) const {
    const size_t common = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < common; ++i) {
      if (a[i] != b[i]) return a[i] < b[i];
    }
    return a.size() < b.size();
  }
};

// Queued metadata by key.
using PendingMetaMap = std::map<ByteVector, ByteVector, PendingMetaKeyLess>;

// What a save took from the queues: the content-hash metadata, the path-key
// records and the sizes added with them.
struct PendingMeta {
  PendingMetaMap meta;
  PendingMetaMap partial;
  uint64_t bytes = 0;
};

class VavoDb : public DbErrorReporter {
 public:
  // Nothing is opened. context gives the disk threads for deleting the files
  // (null: deletion runs on the calling thread); key names the folder in log
  // lines.
  VavoDb(std::string path, std::shared_ptr<FolderKey> key, std::shared_ptr<RunContext> context);
  // Closes both connections; with delete on close, then deletes their files.
  ~VavoDb() override;
  VavoDb(const VavoDb&) = delete;
  VavoDb& operator=(const VavoDb&) = delete;

  // Opens the connections, applies the PRAGMAs, detects the layout, upgrades
  // an old deleted-files table and, unless preloading, creates the tables.
  // A preloading open reads only: Close and Open without preload before
  // anything is written. The outcome is read with GetLastResult and
  // HasFilesTable.
  void Open(bool preload, const TransferSettings& settings);
  // Opens both connections read-only through quorvik-vfs for a reader that
  // must leave the files as they are: a missing database is not created, an
  // old deleted-files table not upgraded, no table made. A database that
  // cannot be read leaves the error in GetLastResult.
  void OpenReadOnly(const TransferSettings& settings);
  void Close();

  // The entries database's error, else the main database's (0: none).
  int32_t GetLastResult() const;
  bool HasFilesTable();
  // main_path up to its trailing '.', 'd' and 'b' characters, then ".files.db".
  static std::string GetFilesDbFileName(std::string_view main_path);

  // Entry records (one column, data), in path order.
  VavoDbRowCursor IterateFiles();
  // Deleted files (path as text, hash, data), in hash order.
  VavoDbRowCursor IterateDeletedFiles();

  // Writes the record of the entry at path, preparing cached on first use;
  // does not look at the connections' errors first. True when the entries
  // database's last result is 0.
  bool SaveEntryRecord(const std::string& path, const ByteVector& record, SQLiteStatement& cached);
  // The entry's record under its path in the folder; false at once when a
  // connection holds an error.
  bool SaveEntry(const VavoFileEntry& entry, SQLiteStatement& cached);
  // data is the archive's dictionary of the file, stored bencoded.
  bool SaveDeletedFile(const std::string& path, const ByteVector& hash, const BencodedDict& data,
                       SQLiteStatement& cached);
  bool RemoveDeletedFile(const std::string& path);

  // The database a batch's transaction runs on: files lives in the entries
  // database, or in the main one in the older layout.
  SQLiteDb& GetFilesDb() { return files_db_ ? *files_db_ : main_db_; }
  SQLiteDb& GetMainDb() { return main_db_; }

  // Metadata. The adds queue for the next SaveMeta and add the queued size
  // to GetPendingMetaBytes (a replaced value is not subtracted); they queue
  // nothing and return false while a connection holds an error, and for an
  // empty key or value, which the tables cannot hold: one such row would
  // fail every later save.
  bool AddMeta(const ByteVector& hash, ByteVector data);
  // ident: the signature of the entry version the payload belongs to.
  bool AddPartialMeta(const ByteVector& path_key, std::span<const uint8_t> ident,
                      std::span<const uint8_t> payload);
  PendingMetaLookup GetPendingMeta(const ByteVector& hash) const;
  // Queued for another ident: empty data, not missing.
  PendingMetaLookup GetPendingPartialMeta(const ByteVector& path_key, std::span<const uint8_t> ident) const;
  // The stored value; empty when there is none (or another ident's) and
  // while a connection holds an error.
  ByteVector LoadMeta(const ByteVector& hash);
  ByteVector LoadPartialMeta(const ByteVector& path_key, std::span<const uint8_t> ident);
  // Drops the queued value and the stored row of the hash.
  bool DeleteMeta(const ByteVector& hash);
  // Writes both queues in key order, on the main database inside the
  // owner's transaction: a hash that has a row keeps it, a path key's row is
  // replaced. What was written is left in *taken, for RestorePendingMeta
  // should the owner's COMMIT fail. A failed statement skips the rest and
  // puts everything back at once (*taken left empty); false.
  bool SaveMeta(PendingMeta* taken);
  // Queues again what a save took; a key queued again since keeps its newer
  // value. The sizes count again.
  void RestorePendingMeta(PendingMeta taken);
  // Queued bytes since the last save that took them; the owner saves when
  // they grow past its limit.
  uint64_t GetPendingMetaBytes() const;

  void SetDeleteOnClose(bool on) { delete_on_close_ = on; }

 private:
  bool AnyError() const override { return main_db_.HasError() || (files_db_ && files_db_->HasError()); }
  // Opens read-only through quorvik-vfs, registering it on first use.
  void OpenPreloaded(SQLiteDb& db);
  VavoDbRowCursor Iterate(SQLiteDb& db, const char* columns, const char* table, const char* order);
  // The blob of the row the one-key query sql finds for key, none without a
  // row. The query is prepared once into cached and reset before this
  // returns, so no read stays open between lookups.
  std::optional<ByteVector> LookupBlob(SQLiteStatement& cached, const char* sql, const ByteVector& key);
  // Finalizes the kept lookups: a connection is closed only once no
  // statement of it is left.
  void DropLookups();
  // The payload of a partial_meta value for the ident, empty when it belongs
  // to another one.
  ByteVector PartialPayload(std::span<const uint8_t> value, std::span<const uint8_t> ident) const;

  SQLiteDb main_db_;
  std::unique_ptr<SQLiteDb> files_db_;
  PendingMetaMap pending_meta_;
  PendingMetaMap pending_partial_meta_;
  uint64_t pending_meta_bytes_ = 0;
  bool delete_on_close_ = false;
  // Guards the three pending fields.
  mutable std::mutex meta_mutex_;
  // The metadata lookups, kept for the connection's life: the sender loads
  // the metadata of every file it serves. Guarded by lookup_mutex_.
  SQLiteStatement load_meta_;
  SQLiteStatement load_partial_meta_;
  std::mutex lookup_mutex_;
  std::shared_ptr<FolderKey> key_;
  std::shared_ptr<RunContext> context_;
};

}  // namespace zuza
