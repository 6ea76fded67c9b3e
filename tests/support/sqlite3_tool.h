#pragma once
// What the sqlite3 command prints of a database file, for checks made by a
// program other than the one under test. The file must be closed: the
// daemon's connections lock it exclusively. The file is opened read-only.

#include <string>

namespace zuza {

// The output of one command or query, e.g. ".schema" (each table's CREATE
// statement as stored, one per line, ended with ";"). Query rows come one
// per line, columns joined by '|'.
std::string Sqlite3Output(const std::string& path, const std::string& command);

}  // namespace zuza
