#pragma once
// SQLiteDb: one SQLite connection with a sticky last result. Every failed call
// is logged once ("SQLITE[<path>]: ...", log category 0x80) and its code kept
// as the last result; while that is non-zero, Exec and the owners' writes
// refuse to run, so one failure makes the connection inert until it is opened
// again or ClearError is called.
//
// Every connection runs in exclusive locking mode, set right after the open
// and before the first read: a WAL database then keeps its WAL index in
// process memory and never asks its file system for shared memory, which the
// preloading file system (sqlite_vfs.h) relies on.
//
// Threads: no locks. SQLite runs in serialized mode, so calls on one
// connection from several threads are safe inside the library; the owner
// decides which threads use a connection. The last result is atomic, so any
// thread may ask whether the connection is in error while another one writes
// (the folder database's metadata adds do); the transaction flag is a plain
// field. Statements (sqlite_statement.h) must be
// destroyed before their connection is closed.

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

struct sqlite3;

namespace zuza {

class SQLiteDb {
 public:
  explicit SQLiteDb(std::string path);
  ~SQLiteDb();
  SQLiteDb(const SQLiteDb&) = delete;
  SQLiteDb& operator=(const SQLiteDb&) = delete;

  // Opens the file read-write, creating it when missing, through the default
  // file system. A handle SQLite hands back on failure stays until Close.
  bool Open();
  // The same with the open flags and file system (registered) name.
  bool OpenWithVfs(int flags, const char* vfs_name);
  // False when no handle was held.
  bool Close();

  // Runs the text, unless the last result holds an error already.
  bool Exec(std::string_view sql);
  // Whether a table of the name exists.
  bool TableExists(std::string_view table);

  bool HasError() const { return last_result_ != 0; }
  void ClearError() { last_result_ = 0; }
  int32_t GetLastResult() const { return last_result_; }
  void SetLastResult(int32_t result) { last_result_ = result; }
  std::string GetErrorMessage() const;

  const std::string& GetPath() const { return path_; }
  sqlite3* GetHandle() const { return handle_; }
  bool IsInTransaction() const { return in_transaction_; }
  void SetInTransaction(bool on) { in_transaction_ = on; }

  // Points SQLite's temporary files at the storage folder. Process-wide; the
  // manager calls it once while starting, before any database is opened.
  static void SetTempDirectory();

 private:
  // The common tail of both opens: records the result, switches on extended
  // codes and exclusive locking, or logs the failure under the call's name.
  bool FinishOpen(int result, const char* call);

  sqlite3* handle_ = nullptr;
  const std::string path_;
  std::atomic<int32_t> last_result_ = 0;
  bool in_transaction_ = false;
};

// The log category of every wrapper failure line.
constexpr uint32_t kLogSqlite = 0x80;

}  // namespace zuza
