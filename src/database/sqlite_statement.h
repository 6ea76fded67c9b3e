#pragma once
// SQLiteStatement: one prepared statement on a SQLiteDb, with its own result
// code and a bind index that the Bind calls advance, so a row's values are
// bound in order and chained. A writing statement is kept for a whole batch:
// bind, Execute, bind, Execute... (each Execute steps once, resets and starts
// the binds again at 1). SQLiteColumnReader reads the columns of the current
// row in order.
//
// Results: a failed prepare, bind or step is logged and kept as the
// statement's result; a failed step and the end of an Execute or of the
// statement pass it on to the connection's last result, where it stays until
// the connection is opened again or its error cleared. A statement whose
// result holds an error does not step. A later successful bind replaces an
// earlier failed one.
//
// Ownership: the connection is not owned and must outlive the statement.
// Text and blob parameters are bound without copying: the caller's bytes must
// stay unchanged until the statement has been executed. Movable, not copyable.
// Threads: as the connection's (sqlite_db.h).

#include <cstdint>
#include <string>

#include "base/bytevector.h"

struct sqlite3_stmt;

namespace zuza {

class SQLiteDb;

class SQLiteStatement {
 public:
  // An empty statement (no handle, no connection), as a batch's cache starts.
  SQLiteStatement() = default;
  // Prepares the whole text on the connection; the connection's last result
  // is not touched.
  SQLiteStatement(SQLiteDb& db, std::string sql);
  ~SQLiteStatement();
  SQLiteStatement(SQLiteStatement&& other) noexcept;
  SQLiteStatement& operator=(SQLiteStatement&& other) noexcept;
  SQLiteStatement(const SQLiteStatement&) = delete;
  SQLiteStatement& operator=(const SQLiteStatement&) = delete;

  bool IsPrepared() const { return handle_ != nullptr; }
  // A statement kept for many rows: prepares sql on db unless it is
  // prepared already (a failed preparation is tried again), and returns it.
  SQLiteStatement& PrepareOnce(SQLiteDb& db, const char* sql);
  int32_t GetResult() const { return result_; }
  sqlite3_stmt* GetHandle() const { return handle_; }

  SQLiteStatement& BindText(const std::string& text);
  // An empty vector binds SQL NULL.
  SQLiteStatement& BindBlob(const ByteVector& bytes);
  SQLiteStatement& BindInt64(int64_t value);
  SQLiteStatement& BindInt64(uint64_t value) { return BindInt64(static_cast<int64_t>(value)); }
  SQLiteStatement& BindInt(int32_t value);
  SQLiteStatement& BindInt(uint32_t value) { return BindInt(static_cast<int32_t>(value)); }

  // Steps once; true while a row is available.
  bool Step();
  // Ends a read kept for many lookups: the statement lets go of the row it
  // holds (and of the read it keeps open) and the binds start again at 1.
  void Reset();
  // Runs a writing statement once and readies it for the next values.
  void Execute();

 private:
  // Records a failed step in the statement and the connection, and logs it.
  void StepFailed(int result);
  // Binds the next index with bind(index), named call; a failure is kept
  // and logged, with_message adding the connection's error text.
  template <typename Bind>
  SQLiteStatement& BindNext(const char* call, bool with_message, Bind bind);
  // Finalizes the handle and hands a failure on to the connection.
  void Release();

  sqlite3_stmt* handle_ = nullptr;
  SQLiteDb* db_ = nullptr;
  int32_t result_ = 0;
  int32_t bind_index_ = 1;
  std::string sql_;
  std::string db_path_;
};

// Reads the columns of the current row in order, from column 0. row is the
// statement's handle while a row is available, null when there is none; then
// every read leaves its target unchanged. Text is read from NOT NULL columns
// only.
class SQLiteColumnReader {
 public:
  explicit SQLiteColumnReader(sqlite3_stmt* row) : handle_(row) {}

  SQLiteColumnReader& ReadInt64(int64_t& target);
  SQLiteColumnReader& ReadInt64(uint64_t& target);
  SQLiteColumnReader& ReadInt(int32_t& target);
  SQLiteColumnReader& ReadInt(uint32_t& target);
  // A NULL or empty column leaves the vector empty.
  SQLiteColumnReader& ReadBlob(ByteVector& target);
  // The bytes up to the first zero byte.
  SQLiteColumnReader& ReadText(std::string& target);

 private:
  // Reads the next column with column(handle, index), converted to T.
  template <typename T, typename Column>
  SQLiteColumnReader& ReadNumber(T& target, Column column);

  sqlite3_stmt* handle_;
  int column_ = 0;
};

}  // namespace zuza
