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
// Errors: the folder sees SE_FS_DATABASE_ERROR (scope 4) while either
// connection holds an error. SetErrorHandler reports the state at once; the
// owner calls UpdateError periodically, which reports only a change.
//
// Threads: the owner calls it from the core message thread and its worker
// jobs, one at a time; no lock is taken around the connections (SQLite
// serialises each one).

#include <memory>
#include <string>
#include <string_view>

#include "core/error_reporter.h"
#include "fs/storage/sqlite_db.h"
#include "fs/storage/sqlite_statement.h"
#include "util/bytevector.h"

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

class VavoDb : public ErrorReporter<ErrorScope::kDatabase> {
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

  void SetDeleteOnClose(bool on) { delete_on_close_ = on; }

  // Keeps the handler weakly and reports the state to it, changed or not.
  void SetErrorHandler(const std::shared_ptr<ErrorHandler>& handler) override;
  void UpdateError();

 private:
  bool AnyError() const { return main_db_.HasError() || (files_db_ && files_db_->HasError()); }
  void ReportError(bool force);
  // Opens read-only through quorvik-vfs, registering it on first use.
  void OpenPreloaded(SQLiteDb& db);
  VavoDbRowCursor Iterate(SQLiteDb& db, const char* columns, const char* table, const char* order);
  void ScheduleDeletion(const std::string& path);

  SQLiteDb main_db_;
  std::unique_ptr<SQLiteDb> files_db_;
  bool delete_on_close_ = false;
  std::shared_ptr<FolderKey> key_;
  std::shared_ptr<RunContext> context_;
};
