#pragma once

namespace zuza {

// The tables of a folder's databases, as created: files in the entries
// database ("<name>.files.db"), the others in the main one ("<name>.db").
// The texts are stored in sqlite_master as written here.

inline constexpr char kCreateFiles[] =
    "CREATE TABLE IF NOT EXISTS files(path TEXT NOT NULL PRIMARY KEY, data BLOB NOT NULL) WITHOUT ROWID";
inline constexpr char kCreateDeletedFiles2[] =
    "CREATE TABLE IF NOT EXISTS deleted_files2(path BLOB NOT NULL PRIMARY KEY, hash BLOB NOT NULL, "
    "data BLOB NOT NULL) WITHOUT ROWID";
inline constexpr char kCreateMeta[] =
    "CREATE TABLE IF NOT EXISTS meta(hash BLOB NOT NULL PRIMARY KEY, data BLOB NOT NULL)";
inline constexpr char kCreatePartialMeta[] =
    "CREATE TABLE IF NOT EXISTS partial_meta(path BLOB NOT NULL PRIMARY KEY, data BLOB NOT NULL)";

}  // namespace zuza
