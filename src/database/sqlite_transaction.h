#pragma once
// SQLiteTransaction: a scoped BEGIN ... COMMIT on a connection. Nesting on one
// connection is flattened: only the outermost transaction begins and
// commits. A transaction is inactive when the connection holds an error or is
// in a transaction already, and when its BEGIN fails.
//
// The COMMIT runs even when a statement inside failed (what was written
// before the failure is kept), and the earlier failure stays the connection's
// last result. A COMMIT that fails is not hidden: its code becomes the last
// result, and the transaction is rolled back when SQLite left it open, so
// the owners keep their entries marked changed and write them again.
//
// Threads: as the connection's (sqlite_db.h).

#include <cstdint>

namespace zuza {

class SQLiteDb;

class SQLiteTransaction {
 public:
  // Null gives an inactive transaction.
  explicit SQLiteTransaction(SQLiteDb* db);
  // Commits when still active.
  ~SQLiteTransaction();
  SQLiteTransaction(const SQLiteTransaction&) = delete;
  SQLiteTransaction& operator=(const SQLiteTransaction&) = delete;

  bool IsActive() const { return active_; }
  // Ends an active transaction now and returns the connection's last result
  // after it: the COMMIT's code when it failed, else the failure pending
  // before it (0 when none). An inactive transaction runs nothing and returns
  // the connection's last result.
  int32_t Commit();

 private:
  SQLiteDb* db_;
  bool active_ = false;
};

}  // namespace zuza
