#pragma once

namespace zuza {

// Converts the deleted-files table of older folder databases, deleted_files
// (hash, data), into deleted_files2 (path, hash, data) inside one
// transaction: every row whose data is a bencoded dictionary with "lpath"
// is copied under that path (the last of rows naming one path wins), the
// others are dropped with the old table.
//
// On a failure the transaction still commits: rows copied so far stay in
// deleted_files2, deleted_files stays too, and the conversion runs again at
// the next open. Failures are logged and leave the connection in error.
// Threads: as the connection's (sqlite_db.h).

class SQLiteDb;

// True when the table was converted.
bool UpgradeDeletedFiles(SQLiteDb& db);

}  // namespace zuza
