#include "database/sqlite_db.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>

#include "base/log.h"
#include "database/sqlite_statement.h"
#include "settings/storage_path.h"

namespace zuza {

SQLiteDb::SQLiteDb(std::string path) : path_(std::move(path)) {}

SQLiteDb::~SQLiteDb() {
  Close();
}

bool SQLiteDb::Open() {
  LOG_ASSERT(handle_ == nullptr);
  Close();
  // SQLite makes a new database readable by everyone, and its journals take
  // the database's mode: a new file is made for the owner alone first. A
  // link in the database's place is refused, never written through.
  const int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  struct stat st {};
  if (fd >= 0) {
    close(fd);
  } else if (errno == EEXIST && lstat(path_.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    LogLine("%s is a link, not followed", path_.c_str());
  } else if (errno != EEXIST) {
    LogMasked(kLogSqlite, "SQLITE[%s]: cannot create the database file - %d", path_.c_str(), errno);
  }
  return FinishOpen(sqlite3_open_v2(path_.c_str(), &handle_,
                                    SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW, nullptr),
                    "sqlite3_open");
}

bool SQLiteDb::OpenWithVfs(int flags, const char* vfs_name) {
  LOG_ASSERT(handle_ == nullptr);
  Close();
  return FinishOpen(sqlite3_open_v2(path_.c_str(), &handle_, flags, vfs_name), "sqlite3_open_v2");
}

bool SQLiteDb::FinishOpen(int result, const char* call) {
  last_result_ = result;
  if (result != SQLITE_OK) {
    LogMasked(kLogSqlite, "SQLITE[%s]: %s failed - %d: %s", path_.c_str(), call, result,
              GetErrorMessage().c_str());
    return false;
  }
  sqlite3_extended_result_codes(handle_, 1);
  // Debian's library defaults to normal locking; a WAL index in process
  // memory needs exclusive mode, set before anything is read.
  return Exec("PRAGMA locking_mode=EXCLUSIVE");
}

bool SQLiteDb::Close() {
  if (handle_ == nullptr) return false;
  sqlite3_close(handle_);
  handle_ = nullptr;
  return true;
}

bool SQLiteDb::Exec(std::string_view sql) {
  if (last_result_ != SQLITE_OK) return false;
  const std::string text(sql);
  const int32_t result = sqlite3_exec(handle_, text.c_str(), nullptr, nullptr, nullptr);
  last_result_ = result;
  if (result != SQLITE_OK) {
    LogMasked(kLogSqlite, "SQLITE[%s]: sqlite3_exec failed for '%s' - %d: %s", path_.c_str(), text.c_str(),
              result, GetErrorMessage().c_str());
    return false;
  }
  return true;
}

bool SQLiteDb::TableExists(std::string_view table) {
  std::string name;
  const std::string bound(table);
  {
    SQLiteStatement query(*this, "SELECT name FROM sqlite_master WHERE type='table' AND name=?");
    if (query.IsPrepared() && query.BindText(bound).Step())
      SQLiteColumnReader(query.GetHandle()).ReadText(name);
  }
  return !name.empty();
}

std::string SQLiteDb::GetErrorMessage() const {
  const char* message = sqlite3_errmsg(handle_);
  return message ? message : "";
}

void SQLiteDb::SetTempDirectory() {
  const std::string path = GetStoragePath();
  if (sqlite3_temp_directory != nullptr && path == sqlite3_temp_directory) return;
  // The previous text is kept: a connection may still be reading it.
  sqlite3_temp_directory = sqlite3_mprintf("%s", path.c_str());
}

}  // namespace zuza
