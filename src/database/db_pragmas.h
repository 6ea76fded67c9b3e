#pragma once
// The PRAGMAs every folder database applies to a connection right after
// opening it, from the folder's settings: db_synchronous_mode always, and
// db_journal_mode unless the connection only preloads (a read-only
// connection cannot change its journal). The journal mode is a text setting
// that ends up inside SQL: only SQLite's own mode names are taken (any
// case); anything else gives the setting's default.
//
// Threads: as the connection's (sqlite_db.h); the settings store may be read
// from any thread.

#include <string>
#include <string_view>

namespace zuza {

class SQLiteDb;
class TransferSettings;

// "PRAGMA journal_mode = <MODE>" for the setting's text.
std::string JournalModePragma(std::string_view mode);

// Runs the PRAGMAs through SQLiteDb::Exec: nothing on a connection in error.
void ApplyDbPragmas(SQLiteDb& db, const TransferSettings& settings, bool preload);

}  // namespace zuza
