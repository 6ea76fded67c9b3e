// The synced-files database on real files: the queue, its flush, the lookups
// and the last synced record across runs.

#include "database/synced_files_db.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "database/sqlite_statement.h"
#include "database/sqlite_transaction.h"
#include "settings/setting_ids.h"
#include "settings/settings_registry.h"
#include "settings/transfer_settings.h"
#include "support/capture_log.h"
#include "support/scoped_log_mask.h"
#include "support/sqlite3_tool.h"
#include "support/temp_dir.h"
#include "support/text_bytes.h"

namespace zuza {

namespace {

using Records = std::vector<SyncedFileRecord>;

SyncedFileRecord Record(const std::string& hash, uint32_t type, int64_t size, int64_t mtime) {
  return SyncedFileRecord{FromText(hash), type, size, mtime};
}

// "hash type size mtime", or "none" for an empty hash.
std::string RecordText(const SyncedFileRecord& record) {
  if (record.hash.empty()) return "none";
  return std::string(record.hash.begin(), record.hash.end()) + " " + std::to_string(record.type) + " " +
         std::to_string(record.size) + " " + std::to_string(record.mtime);
}

class SyncedFilesDBTest : public ::testing::Test {
 protected:
  SyncedFilesDBTest() {
    RegisterSettings(settings_.get());
    // No waits for the disk: what is checked is what the files hold once closed.
    settings_->SetByIndex(kDbSynchronousMode, int32_t{0});
  }

  // A new object on the file, as the next run of the daemon makes it.
  std::unique_ptr<SyncedFilesDB> Open() {
    auto db = std::make_unique<SyncedFilesDB>(path_, nullptr, nullptr);
    db->CreateTables(*settings_);
    EXPECT_EQ(db->GetLastResult(), 0);
    return db;
  }

  // Flush as the owner runs it, in a transaction of the database.
  static bool Flush(SyncedFilesDB& db) {
    SQLiteTransaction transaction(&db.GetDb());
    Records taken;
    const bool flushed = db.Flush(&taken);
    return transaction.Commit() == 0 && flushed;
  }

  static std::string Found(SyncedFilesDB& db, const std::string& hash, bool search_pending) {
    const SyncedFileLookup lookup = db.Lookup(FromText(hash), search_pending);
    EXPECT_FALSE(lookup.db_error);
    return RecordText(lookup.record);
  }

  std::string Table(const char* table) {
    return Sqlite3Output(path_, std::string("SELECT hash, type, size, mtime FROM ") + table);
  }

  TempDir dir_;
  const std::string path_ = dir_.Path("f1.sf.db");
  std::shared_ptr<TransferSettings> settings_ = std::make_shared<TransferSettings>(nullptr);
};

TEST(SyncedFilesDBNamesTest, FileNameReplacesTheMainDatabasesSuffix) {
  const struct {
    const char* main;
    const char* synced;
  } cases[] = {
      {"f1.db", "f1.sf.db"},
      {"/storage/0A1B.3.db", "/storage/0A1B.3.sf.db"},
      {"f1", "f1.sf.db"},
      {"add.db", "a.sf.db"},
  };
  for (const auto& c : cases) EXPECT_EQ(SyncedFilesDB::GetSyncedFilesDbFileName(c.main), c.synced) << c.main;
}

TEST_F(SyncedFilesDBTest, CreatesItsTwoTablesWithTheFoldersPragmas) {
  ASSERT_TRUE(settings_->SetByIndex(kDbSynchronousMode, int32_t{1}));
  ASSERT_TRUE(settings_->SetByIndex(kDbJournalMode, std::string("persist")));
  auto db = Open();
  EXPECT_TRUE(db->IsOpen());
  EXPECT_TRUE(db->HasSyncedFilesTable());
  EXPECT_EQ(RecordText(db->GetLastSyncedRecord()), "none");
  const std::pair<const char*, const char*> pragmas[] = {
      {"synchronous", "1"}, {"journal_mode", "persist"}, {"locking_mode", "exclusive"}};
  for (const auto& [pragma, value] : pragmas) {
    std::string text;
    SQLiteStatement query(db->GetDb(), std::string("PRAGMA ") + pragma);
    ASSERT_TRUE(query.Step());
    SQLiteColumnReader(query.GetHandle()).ReadText(text);
    EXPECT_EQ(text, value) << pragma;
  }
  db->Close();
  EXPECT_FALSE(db->IsOpen());
  EXPECT_EQ(Sqlite3Output(path_, ".schema"),
            "CREATE TABLE synced_files(hash BLOB PRIMARY KEY, type INTEGER, size INTEGER, mtime INTEGER) "
            "WITHOUT ROWID;\n"
            "CREATE TABLE last_synced_file(hash BLOB PRIMARY KEY, type INTEGER, size INTEGER, mtime INTEGER) "
            "WITHOUT ROWID;\n");
}

TEST_F(SyncedFilesDBTest, QueuedRecordsAreFoundOnlyInThePendingSearchStoredOnesInTheTable) {
  {
    auto db = Open();
    ASSERT_TRUE(db->Add(Record("stored", 1, 100, 1700000000)));
    ASSERT_TRUE(Flush(*db));
  }
  auto db = Open();
  ASSERT_TRUE(db->AddBatch({Record("queued", 5, 7, -3), Record("queued 2", 2, 0, 0)}));
  EXPECT_EQ(Found(*db, "queued", true), "queued 5 7 -3");
  EXPECT_EQ(Found(*db, "queued", false), "none");
  EXPECT_EQ(Found(*db, "stored", false), "stored 1 100 1700000000");
  EXPECT_EQ(Found(*db, "stored", true), "stored 1 100 1700000000");
  EXPECT_EQ(Found(*db, "unknown", true), "none");
  EXPECT_EQ(Found(*db, "queue", true), "none");
}

TEST_F(SyncedFilesDBTest, AStoredHashKeepsItsFirstRow) {
  auto db = Open();
  ASSERT_TRUE(db->Add(Record("a", 1, 10, 100)));
  ASSERT_TRUE(Flush(*db));
  ASSERT_TRUE(db->Add(Record("a", 4, 0, 200)));
  ASSERT_TRUE(db->Add(Record("b", 1, 20, 300)));
  // Queued twice in one batch: the first one is stored.
  ASSERT_TRUE(db->Add(Record("b", 1, 21, 301)));
  ASSERT_TRUE(Flush(*db));
  db.reset();
  EXPECT_EQ(Table("synced_files"), "a|1|10|100\nb|1|20|300\n");
}

TEST_F(SyncedFilesDBTest, LastSyncedFileHoldsTheLastRecordOfTheLastFlush) {
  // Out of the 32 bits of the row type, and 64-bit sizes and times.
  const uint32_t type = 0xFFFFFFFE;
  {
    auto db = Open();
    ASSERT_TRUE(db->Add(Record("A", 1, 1, 1)));
    ASSERT_TRUE(db->Add(Record("B", type, int64_t{1} << 40, -(int64_t{1} << 35))));
    ASSERT_TRUE(Flush(*db));
    EXPECT_EQ(RecordText(db->GetLastSyncedRecord()), "none");
  }
  EXPECT_EQ(Table("last_synced_file"), "B|-2|1099511627776|-34359738368\n");
  {
    auto db = Open();
    EXPECT_EQ(RecordText(db->GetLastSyncedRecord()), "B 4294967294 1099511627776 -34359738368");
    EXPECT_EQ(Found(*db, "B", false), "B 4294967294 1099511627776 -34359738368");
    ASSERT_TRUE(db->Add(Record("C", 2, 3, 4)));
    ASSERT_TRUE(Flush(*db));
    // Read at open, for the whole life of the object.
    EXPECT_EQ(RecordText(db->GetLastSyncedRecord()), "B 4294967294 1099511627776 -34359738368");
  }
  EXPECT_EQ(Table("last_synced_file"), "C|2|3|4\n");
  EXPECT_EQ(Table("synced_files"), "A|1|1|1\nB|4294967294|1099511627776|-34359738368\nC|2|3|4\n");
  EXPECT_EQ(RecordText(Open()->GetLastSyncedRecord()), "C 2 3 4");
}

TEST_F(SyncedFilesDBTest, EstimateAndEmptiness) {
  auto db = Open();
  EXPECT_TRUE(db->IsEmpty());
  EXPECT_EQ(db->GetPendingSizeEstimate(), 0u);
  // Nothing to write: true, and still empty.
  ASSERT_TRUE(Flush(*db));
  EXPECT_TRUE(db->IsEmpty());

  const std::string hash20(20, 'h');
  ASSERT_TRUE(db->Add(Record(hash20, 1, 1, 1)));
  ASSERT_TRUE(db->AddBatch({Record("x" + hash20, 1, 1, 1), Record("short", 1, 1, 1)}));
  EXPECT_EQ(db->GetPendingSizeEstimate(), 228u);
  EXPECT_FALSE(db->IsEmpty());
  ASSERT_TRUE(Flush(*db));
  EXPECT_EQ(db->GetPendingSizeEstimate(), 0u);
  EXPECT_FALSE(db->IsEmpty());
  db.reset();
  EXPECT_FALSE(Open()->IsEmpty());
}

TEST_F(SyncedFilesDBTest, ARecordWithoutHashIsNotQueued) {
  auto db = Open();
  EXPECT_FALSE(db->Add(Record("", 1, 1, 1)));
  ASSERT_TRUE(db->AddBatch({Record("a", 1, 1, 1), Record("", 1, 2, 2), Record("b", 1, 3, 3)}));
  EXPECT_EQ(db->GetPendingSizeEstimate(), 2u * 57u);
  // Or the table would refuse it, and the flush every record with it.
  EXPECT_TRUE(Flush(*db));
  db.reset();
  EXPECT_EQ(Table("synced_files"), "a|1|1|1\nb|1|3|3\n");
}

TEST_F(SyncedFilesDBTest, AFailedInsertPutsEveryTakenRecordBackAfterNewerOnes) {
  auto db = Open();
  ASSERT_TRUE(db->Add(Record("first", 1, 1, 1)));
  ASSERT_TRUE(Flush(*db));
  // requeue() queues "A" with size 999, as another thread may while the
  // flush runs; the insert of "B" then aborts.
  const auto requeue = [](sqlite3_context* context, int, sqlite3_value**) {
    auto* target = static_cast<SyncedFilesDB*>(sqlite3_user_data(context));
    EXPECT_TRUE(target->Add(SyncedFileRecord{FromText("A"), 1, 999, 0}));
    sqlite3_result_null(context);
  };
  ASSERT_EQ(sqlite3_create_function(db->GetDb().GetHandle(), "requeue", 0, SQLITE_UTF8, db.get(), requeue,
                                    nullptr, nullptr),
            SQLITE_OK);
  ASSERT_TRUE(
      db->GetDb().Exec("CREATE TEMP TRIGGER refuse BEFORE INSERT ON synced_files WHEN NEW.hash = x'42' "
                       "BEGIN SELECT requeue(); SELECT RAISE(ABORT, 'refused'); END"));
  ASSERT_TRUE(db->AddBatch({Record("A", 1, 1, 1), Record("B", 1, 2, 2), Record("C", 1, 3, 3)}));
  {
    CaptureLog log;  // the wrapper logs the failure
    SQLiteTransaction transaction(&db->GetDb());
    Records taken;
    EXPECT_FALSE(db->Flush(&taken));
    EXPECT_TRUE(taken.empty());
  }
  EXPECT_EQ(db->GetLastResult(), SQLITE_CONSTRAINT_TRIGGER);
  EXPECT_EQ(db->GetPendingSizeEstimate(), 4u * 57u);
  // In error: lookups say so, adds and flushes refuse.
  EXPECT_TRUE(db->Lookup(FromText("A"), true).db_error);
  EXPECT_FALSE(db->Add(Record("D", 1, 1, 1)));
  Records taken;
  EXPECT_FALSE(db->Flush(&taken));
  EXPECT_TRUE(taken.empty());

  // Opened again (the trigger was the old connection's): the newer "A"
  // comes first in the queue. The row of "A" written before the failure was
  // committed with the transaction, and stays.
  db->Close();
  db->CreateTables(*settings_);
  ASSERT_EQ(db->GetLastResult(), 0);
  EXPECT_EQ(Found(*db, "A", true), "A 1 999 0");
  EXPECT_EQ(Found(*db, "A", false), "A 1 1 1");
  EXPECT_EQ(Found(*db, "B", false), "none");
  EXPECT_EQ(RecordText(db->GetLastSyncedRecord()), "first 1 1 1");
  ASSERT_TRUE(Flush(*db));
  db.reset();
  EXPECT_EQ(Table("synced_files"), "A|1|1|1\nB|1|2|2\nC|1|3|3\nfirst|1|1|1\n");
  EXPECT_EQ(Table("last_synced_file"), "C|1|3|3\n");
}

TEST_F(SyncedFilesDBTest, AFailedCommitPutsTheFlushBack) {
  auto db = Open();
  ASSERT_TRUE(db->Add(Record("first", 1, 1, 1)));
  ASSERT_TRUE(Flush(*db));
  ASSERT_TRUE(db->GetDb().Exec("PRAGMA foreign_keys=ON"));
  ASSERT_TRUE(db->GetDb().Exec("CREATE TEMP TABLE parent(id INTEGER PRIMARY KEY)"));
  ASSERT_TRUE(db->GetDb().Exec(
      "CREATE TEMP TABLE child(id INTEGER REFERENCES parent(id) DEFERRABLE INITIALLY DEFERRED)"));
  ASSERT_TRUE(db->AddBatch({Record("A", 1, 1, 1), Record("B", 1, 2, 2)}));
  {
    CaptureLog log;
    SQLiteTransaction transaction(&db->GetDb());
    Records taken;
    ASSERT_TRUE(db->Flush(&taken));
    EXPECT_EQ(taken.size(), 2u);
    ASSERT_TRUE(db->Add(Record("A", 1, 999, 0)));
    ASSERT_TRUE(db->GetDb().Exec("INSERT INTO child VALUES(7)"));
    ASSERT_EQ(transaction.Commit(), SQLITE_CONSTRAINT_FOREIGNKEY);
    db->Restore(std::move(taken));
  }
  EXPECT_EQ(db->GetPendingSizeEstimate(), 3u * 57u);

  db->Close();
  db->CreateTables(*settings_);
  // Rolled back: the rows and the last synced record are the earlier flush's.
  EXPECT_EQ(Found(*db, "B", true), "B 1 2 2");
  EXPECT_EQ(Found(*db, "A", true), "A 1 999 0");
  EXPECT_EQ(Found(*db, "B", false), "none");
  EXPECT_EQ(RecordText(db->GetLastSyncedRecord()), "first 1 1 1");
  ASSERT_TRUE(Flush(*db));
  db.reset();
  EXPECT_EQ(Table("synced_files"), "A|1|999|0\nB|1|2|2\nfirst|1|1|1\n");
  EXPECT_EQ(Table("last_synced_file"), "B|1|2|2\n");
}

// A flush whose COMMIT fails (a deferred foreign key of a temporary table is
// broken in its transaction), with what it took given back as the owner does.
void FlushWithFailedCommit(SyncedFilesDB& db, size_t expected_taken) {
  ASSERT_TRUE(db.GetDb().Exec("PRAGMA foreign_keys=ON"));
  ASSERT_TRUE(db.GetDb().Exec("CREATE TEMP TABLE parent(id INTEGER PRIMARY KEY)"));
  ASSERT_TRUE(db.GetDb().Exec(
      "CREATE TEMP TABLE child(id INTEGER REFERENCES parent(id) DEFERRABLE INITIALLY DEFERRED)"));
  CaptureLog log;
  SQLiteTransaction transaction(&db.GetDb());
  Records taken;
  ASSERT_TRUE(db.Flush(&taken));
  ASSERT_EQ(taken.size(), expected_taken);
  ASSERT_TRUE(db.GetDb().Exec("INSERT INTO child VALUES(7)"));
  ASSERT_EQ(transaction.Commit(), SQLITE_CONSTRAINT_FOREIGNKEY);
  db.Restore(std::move(taken));
}

TEST_F(SyncedFilesDBTest, AFailedCommitLeavesTheSavedCountAtWhatIsStored) {
  auto db = Open();
  ASSERT_TRUE(db->Add(Record("first", 1, 1, 1)));
  ASSERT_TRUE(Flush(*db));
  EXPECT_EQ(db->GetSavedCount(), 1u);
  ASSERT_TRUE(db->AddBatch({Record("A", 1, 1, 1), Record("B", 1, 2, 2)}));
  // Two failed commits in a row, the database opened again after each:
  // neither may leave its records counted.
  for (int attempt = 0; attempt < 2; ++attempt) {
    FlushWithFailedCommit(*db, 2);
    EXPECT_EQ(db->GetSavedCount(), 1u) << "attempt " << attempt;
    db->Close();
    db->CreateTables(*settings_);
    ASSERT_EQ(db->GetLastResult(), 0);
  }
  ASSERT_TRUE(Flush(*db));
  EXPECT_EQ(db->GetSavedCount(), 3u);
  db.reset();
  EXPECT_EQ(Table("synced_files"), "A|1|1|1\nB|1|2|2\nfirst|1|1|1\n");
}

TEST_F(SyncedFilesDBTest, AFailedFirstCommitCountsNothingSaved) {
  auto db = Open();
  ASSERT_TRUE(db->Add(Record("A", 1, 1, 1)));
  FlushWithFailedCommit(*db, 1);
  EXPECT_EQ(db->GetSavedCount(), 0u);
  EXPECT_EQ(db->GetPendingSizeEstimate(), 57u);
  db.reset();
  EXPECT_EQ(Table("synced_files"), "");
}

TEST_F(SyncedFilesDBTest, AFlushLogsWhatItSaved) {
  ScopedLogMask mask(0x80);
  auto db = Open();
  ASSERT_TRUE(db->AddBatch({Record("A", 1, 1, 1), Record("B", 1, 2, 2)}));
  CaptureLog log;
  ASSERT_TRUE(Flush(*db));
  EXPECT_EQ(log.Lines().size(), 1u);
  EXPECT_TRUE(log.Contains("SFDB[]: saved 2 records"));
}

TEST_F(SyncedFilesDBTest, DeleteOnCloseDeletesTheFile) {
  auto db = Open();
  ASSERT_TRUE(db->Add(Record("A", 1, 1, 1)));
  ASSERT_TRUE(Flush(*db));
  db->SetDeleteOnClose(true);
  db.reset();
  EXPECT_NE(access(path_.c_str(), F_OK), 0);
  EXPECT_EQ(access(dir_.path().c_str(), F_OK), 0);
}

}  // namespace

}  // namespace zuza
