#include "database/sqlite_transaction.h"

#include <sqlite3.h>

#include "database/sqlite_db.h"

namespace zuza {

SQLiteTransaction::SQLiteTransaction(SQLiteDb* db) : db_(db) {
  if (db_ == nullptr || db_->HasError() || db_->IsInTransaction()) return;
  active_ = db_->Exec("BEGIN");
  db_->SetInTransaction(active_);
}

SQLiteTransaction::~SQLiteTransaction() {
  Commit();
}

int32_t SQLiteTransaction::Commit() {
  if (!active_) return db_ ? db_->GetLastResult() : 0;
  active_ = false;
  db_->SetInTransaction(false);
  const int32_t pending = db_->GetLastResult();
  db_->ClearError();
  if (!db_->Exec("COMMIT")) {
    const int32_t failed = db_->GetLastResult();
    if (sqlite3_get_autocommit(db_->GetHandle()) == 0) {
      db_->ClearError();
      db_->Exec("ROLLBACK");
    }
    db_->SetLastResult(failed);
    return failed;
  }
  db_->SetLastResult(pending);
  return pending;
}

}  // namespace zuza
