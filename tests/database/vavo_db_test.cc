#include "database/vavo_db.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "codec/benc_dict.h"
#include "codec/benc_entity.h"
#include "codec/bencoding.h"
#include "core/run_context.h"
#include "database/counting_vfs.h"
#include "database/sqlite_transaction.h"
#include "database/sqlite_vfs.h"
#include "diskio/disk_io.h"
#include "settings/setting_ids.h"
#include "settings/settings_registry.h"
#include "settings/settings_view.h"
#include "settings/transfer_settings.h"
#include "support/sqlite3_tool.h"
#include "support/temp_dir.h"
#include "support/text_bytes.h"

namespace zuza {

namespace {

using Strings = std::vector<std::string>;

bool Exists(const std::string& path) {
  return access(path.c_str(), F_OK) == 0;
}

std::string Pragma(SQLiteDb& db, const std::string& name) {
  std::string value;
  SQLiteStatement query(db, "PRAGMA " + name);
  if (query.Step()) SQLiteColumnReader(query.GetHandle()).ReadText(value);
  return value;
}

class VavoDbTest : public ::testing::Test {
 protected:
  VavoDbTest() { RegisterSettings(settings_.get()); }

  std::unique_ptr<VavoDb> Make(const std::string& name = "f1.db") {
    return std::make_unique<VavoDb>(dir_.Path(name), nullptr, nullptr);
  }

  // The entry records in the order IterateFiles gives them.
  static Strings Records(VavoDb& db) {
    Strings records;
    for (VavoDbRowCursor row = db.IterateFiles(); !row.AtEnd(); row.Next()) {
      ByteVector data;
      row.Reader().ReadBlob(data);
      records.emplace_back(data.begin(), data.end());
    }
    return records;
  }

  static void SaveRecords(VavoDb& db, const std::map<std::string, std::string>& records) {
    SQLiteTransaction transaction(&db.GetFilesDb());
    SQLiteStatement cached;
    for (const auto& [path, record] : records)
      ASSERT_TRUE(db.SaveEntryRecord(path, FromText(record), cached));
  }

  TempDir dir_;
  std::shared_ptr<TransferSettings> settings_ = std::make_shared<TransferSettings>(nullptr);
};

TEST(VavoDbNamesTest, FilesDbFileName) {
  const struct {
    const char* main;
    const char* files;
  } cases[] = {
      {"f1.db", "f1.files.db"},
      {"/storage/0A1B.3.db", "/storage/0A1B.3.files.db"},
      {"f1", "f1.files.db"},
      // A set of characters, not the suffix: names made by the daemon end in
      // a digit before ".db".
      {"add.db", "a.files.db"},
  };
  for (const auto& c : cases) EXPECT_EQ(VavoDb::GetFilesDbFileName(c.main), c.files) << c.main;
}

TEST_F(VavoDbTest, OpeningANewDatabaseCreatesBothFilesWithTheirTables) {
  auto db = Make();
  db->Open(false, *settings_);
  EXPECT_EQ(db->GetLastResult(), 0);
  EXPECT_TRUE(db->HasFilesTable());
  db.reset();
  EXPECT_EQ(
      Sqlite3Output(dir_.Path("f1.db"), ".schema"),
      "CREATE TABLE deleted_files2(path BLOB NOT NULL PRIMARY KEY, hash BLOB NOT NULL, data BLOB NOT NULL) "
      "WITHOUT ROWID;\n"
      "CREATE TABLE meta(hash BLOB NOT NULL PRIMARY KEY, data BLOB NOT NULL);\n"
      "CREATE TABLE partial_meta(path BLOB NOT NULL PRIMARY KEY, data BLOB NOT NULL);\n");
  EXPECT_EQ(Sqlite3Output(dir_.Path("f1.files.db"), ".schema"),
            "CREATE TABLE files(path TEXT NOT NULL PRIMARY KEY, data BLOB NOT NULL) WITHOUT ROWID;\n");
}

TEST_F(VavoDbTest, NormalOpenAppliesBothPragmasToEachConnection) {
  ASSERT_TRUE(settings_->SetByIndex(kDbSynchronousMode, int32_t{1}));
  ASSERT_TRUE(settings_->SetByIndex(kDbJournalMode, std::string("Truncate")));
  auto db = Make();
  db->Open(false, *settings_);
  for (SQLiteDb* connection : {&db->GetMainDb(), &db->GetFilesDb()}) {
    SCOPED_TRACE(connection->GetPath());
    EXPECT_EQ(Pragma(*connection, "synchronous"), "1");
    EXPECT_EQ(Pragma(*connection, "journal_mode"), "truncate");
    EXPECT_EQ(Pragma(*connection, "locking_mode"), "exclusive");
  }
  EXPECT_NE(&db->GetMainDb(), &db->GetFilesDb());
}

TEST_F(VavoDbTest, JournalModeSettingIsTakenOnlyWhenItNamesAMode) {
  const struct {
    const char* setting;
    const char* mode;
  } cases[] = {
      {"wal", "wal"},
      {"DELETE", "delete"},
      {"persist", "persist"},
      {"Memory", "memory"},
      {"", "wal"},
      {"bogus", "wal"},
      {"DELETE; DROP TABLE meta", "wal"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting);
    ASSERT_TRUE(settings_->SetByIndex(kDbJournalMode, std::string(c.setting)));
    const std::string name = std::string("j") + std::to_string(&c - cases) + ".db";
    auto db = Make(name);
    db->Open(false, *settings_);
    EXPECT_EQ(db->GetLastResult(), 0);
    EXPECT_EQ(Pragma(db->GetFilesDb(), "journal_mode"), c.mode);
    EXPECT_TRUE(db->GetMainDb().TableExists("meta"));
  }
}

TEST_F(VavoDbTest, SavedRecordsLoadInPathOrderAndSavesReplace) {
  {
    auto db = Make();
    db->Open(false, *settings_);
    SaveRecords(*db, {{"b", "record b"}, {"a", "record a"}, {"a/c", "record a/c"}});
    SaveRecords(*db, {{"b", "record b2"}});
    EXPECT_EQ(db->GetLastResult(), 0);
  }
  for (bool preload : {false, true}) {
    SCOPED_TRACE(preload);
    auto db = Make();
    db->Open(preload, *settings_);
    EXPECT_TRUE(db->HasFilesTable());
    EXPECT_EQ(Records(*db), (Strings{"record a", "record a/c", "record b2"}));
    EXPECT_EQ(db->GetLastResult(), 0);
  }
}

TEST_F(VavoDbTest, DeletedFilesAreSavedRemovedAndReadInHashOrder) {
  auto db = Make();
  db->Open(false, *settings_);
  {
    SQLiteTransaction transaction(&db->GetMainDb());
    SQLiteStatement cached;
    BencodedDict dict;
    dict.SetString("lpath", "x");
    EXPECT_TRUE(db->SaveDeletedFile("dir/one", FromText("\x02"), dict, cached));
    EXPECT_TRUE(db->SaveDeletedFile("two", FromText("\x01"), dict, cached));
    EXPECT_TRUE(db->SaveDeletedFile("three", FromText("\x03"), dict, cached));
    EXPECT_TRUE(db->RemoveDeletedFile("three"));
    EXPECT_TRUE(db->RemoveDeletedFile("not there"));
  }
  Strings paths;
  for (VavoDbRowCursor row = db->IterateDeletedFiles(); !row.AtEnd(); row.Next()) {
    std::string path;
    ByteVector hash, data;
    row.Reader().ReadText(path).ReadBlob(hash).ReadBlob(data);
    paths.push_back(path);
    BencEntity parsed;
    ASSERT_TRUE(ParseBencodedWhole(data.data(), data.size(), &parsed));
    ASSERT_NE(parsed.AsDict(), nullptr);
    EXPECT_EQ(parsed.AsDict()->GetString("lpath"), "x");
  }
  EXPECT_EQ(paths, (Strings{"two", "dir/one"}));
}

TEST_F(VavoDbTest, OneFailedStatementMakesTheDatabaseInertUntilOpenedAgain) {
  auto db = Make();
  db->Open(false, *settings_);
  SaveRecords(*db, {{"a", "record a"}});
  {
    SQLiteTransaction transaction(&db->GetFilesDb());
    SQLiteStatement cached;
    // An empty record binds NULL, which the table refuses.
    EXPECT_FALSE(db->SaveEntryRecord("b", ByteVector(), cached));
    EXPECT_EQ(db->GetLastResult(), SQLITE_CONSTRAINT_NOTNULL);
  }
  EXPECT_EQ(db->GetLastResult(), SQLITE_CONSTRAINT_NOTNULL);
  EXPECT_TRUE(db->IterateFiles().AtEnd());
  EXPECT_TRUE(db->IterateDeletedFiles().AtEnd());
  SQLiteStatement cached;
  EXPECT_FALSE(db->SaveDeletedFile("p", FromText("h"), BencodedDict(), cached));
  EXPECT_FALSE(cached.IsPrepared());
  EXPECT_FALSE(db->RemoveDeletedFile("p"));

  db->Close();
  db->Open(false, *settings_);
  EXPECT_EQ(db->GetLastResult(), 0);
  EXPECT_EQ(Records(*db), Strings{"record a"});
}

TEST_F(VavoDbTest, PreloadingOpenCreatesNothingAndLeavesTheJournalMode) {
  {
    auto db = Make();
    db->Open(true, *settings_);
    EXPECT_FALSE(db->HasFilesTable());
    EXPECT_NE(db->GetLastResult(), 0);
  }
  EXPECT_TRUE(Exists(dir_.Path("f1.db")));
  EXPECT_FALSE(Exists(dir_.Path("f1.files.db")));
  EXPECT_EQ(Sqlite3Output(dir_.Path("f1.db"), ".schema"), "");

  ASSERT_TRUE(settings_->SetByIndex(kDbJournalMode, std::string("DELETE")));
  Make()->Open(false, *settings_);
  ASSERT_TRUE(settings_->SetByIndex(kDbJournalMode, std::string("WAL")));
  {
    auto db = Make();
    db->Open(true, *settings_);
    EXPECT_EQ(db->GetLastResult(), 0);
    EXPECT_EQ(Pragma(db->GetFilesDb(), "journal_mode"), "delete");
    EXPECT_EQ(Pragma(db->GetFilesDb(), "temp_store"), "2");
  }
  SQLiteDb files(dir_.Path("f1.files.db"));
  ASSERT_TRUE(files.Open());
  EXPECT_EQ(Pragma(files, "journal_mode"), "delete");
}

TEST_F(VavoDbTest, PreloadReadsTheEntriesDatabaseInChunksOfAtMostTwoMebibytes) {
  std::map<std::string, std::string> records;
  for (int i = 0; i < 3000; ++i)
    records[std::to_string(100000 + i)] = std::string(2000, static_cast<char>('a' + i % 26));
  {
    auto db = Make();
    db->Open(false, *settings_);
    SaveRecords(*db, records);
  }
  CountingVfs counting;
  auto db = Make();
  db->Open(true, *settings_);
  ASSERT_EQ(db->GetLastResult(), 0);
  const int64_t reads_at_open = CountingVfs::reads();
  EXPECT_EQ(Records(*db).size(), records.size());
  // Every read of the loaded image came at open, none of them larger than
  // a chunk; the rows then came from memory.
  EXPECT_LE(CountingVfs::largest(), SQLiteVFS::kChunkSize);
  EXPECT_GT(CountingVfs::bytes(), 6 * 1000 * 1000);
  EXPECT_EQ(CountingVfs::reads(), reads_at_open);
  EXPECT_LT(reads_at_open, 40);
}

TEST_F(VavoDbTest, SingleFileLayoutKeepsEntriesInTheMainDatabase) {
  {
    SQLiteDb old(dir_.Path("f1.db"));
    ASSERT_TRUE(old.Open());
    ASSERT_TRUE(
        old.Exec("CREATE TABLE files(path TEXT NOT NULL PRIMARY KEY, data BLOB NOT NULL) WITHOUT ROWID"));
    ASSERT_TRUE(old.Exec("INSERT INTO files VALUES('a', x'41')"));
  }
  for (bool preload : {true, false}) {
    SCOPED_TRACE(preload);
    auto db = Make();
    db->Open(preload, *settings_);
    EXPECT_EQ(db->GetLastResult(), 0);
    EXPECT_EQ(&db->GetFilesDb(), &db->GetMainDb());
    EXPECT_TRUE(db->HasFilesTable());
    EXPECT_EQ(Records(*db), Strings{"A"});
  }
  auto db = Make();
  db->Open(false, *settings_);
  SaveRecords(*db, {{"b", "B"}});
  EXPECT_EQ(Records(*db), (Strings{"A", "B"}));
  EXPECT_FALSE(Exists(dir_.Path("f1.files.db")));
}

TEST_F(VavoDbTest, DeleteOnCloseWithoutDiskThreadsDeletesAtOnce) {
  auto db = Make();
  db->Open(false, *settings_);
  SaveRecords(*db, {{"a", "record a"}});
  // What a crash may leave beside the files.
  dir_.WriteFile("f1.db-journal", "x");
  dir_.WriteFile("f1.files.db-shm", "x");
  db->SetDeleteOnClose(true);
  db.reset();
  for (const char* name : {"f1.db", "f1.files.db"}) {
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
      EXPECT_FALSE(Exists(dir_.Path(std::string(name) + suffix))) << name << suffix;
    }
  }
}

TEST_F(VavoDbTest, DeleteOnCloseRunsOnTheDrivesDiskThread) {
  auto disk_io = std::make_shared<DiskIO>(settings_, SettingsView(g_main_settings));
  std::mutex mutex;
  std::condition_variable arrived;
  int arrivals = 0;
  const uint32_t queue = disk_io->RegisterCompletionQueue([&] {
    std::lock_guard<std::mutex> lock(mutex);
    ++arrivals;
    arrived.notify_all();
  });
  disk_io->SetCoreQueueId(queue);
  RunContext context{SettingsView(g_main_settings)};
  context.set_disk_io(disk_io);

  auto db = std::make_unique<VavoDb>(dir_.Path("f1.db"), nullptr, MakeRunContext(context));
  db->Open(false, *settings_);
  db->SetDeleteOnClose(true);
  db.reset();
  {
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(arrived.wait_for(lock, std::chrono::seconds(30), [&] { return arrivals == 2; }));
  }
  disk_io->ProcessCompletions(queue);
  EXPECT_FALSE(Exists(dir_.Path("f1.db")));
  EXPECT_FALSE(Exists(dir_.Path("f1.files.db")));
  EXPECT_TRUE(Exists(dir_.path()));
  disk_io.reset();
}

// An old deleted-files table: rows whose data holds "lpath" move to
// deleted_files2 under that path; the others go with the table.
class VavoDbUpgradeTest : public VavoDbTest {
 protected:
  void MakeOldDatabase(const std::string& name, bool single_file) {
    SQLiteDb old(dir_.Path(name));
    ASSERT_TRUE(old.Open());
    if (single_file) {
      ASSERT_TRUE(
          old.Exec("CREATE TABLE files(path TEXT NOT NULL PRIMARY KEY, data BLOB NOT NULL) WITHOUT ROWID"));
    }
    ASSERT_TRUE(old.Exec("CREATE TABLE deleted_files(hash BLOB, data BLOB)"));
    SQLiteStatement insert(old, "INSERT INTO deleted_files VALUES(?,?)");
    for (const auto& [hash, data] : std::map<std::string, std::string>{
             {"h1", "d5:lpath5:a/b/c4:sizei3ee"},
             {"h2", "d4:sizei3ee"},
             {"h3", "not bencoded"},
             {"h4", "d5:lpath4:zeta4:sizei1ee"},
         }) {
      insert.BindBlob(FromText(hash)).BindBlob(FromText(data)).Execute();
    }
    ASSERT_EQ(old.GetLastResult(), 0);
  }

  static std::map<std::string, std::string> DeletedFiles(VavoDb& db) {
    std::map<std::string, std::string> rows;
    for (VavoDbRowCursor row = db.IterateDeletedFiles(); !row.AtEnd(); row.Next()) {
      std::string path;
      ByteVector hash, data;
      row.Reader().ReadText(path).ReadBlob(hash).ReadBlob(data);
      rows[path] = std::string(hash.begin(), hash.end()) + ":" + std::string(data.begin(), data.end());
    }
    return rows;
  }
};

TEST_F(VavoDbUpgradeTest, OpenConvertsTheOldTable) {
  const std::map<std::string, std::string> expected = {
      {"a/b/c", "h1:d5:lpath5:a/b/c4:sizei3ee"},
      {"zeta", "h4:d5:lpath4:zeta4:sizei1ee"},
  };
  for (bool single_file : {false, true}) {
    for (bool preload : {false, true}) {
      SCOPED_TRACE(testing::Message() << "single file " << single_file << ", preload " << preload);
      const std::string name = "f" + std::to_string(single_file) + std::to_string(preload) + ".db";
      MakeOldDatabase(name, single_file);
      auto db = Make(name);
      db->Open(preload, *settings_);
      // As the owner does: without an entries database to preload, a
      // normal open makes it.
      if (!db->HasFilesTable()) {
        db->Close();
        db->Open(false, *settings_);
      }
      EXPECT_EQ(db->GetLastResult(), 0);
      EXPECT_EQ(DeletedFiles(*db), expected);
      EXPECT_FALSE(db->GetMainDb().TableExists("deleted_files"));
    }
  }
}

TEST_F(VavoDbUpgradeTest, RowsNamingOnePathKeepTheLastOne) {
  {
    SQLiteDb old(dir_.Path("dup.db"));
    ASSERT_TRUE(old.Open());
    ASSERT_TRUE(old.Exec("CREATE TABLE deleted_files(hash BLOB, data BLOB)"));
    SQLiteStatement insert(old, "INSERT INTO deleted_files VALUES(?,?)");
    for (const auto& [hash, data] : {std::pair{"h1", "d5:lpath1:ae"}, std::pair{"h2", "d5:lpath1:be"},
                                     std::pair{"h3", "d5:lpath1:a4:sizei9ee"}}) {
      insert.BindBlob(FromText(hash)).BindBlob(FromText(data)).Execute();
    }
    ASSERT_EQ(old.GetLastResult(), 0);
  }
  auto db = Make("dup.db");
  db->Open(false, *settings_);
  EXPECT_EQ(db->GetLastResult(), 0);
  EXPECT_EQ(DeletedFiles(*db), (std::map<std::string, std::string>{{"a", "h3:d5:lpath1:a4:sizei9ee"},
                                                                   {"b", "h2:d5:lpath1:be"}}));
  EXPECT_FALSE(db->GetMainDb().TableExists("deleted_files"));
}

}  // namespace

}  // namespace zuza
