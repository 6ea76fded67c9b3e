#include "database/sqlite_statement.h"

#include <sqlite3.h>

#include <utility>

#include "base/log.h"
#include "database/sqlite_db.h"

namespace zuza {

SQLiteStatement::SQLiteStatement(SQLiteDb& db, std::string sql)
    : db_(&db), sql_(std::move(sql)), db_path_(db.GetPath()) {
  result_ =
      sqlite3_prepare_v2(db.GetHandle(), sql_.c_str(), static_cast<int>(sql_.size()), &handle_, nullptr);
  if (result_ != SQLITE_OK) {
    LogMasked(kLogSqlite, "SQLITE[%s]: sqlite3_prepare_v2 failed for '%s' - %d: %s", db_path_.c_str(),
              sql_.c_str(), result_, db.GetErrorMessage().c_str());
  }
}

SQLiteStatement& SQLiteStatement::PrepareOnce(SQLiteDb& db, const char* sql) {
  if (!IsPrepared()) *this = SQLiteStatement(db, sql);
  return *this;
}

SQLiteStatement::~SQLiteStatement() {
  Release();
}

SQLiteStatement::SQLiteStatement(SQLiteStatement&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)),
      db_(std::exchange(other.db_, nullptr)),
      result_(std::exchange(other.result_, 0)),
      bind_index_(std::exchange(other.bind_index_, 1)),
      sql_(std::move(other.sql_)),
      db_path_(std::move(other.db_path_)) {}

SQLiteStatement& SQLiteStatement::operator=(SQLiteStatement&& other) noexcept {
  if (this != &other) {
    Release();
    handle_ = std::exchange(other.handle_, nullptr);
    db_ = std::exchange(other.db_, nullptr);
    result_ = std::exchange(other.result_, 0);
    bind_index_ = std::exchange(other.bind_index_, 1);
    sql_ = std::move(other.sql_);
    db_path_ = std::move(other.db_path_);
  }
  return *this;
}

void SQLiteStatement::Release() {
  if (handle_ == nullptr) return;
  sqlite3_finalize(handle_);
  handle_ = nullptr;
  // Only a failure is handed on: an error of the connection is cleared by
  // an open or ClearError alone.
  if (result_ != SQLITE_OK) db_->SetLastResult(result_);
}

template <typename Bind>
SQLiteStatement& SQLiteStatement::BindNext(const char* call, bool with_message, Bind bind) {
  const int index = bind_index_++;
  result_ = bind(index);
  if (result_ == SQLITE_OK) return *this;
  if (with_message) {
    LogMasked(kLogSqlite, "SQLITE[%s]: %s failed for '%s' (%d) - %d: %s", db_path_.c_str(), call,
              sql_.c_str(), index, result_, db_ ? db_->GetErrorMessage().c_str() : "");
  } else {
    LogMasked(kLogSqlite, "SQLITE[%s]: %s failed for '%s' (%d) - %d", db_path_.c_str(), call, sql_.c_str(),
              index, result_);
  }
  return *this;
}

SQLiteStatement& SQLiteStatement::BindText(const std::string& text) {
  return BindNext("sqlite3_bind_text_tstr", false, [&](int index) {
    return sqlite3_bind_text(handle_, index, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
  });
}

SQLiteStatement& SQLiteStatement::BindBlob(const ByteVector& bytes) {
  return BindNext("sqlite3_bind_blob", true, [&](int index) {
    return sqlite3_bind_blob(handle_, index, bytes.empty() ? nullptr : bytes.data(), static_cast<int>(bytes.size()),
                             SQLITE_STATIC);
  });
}

SQLiteStatement& SQLiteStatement::BindInt64(int64_t value) {
  return BindNext("sqlite3_bind_int64", true, [&](int index) { return sqlite3_bind_int64(handle_, index, value); });
}

SQLiteStatement& SQLiteStatement::BindInt(int32_t value) {
  return BindNext("sqlite3_bind_int", true, [&](int index) { return sqlite3_bind_int(handle_, index, value); });
}

void SQLiteStatement::StepFailed(int result) {
  result_ = result;
  db_->SetLastResult(result);
  LogMasked(kLogSqlite, "SQLITE[%s]: sqlite3_step failed for '%s' - %d: %s", db_path_.c_str(), sql_.c_str(),
            result, db_->GetErrorMessage().c_str());
}

bool SQLiteStatement::Step() {
  if (result_ != SQLITE_OK || handle_ == nullptr) return false;
  const int result = sqlite3_step(handle_);
  if (result == SQLITE_ROW) return true;
  if (result != SQLITE_DONE) StepFailed(result);
  return false;
}

void SQLiteStatement::Reset() {
  if (handle_ != nullptr) sqlite3_reset(handle_);
  bind_index_ = 1;
}

void SQLiteStatement::Execute() {
  if (db_ == nullptr) return;
  if (result_ == SQLITE_OK && handle_ != nullptr) {
    const int result = sqlite3_step(handle_);
    if (result != SQLITE_ROW && result != SQLITE_DONE) StepFailed(result);
  }
  Reset();
  if (result_ != SQLITE_OK) db_->SetLastResult(result_);
}

template <typename T, typename Column>
SQLiteColumnReader& SQLiteColumnReader::ReadNumber(T& target, Column column) {
  if (handle_ != nullptr) target = static_cast<T>(column(handle_, column_++));
  return *this;
}

SQLiteColumnReader& SQLiteColumnReader::ReadInt64(int64_t& target) {
  return ReadNumber(target, &sqlite3_column_int64);
}

SQLiteColumnReader& SQLiteColumnReader::ReadInt64(uint64_t& target) {
  return ReadNumber(target, &sqlite3_column_int64);
}

SQLiteColumnReader& SQLiteColumnReader::ReadInt(int32_t& target) {
  return ReadNumber(target, &sqlite3_column_int);
}

SQLiteColumnReader& SQLiteColumnReader::ReadInt(uint32_t& target) {
  return ReadNumber(target, &sqlite3_column_int);
}

SQLiteColumnReader& SQLiteColumnReader::ReadBlob(ByteVector& target) {
  if (handle_ == nullptr) return *this;
  // The bytes first: SQLite sizes the value in the form last asked for.
  const void* bytes = sqlite3_column_blob(handle_, column_);
  const int length = sqlite3_column_bytes(handle_, column_++);
  target.clear();
  if (length > 0 && bytes != nullptr) target.Append(bytes, static_cast<size_t>(length));
  return *this;
}

SQLiteColumnReader& SQLiteColumnReader::ReadText(std::string& target) {
  if (handle_ == nullptr) return *this;
  const unsigned char* text = sqlite3_column_text(handle_, column_++);
  target = text ? reinterpret_cast<const char*>(text) : "";
  return *this;
}

}  // namespace zuza
