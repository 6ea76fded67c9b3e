#include "database/upgrade_storage_path.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "base/bytevector.h"
#include "base/path_text.h"
#include "base/strfmt.h"
#include "base/string.h"
#include "database/db_file_name.h"
#include "database/sqlite_db.h"
#include "database/sqlite_statement.h"
#include "database/sqlite_transaction.h"
#include "files/file_names.h"
#include "files/file_ops.h"

namespace zuza {

namespace {

constexpr char kCreateUpgradedFiles[] =
    "CREATE TABLE files(path TEXT NOT NULL PRIMARY KEY, data BLOB NOT NULL) WITHOUT ROWID";
constexpr char kTempDb[] = "upgrade db (temp)";

// The folder databases of a storage folder, by name.
bool IsFolderDatabaseName(const std::string& name) {
  return EndsWith(name.c_str(), ".db") && !EndsWith(name.c_str(), kFilesDbSuffix) &&
         !EndsWith(name.c_str(), kUpgradeDbSuffix) && name != "storage.db";
}

// Whether the database has the table files; nothing, with the connection in
// error, when that cannot be read (a file that is no database).
std::optional<bool> HasFilesTable(SQLiteDb& db) {
  SQLiteStatement query(db, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = 'files'");
  int64_t count = 0;
  if (query.Step()) SQLiteColumnReader(query.GetHandle()).ReadInt64(count);
  if (query.GetResult() != 0) {
    if (!db.HasError()) db.SetLastResult(query.GetResult());
    return std::nullopt;
  }
  return count > 0;
}

// False (printed) when something stays at file; a directory is never removed.
bool RemoveStaleFile(const std::string& file, const char* what) {
  if (IsPathMissing(file.c_str()) || DeleteFile(file.c_str())) return true;
  PrintFormatted("Unable to delete %s %s, error = %u\n", what, file.c_str(), errno);
  return false;
}

// The journals SQLite keeps beside a database: a write-ahead log left there
// would be replayed into the next database of that name.
bool RemoveStaleJournals(const std::string& db_path, const char* what) {
  return RemoveStaleFile(db_path + "-wal", what) && RemoveStaleFile(db_path + "-shm", what);
}

// Copies the rows of files from the old database into the temporary one,
// inside one transaction on the temporary database.
bool CopyFilesTable(SQLiteDb& old_db, const char* name, SQLiteDb& temp_db) {
  const char* temp_path = temp_db.GetPath().c_str();
  SQLiteTransaction transaction(&temp_db);
  {
    SQLiteStatement select(old_db, "SELECT path,data FROM files");
    SQLiteStatement insert(temp_db, "INSERT INTO files(path, data) VALUES(?,?)");
    while (select.Step()) {
      std::string path;
      ByteVector data;
      SQLiteColumnReader(select.GetHandle()).ReadText(path).ReadBlob(data);
      insert.BindText(path).BindBlob(data).Execute();
      if (temp_db.HasError()) {
        PrintFormatted("SQL `INSERT INTO files(path, data)` failed for db %s, error = %d\n", temp_path,
                       temp_db.GetLastResult());
        return false;
      }
    }
    if (select.GetResult() != 0 && !old_db.HasError()) old_db.SetLastResult(select.GetResult());
  }
  // A commit that fails leaves an incomplete copy, which must never replace
  // the old table.
  const int32_t committed = transaction.Commit();
  if (old_db.HasError()) {
    PrintFormatted("SQL `SELECT data FROM files` failed for db %s, error = %d\n", name,
                   old_db.GetLastResult());
    return false;
  }
  if (committed != 0) {
    PrintFormatted("Unable to commit transaction while upgrading files for db %s, error = %d\n", temp_path,
                   committed);
    return false;
  }
  return true;
}

// Builds the complete entries database at temp_path and renames it to
// files_path.
bool BuildFilesDatabase(SQLiteDb& old_db, const char* name, const std::string& temp_path,
                        const std::string& files_path) {
  if (!RemoveStaleFile(temp_path, kTempDb) || !RemoveStaleJournals(temp_path, kTempDb)) return false;
  SQLiteDb temp_db(temp_path);
  if (!temp_db.Open()) {
    PrintFormatted("SQL `OPEN` failed for db %s, error = %d\n", temp_path.c_str(), temp_db.GetLastResult());
    return false;
  }
  if (!temp_db.Exec("PRAGMA journal_mode = WAL")) {
    PrintFormatted("SQL `PRAGMA journal_mode = WAL` failed for db %s, error = %d\n", temp_path.c_str(),
                   temp_db.GetLastResult());
    return false;
  }
  if (!temp_db.Exec(kCreateUpgradedFiles)) {
    PrintFormatted("SQL `CREATE TABLE files` failed for db %s, error = %d\n", temp_path.c_str(),
                   temp_db.GetLastResult());
    return false;
  }
  if (!CopyFilesTable(old_db, name, temp_db)) return false;
  // Closing the last connection folds the write-ahead log into the file and
  // removes it; a log that stays holds rows the file lacks.
  temp_db.Close();
  if (!IsPathMissing((temp_path + "-wal").c_str())) {
    PrintFormatted("Unable to checkpoint upgrade db (temp) %s\n", temp_path.c_str());
    return false;
  }
  if (!RemoveStaleJournals(files_path, "stale journal")) return false;
  // The rename must be on disk before the old table is dropped.
  if (rename(temp_path.c_str(), files_path.c_str()) != 0 || !SyncContainingDirectory(files_path.c_str())) {
    PrintFormatted("Rename %s to %s failed, error = %d\n", temp_path.c_str(), files_path.c_str(), errno);
    return false;
  }
  return true;
}

}  // namespace

bool UpgradeDatabase(const std::string& path) {
  const char* name = PathFileName(path.c_str());
  SQLiteDb old_db(path);
  if (!old_db.Open()) {
    PrintFormatted("SQL `OPEN` failed for db %s, error = %d\n", name, old_db.GetLastResult());
    return false;
  }
  const std::optional<bool> has_files = HasFilesTable(old_db);
  if (!has_files) {
    PrintFormatted("SQL `SELECT COUNT(*)` failed for db %s, error = %d\n", name, old_db.GetLastResult());
    return false;
  }
  if (!*has_files) return true;

  PrintFormatted("Upgrading database %s\n", name);
  if (!BuildFilesDatabase(old_db, name, DbFileNameWithSuffix(path, kUpgradeDbSuffix),
                          DbFileNameWithSuffix(path, kFilesDbSuffix))) {
    return false;
  }
  PrintFormatted("Dropping old `files` table and vacuuming database \"%s\"\n", name);
  if (!old_db.Exec("DROP TABLE files")) {
    PrintFormatted("SQL `DROP TABLE files` failed for db %s, error = %d\n", name, old_db.GetLastResult());
    return false;
  }
  if (!old_db.Exec("VACUUM")) {
    PrintFormatted("SQL `VACUUM` failed for db %s, error = %d\n", name, old_db.GetLastResult());
    return false;
  }
  old_db.Close();
  PrintFormatted("Successfully upgraded \"%s\"\n", name);
  return true;
}

bool UpgradeStoragePath(const std::string& path) {
  if (DirectoryExists(path.c_str())) {
    PrintFormatted("Will upgrade databases in storage path \"%s\"\n", path.c_str());
    std::vector<std::string> names;
    if (!ListDirectory(&names, path.c_str(), true)) {
      PrintFormatted("Unable to list files in storage path, error = %d\n", errno);
      return false;
    }
    // Listed whole first: the conversions add and remove names.
    for (const std::string& name : names) {
      if (IsFolderDatabaseName(name) && !UpgradeDatabase(CombinePath(path, name))) return false;
    }
  } else if (!IsRegularFile(path.c_str())) {
    PrintFormatted("Path \"%s\" does not exist\n", path.c_str());
    return false;
  } else {
    PrintFormatted("Will upgrade database \"%s\"\n", path.c_str());
    if (!UpgradeDatabase(path)) return false;
  }
  PrintFormatted("Upgrade complete\n");
  return true;
}

}  // namespace zuza
