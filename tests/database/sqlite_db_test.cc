#include "database/sqlite_db.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <limits>
#include <string>

#include "database/sqlite_statement.h"
#include "database/sqlite_transaction.h"
#include "settings/storage_path.h"
#include "support/capture_log.h"
#include "support/file_checks.h"
#include "support/scoped_log_mask.h"
#include "support/temp_dir.h"

namespace zuza {

namespace {

class SQLiteDbTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(db_.Open()); }

  // The rows of a one-column query, as text.
  std::vector<std::string> Column(const std::string& sql) {
    std::vector<std::string> values;
    SQLiteStatement query(db_, sql);
    while (query.Step()) {
      std::string value;
      SQLiteColumnReader(query.GetHandle()).ReadText(value);
      values.push_back(value);
    }
    return values;
  }

  TempDir dir_;
  SQLiteDb db_{dir_.Path("test.db")};
};

TEST_F(SQLiteDbTest, OpensInExclusiveLockingMode) {
  EXPECT_EQ(Column("PRAGMA locking_mode"), std::vector<std::string>{"exclusive"});
  EXPECT_EQ(db_.GetLastResult(), 0);
}

TEST(SQLiteDbFile, ANewDatabaseAndItsJournalAreTheOwnersAloneAndALinkIsRefused) {
  TempDir dir;
  ScopedUmask mask(022);
  SQLiteDb db(dir.Path("new.db"));
  ASSERT_TRUE(db.Open());
  ASSERT_TRUE(db.Exec("PRAGMA journal_mode=DELETE"));
  ASSERT_TRUE(db.Exec("CREATE TABLE t(a)"));
  ASSERT_TRUE(db.Exec("BEGIN"));
  ASSERT_TRUE(db.Exec("INSERT INTO t VALUES(1)"));
  EXPECT_EQ(ModeOf(dir.Path("new.db")), 0600u);
  EXPECT_EQ(ModeOf(dir.Path("new.db-journal")), 0600u);
  ASSERT_TRUE(db.Exec("COMMIT"));

  // Neither the link nor what it points to is written.
  const std::string target = dir.WriteFile("target", "not a database");
  SQLiteDb linked(dir.Symlink("linked.db", target));
  ScopedLogMask sqlite_log(kLogSqlite);
  EXPECT_FALSE(linked.Open());
  EXPECT_EQ(ContentsOf(target), "not a database");
}

TEST_F(SQLiteDbTest, FailedExecMakesConnectionInertUntilClearedOrReopened) {
  ScopedLogMask mask(kLogSqlite);
  CaptureLog log;
  EXPECT_FALSE(db_.Exec("CREATE TABLE broken("));
  const int32_t failure = db_.GetLastResult();
  EXPECT_EQ(failure, SQLITE_ERROR);
  EXPECT_TRUE(
      log.Contains("SQLITE[" + db_.GetPath() + "]: sqlite3_exec failed for 'CREATE TABLE broken(' - 1: "));

  // Valid statements are refused without reaching SQLite.
  EXPECT_FALSE(db_.Exec("CREATE TABLE t(a)"));
  EXPECT_EQ(db_.GetLastResult(), failure);
  db_.ClearError();
  EXPECT_FALSE(db_.TableExists("t"));
  EXPECT_TRUE(db_.Exec("CREATE TABLE t(a)"));

  EXPECT_FALSE(db_.Exec("INSERT INTO missing VALUES(1)"));
  ASSERT_TRUE(db_.Close());
  ASSERT_TRUE(db_.Open());
  EXPECT_EQ(db_.GetLastResult(), 0);
  EXPECT_TRUE(db_.Exec("INSERT INTO t VALUES(1)"));
}

TEST_F(SQLiteDbTest, SuccessfulStatementDoesNotClearAnEarlierFailure) {
  ASSERT_TRUE(db_.Exec("CREATE TABLE t(a)"));
  SQLiteStatement insert(db_, "INSERT INTO t VALUES(?)");
  EXPECT_FALSE(db_.Exec("SELECT * FROM missing"));
  insert.BindInt(1).Execute();
  EXPECT_EQ(db_.GetLastResult(), SQLITE_ERROR);
}

TEST_F(SQLiteDbTest, TableExists) {
  EXPECT_FALSE(db_.TableExists("t"));
  EXPECT_EQ(db_.GetLastResult(), 0);
  ASSERT_TRUE(db_.Exec("CREATE TABLE t(a)"));
  EXPECT_TRUE(db_.TableExists("t"));
  EXPECT_FALSE(db_.TableExists("T2"));
  EXPECT_FALSE(db_.TableExists("x' OR name='t"));
}

TEST_F(SQLiteDbTest, CloseAndOpenFailure) {
  EXPECT_TRUE(db_.Close());
  EXPECT_FALSE(db_.Close());

  ScopedLogMask mask(kLogSqlite);
  CaptureLog log;
  SQLiteDb missing(dir_.Path("no/such/dir/x.db"));
  EXPECT_FALSE(missing.Open());
  EXPECT_EQ(missing.GetLastResult(), SQLITE_CANTOPEN);
  EXPECT_TRUE(missing.HasError());
  EXPECT_TRUE(log.Contains("]: sqlite3_open failed - 14: "));
  EXPECT_FALSE(missing.Exec("CREATE TABLE t(a)"));
}

TEST_F(SQLiteDbTest, ColumnsReadBackAsBound) {
  ASSERT_TRUE(db_.Exec("CREATE TABLE t(i64, u64, i32, u32, b, e, s)"));
  const ByteVector blob{0, 1, 2, 0xFF};
  const std::string text = "päth/with 'quote'";
  {
    SQLiteStatement insert(db_, "INSERT INTO t VALUES(?,?,?,?,?,?,?)");
    insert.BindInt64(std::numeric_limits<int64_t>::min())
        .BindInt64(std::numeric_limits<uint64_t>::max())
        .BindInt(std::numeric_limits<int32_t>::min())
        .BindInt(std::numeric_limits<uint32_t>::max())
        .BindBlob(blob)
        .BindBlob(ByteVector())
        .BindText(text)
        .Execute();
    EXPECT_EQ(db_.GetLastResult(), 0);
  }
  SQLiteStatement select(db_, "SELECT i64, u64, i32, u32, b, e, s, typeof(e) FROM t");
  ASSERT_TRUE(select.Step());
  int64_t i64 = 0;
  uint64_t u64 = 0;
  int32_t i32 = 0;
  uint32_t u32 = 0;
  ByteVector b, e{9};
  std::string s, type;
  SQLiteColumnReader(select.GetHandle())
      .ReadInt64(i64)
      .ReadInt64(u64)
      .ReadInt(i32)
      .ReadInt(u32)
      .ReadBlob(b)
      .ReadBlob(e)
      .ReadText(s)
      .ReadText(type);
  EXPECT_EQ(i64, std::numeric_limits<int64_t>::min());
  EXPECT_EQ(u64, std::numeric_limits<uint64_t>::max());
  EXPECT_EQ(i32, std::numeric_limits<int32_t>::min());
  EXPECT_EQ(u32, std::numeric_limits<uint32_t>::max());
  EXPECT_EQ(b, blob);
  EXPECT_TRUE(e.empty());
  EXPECT_EQ(s, text);
  EXPECT_EQ(type, "null");
  EXPECT_FALSE(select.Step());

  // Without a row nothing is read.
  std::string untouched = "kept";
  int64_t number = 7;
  SQLiteColumnReader(nullptr).ReadText(untouched).ReadInt64(number);
  EXPECT_EQ(untouched, "kept");
  EXPECT_EQ(number, 7);
}

TEST_F(SQLiteDbTest, ExecuteRunsTheStatementOncePerRowOfABatch) {
  ASSERT_TRUE(db_.Exec("CREATE TABLE t(k TEXT PRIMARY KEY, v)"));
  SQLiteStatement insert(db_, "INSERT OR REPLACE INTO t VALUES(?,?)");
  for (int i = 0; i < 3; ++i) insert.BindText(std::to_string(i)).BindInt(i).Execute();
  insert.BindText("1").BindInt(10).Execute();
  EXPECT_EQ(Column("SELECT v FROM t ORDER BY k"), (std::vector<std::string>{"0", "10", "2"}));
}

TEST_F(SQLiteDbTest, ConstraintFailureOfExecuteBecomesTheConnectionsResult) {
  ScopedLogMask mask(kLogSqlite);
  CaptureLog log;
  ASSERT_TRUE(db_.Exec("CREATE TABLE t(path TEXT NOT NULL, data BLOB NOT NULL)"));
  SQLiteStatement insert(db_, "INSERT INTO t VALUES(?,?)");
  insert.BindText("a").BindBlob(ByteVector()).Execute();
  EXPECT_EQ(insert.GetResult(), SQLITE_CONSTRAINT_NOTNULL);
  EXPECT_EQ(db_.GetLastResult(), SQLITE_CONSTRAINT_NOTNULL);
  EXPECT_TRUE(log.Contains("sqlite3_step failed for 'INSERT INTO t VALUES(?,?)' - 1299: "));
  // The statement's own failure stops its later steps.
  db_.ClearError();
  insert.BindText("b").BindBlob(ByteVector{1}).Execute();
  EXPECT_EQ(db_.GetLastResult(), 0);
  EXPECT_EQ(Column("SELECT path FROM t"), std::vector<std::string>{"b"});
}

TEST_F(SQLiteDbTest, LaterSuccessfulBindReplacesAnEarlierFailure) {
  ScopedLogMask mask(kLogSqlite);
  CaptureLog log;
  ASSERT_TRUE(db_.Exec("CREATE TABLE t(a, b)"));
  sqlite3_limit(db_.GetHandle(), SQLITE_LIMIT_LENGTH, 8);
  SQLiteStatement insert(db_, "INSERT INTO t VALUES(?,?)");
  insert.BindText("longer than eight");
  EXPECT_EQ(insert.GetResult(), SQLITE_TOOBIG);
  EXPECT_TRUE(log.Contains("sqlite3_bind_text_tstr failed for 'INSERT INTO t VALUES(?,?)' (1) - 18"));
  insert.BindInt(2).Execute();
  EXPECT_EQ(db_.GetLastResult(), 0);
  sqlite3_limit(db_.GetHandle(), SQLITE_LIMIT_LENGTH, 1000);
  EXPECT_EQ(Column("SELECT quote(a) || ',' || b FROM t"), std::vector<std::string>{"NULL,2"});
}

TEST_F(SQLiteDbTest, FailedPrepareRunsNothingAndReportsOnExecute) {
  ScopedLogMask mask(kLogSqlite);
  CaptureLog log;
  SQLiteStatement bad(db_, "INSERT INTO missing VALUES(?)");
  EXPECT_FALSE(bad.IsPrepared());
  EXPECT_TRUE(
      log.Contains("sqlite3_prepare_v2 failed for 'INSERT INTO missing VALUES(?)' - 1: no such table"));
  EXPECT_EQ(db_.GetLastResult(), 0);
  bad.BindInt(1);
  EXPECT_EQ(bad.GetResult(), SQLITE_MISUSE);
  EXPECT_FALSE(bad.Step());
  bad.Execute();
  EXPECT_EQ(db_.GetLastResult(), SQLITE_MISUSE);
}

TEST_F(SQLiteDbTest, MovedStatementKeepsItsBindsAndSourceIsEmpty) {
  ASSERT_TRUE(db_.Exec("CREATE TABLE t(a, b)"));
  SQLiteStatement cached;
  EXPECT_FALSE(cached.IsPrepared());
  {
    SQLiteStatement prepared(db_, "INSERT INTO t VALUES(?,?)");
    prepared.BindInt(1);
    cached = std::move(prepared);
    EXPECT_FALSE(prepared.IsPrepared());
  }
  cached.BindInt(2).Execute();
  EXPECT_EQ(db_.GetLastResult(), 0);
  EXPECT_EQ(Column("SELECT a || b FROM t"), std::vector<std::string>{"12"});
}

TEST_F(SQLiteDbTest, NestedTransactionIsFlattenedIntoTheOuterOne) {
  ASSERT_TRUE(db_.Exec("CREATE TABLE t(a)"));
  {
    SQLiteTransaction outer(&db_);
    EXPECT_TRUE(outer.IsActive());
    {
      SQLiteTransaction inner(&db_);
      EXPECT_FALSE(inner.IsActive());
      ASSERT_TRUE(db_.Exec("INSERT INTO t VALUES(1)"));
    }
    EXPECT_EQ(sqlite3_get_autocommit(db_.GetHandle()), 0);
  }
  EXPECT_NE(sqlite3_get_autocommit(db_.GetHandle()), 0);
  EXPECT_FALSE(db_.IsInTransaction());
  EXPECT_EQ(Column("SELECT a FROM t"), std::vector<std::string>{"1"});
}

TEST_F(SQLiteDbTest, TransactionIsInactiveOnAConnectionInError) {
  EXPECT_FALSE(db_.Exec("bogus"));
  SQLiteTransaction transaction(&db_);
  EXPECT_FALSE(transaction.IsActive());
  EXPECT_EQ(transaction.Commit(), SQLITE_ERROR);
  EXPECT_FALSE(SQLiteTransaction(nullptr).IsActive());
}

TEST_F(SQLiteDbTest, CommitKeepsRowsWrittenBeforeAFailureAndTheFailure) {
  ASSERT_TRUE(db_.Exec("CREATE TABLE t(a NOT NULL)"));
  {
    SQLiteTransaction transaction(&db_);
    ASSERT_TRUE(db_.Exec("INSERT INTO t VALUES(1)"));
    EXPECT_FALSE(db_.Exec("INSERT INTO t VALUES(NULL)"));
    EXPECT_EQ(transaction.Commit(), SQLITE_CONSTRAINT_NOTNULL);
  }
  EXPECT_EQ(db_.GetLastResult(), SQLITE_CONSTRAINT_NOTNULL);
  db_.ClearError();
  EXPECT_EQ(Column("SELECT a FROM t"), std::vector<std::string>{"1"});
}

TEST_F(SQLiteDbTest, FailedCommitIsReportedAndRolledBack) {
  ScopedLogMask mask(kLogSqlite);
  CaptureLog log;
  ASSERT_TRUE(db_.Exec("PRAGMA foreign_keys=ON"));
  ASSERT_TRUE(db_.Exec("CREATE TABLE parent(id INTEGER PRIMARY KEY)"));
  ASSERT_TRUE(db_.Exec("CREATE TABLE child(parent_id REFERENCES parent(id) DEFERRABLE INITIALLY DEFERRED)"));
  int32_t result = 0;
  {
    SQLiteTransaction transaction(&db_);
    ASSERT_TRUE(transaction.IsActive());
    // Checked only at COMMIT.
    ASSERT_TRUE(db_.Exec("INSERT INTO child VALUES(42)"));
    result = transaction.Commit();
  }
  EXPECT_EQ(result, SQLITE_CONSTRAINT_FOREIGNKEY);
  EXPECT_EQ(db_.GetLastResult(), SQLITE_CONSTRAINT_FOREIGNKEY);
  EXPECT_TRUE(log.Contains("sqlite3_exec failed for 'COMMIT' - 787: "));
  EXPECT_NE(sqlite3_get_autocommit(db_.GetHandle()), 0);
  EXPECT_FALSE(db_.IsInTransaction());
  db_.ClearError();
  EXPECT_TRUE(Column("SELECT parent_id FROM child").empty());
}

TEST(SQLiteTempDirectoryTest, PointsAtTheStoragePath) {
  TempDir dir;
  const std::string previous_path = GetStoragePath();
  char* const previous = sqlite3_temp_directory;
  SetStoragePath(dir.path());
  SQLiteDb::SetTempDirectory();
  ASSERT_NE(sqlite3_temp_directory, nullptr);
  EXPECT_EQ(std::string(sqlite3_temp_directory), dir.path());
  sqlite3_free(sqlite3_temp_directory);
  sqlite3_temp_directory = previous;
  SetStoragePath(previous_path);
}

}  // namespace

}  // namespace zuza
