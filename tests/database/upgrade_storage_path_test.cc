// The one-shot upgrade of old folder databases, run in child processes: its
// messages go to standard output, and the crash tests kill it at chosen
// changes to the files (counting_vfs.h) and check that a folder database
// opened afterwards reads every entry, from the old table or from the new
// entries database, and that running the upgrade again completes it.

#include "database/upgrade_storage_path.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "database/counting_vfs.h"
#include "database/sqlite_db.h"
#include "database/sqlite_statement.h"
#include "database/sqlite_transaction.h"
#include "database/vavo_db.h"
#include "settings/settings_registry.h"
#include "settings/transfer_settings.h"
#include "support/file_checks.h"
#include "support/temp_dir.h"
#include "support/text_bytes.h"

namespace zuza {

namespace {

using Strings = std::vector<std::string>;

constexpr char kUpgradedSchema[] =
    "CREATE TABLE files(path TEXT NOT NULL PRIMARY KEY, data BLOB NOT NULL) WITHOUT ROWID";

std::set<std::string> NamesIn(const std::string& directory) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory))
    names.insert(entry.path().filename().string());
  return names;
}

// Every file of the directory with its bytes.
std::map<std::string, std::string> Snapshot(const std::string& directory) {
  std::map<std::string, std::string> files;
  for (const std::string& name : NamesIn(directory)) files[name] = ContentsOf(directory + "/" + name);
  return files;
}

std::string RecordOf(int index) {
  return "record " + std::to_string(index) + " " + std::string(static_cast<size_t>(index % 97), 'x');
}

std::string PathOf(int index) {
  char path[32];
  snprintf(path, sizeof path, "dir/%07d", index);
  return path;
}

// The entry records of a folder with count entries, in path order.
Strings ExpectedRecords(int count) {
  Strings records;
  for (int i = 0; i < count; ++i) records.push_back(RecordOf(i));
  return records;
}

// The single-file layout of older versions: the entries table inside the
// folder database, beside its other tables.
void MakeOldDatabase(const std::string& path, int count) {
  SQLiteDb db(path);
  ASSERT_TRUE(db.Open());
  ASSERT_TRUE(db.Exec("PRAGMA journal_mode = WAL"));
  ASSERT_TRUE(db.Exec(kUpgradedSchema));
  ASSERT_TRUE(db.Exec("CREATE TABLE meta(hash BLOB NOT NULL PRIMARY KEY, data BLOB NOT NULL)"));
  ASSERT_TRUE(db.Exec("INSERT INTO meta VALUES(x'01', x'02')"));
  SQLiteTransaction transaction(&db);
  SQLiteStatement insert(db, "INSERT INTO files(path, data) VALUES(?,?)");
  for (int i = 0; i < count; ++i) insert.BindText(PathOf(i)).BindBlob(FromText(RecordOf(i))).Execute();
  ASSERT_EQ(transaction.Commit(), 0);
}

// A database whose files table holds other rows.
void MakeDatabaseWithFiles(const std::string& path, const std::string& row) {
  SQLiteDb db(path);
  ASSERT_TRUE(db.Open());
  ASSERT_TRUE(db.Exec(kUpgradedSchema));
  ASSERT_TRUE(db.Exec("INSERT INTO files VALUES('" + row + "', x'00')"));
}

// A write-ahead log that belongs to another database: copied while that
// database is open, so its frames were never folded in.
void MakeForeignWal(const TempDir& dir, const Strings& targets) {
  SQLiteDb db(dir.Path("foreign.db"));
  ASSERT_TRUE(db.Open());
  ASSERT_TRUE(db.Exec("PRAGMA journal_mode = WAL"));
  ASSERT_TRUE(db.Exec(kUpgradedSchema));
  ASSERT_TRUE(db.Exec("INSERT INTO files VALUES('foreign', x'00')"));
  const std::string wal = ContentsOf(dir.Path("foreign.db-wal"));
  ASSERT_FALSE(wal.empty());
  for (const std::string& target : targets) dir.WriteFile(target, wal);
  db.Close();
  std::filesystem::remove(dir.Path("foreign.db"));
}

// One text per query row, columns joined by "|".
Strings Query(const std::string& path, const std::string& sql) {
  SQLiteDb db(path);
  EXPECT_TRUE(db.Open()) << path;
  Strings rows;
  SQLiteStatement query(db, sql);
  while (query.Step()) {
    std::string row;
    for (int column = 0; column < sqlite3_column_count(query.GetHandle()); ++column) {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(query.GetHandle(), column));
      row += (column ? "|" : "") + std::string(text ? text : "NULL");
    }
    rows.push_back(row);
  }
  EXPECT_EQ(query.GetResult(), 0) << sql;
  return rows;
}

struct ChildRun {
  bool killed = false;
  bool ok = false;
  std::string output;
  int64_t changes = 0;  // counted up to the end, when not killed
};

// UpgradeStoragePath(path) in a child process, killed before its change
// number kill_at (0: never).
ChildRun RunUpgrade(const TempDir& scratch, const std::string& path, int64_t kill_at = 0) {
  const std::string output = scratch.Path("output");
  const std::string changes = scratch.Path("changes");
  fflush(stdout);
  const pid_t pid = fork();
  if (pid == 0) {
    const int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0) _exit(3);
    CountingVfs vfs;  // the child ends before it would be removed
    CountingVfs::KillBeforeChange(kill_at);
    const bool ok = UpgradeStoragePath(path);
    fflush(stdout);
    std::ofstream(changes) << CountingVfs::changes();
    _exit(ok ? 0 : 1);
  }
  ChildRun run;
  int status = 0;
  EXPECT_EQ(waitpid(pid, &status, 0), pid);
  run.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  EXPECT_TRUE(run.killed || (WIFEXITED(status) && WEXITSTATUS(status) <= 1)) << status;
  run.output = ContentsOf(output);
  if (!run.killed) run.changes = std::stoll(ContentsOf(changes));
  return run;
}

class UpgradeStoragePathTest : public ::testing::Test {
 protected:
  UpgradeStoragePathTest() { RegisterSettings(settings_.get()); }

  // The entry records a folder database opened now reads, in path order.
  Strings OpenedRecords(const std::string& path) {
    VavoDb db(path, nullptr, nullptr);
    db.Open(false, *settings_);
    EXPECT_EQ(db.GetLastResult(), 0);
    Strings records;
    for (VavoDbRowCursor row = db.IterateFiles(); !row.AtEnd(); row.Next()) {
      ByteVector data;
      row.Reader().ReadBlob(data);
      records.emplace_back(data.begin(), data.end());
    }
    return records;
  }

  // The upgrade's result: the entries database holds the old rows under the
  // upgrade's schema, and the folder database kept its other tables only.
  void ExpectUpgraded(const std::string& main, const std::string& files, int count) {
    EXPECT_EQ(Query(files, "SELECT sql FROM sqlite_master"), Strings{kUpgradedSchema});
    Strings rows = Query(files, "SELECT path, data FROM files ORDER BY path");
    ASSERT_EQ(rows.size(), static_cast<size_t>(count));
    for (int i = 0; i < count; i += std::max(1, count / 100))
      EXPECT_EQ(rows[static_cast<size_t>(i)], PathOf(i) + "|" + RecordOf(i));
    EXPECT_EQ(Query(main, "SELECT count(*) FROM sqlite_master WHERE name = 'files'"), Strings{"0"});
    EXPECT_EQ(Query(main, "SELECT hex(hash), hex(data) FROM meta"), Strings{"01|02"});
  }

  // The changes a whole upgrade of a copy of the database makes.
  int64_t CountChanges(const std::string& pristine) {
    TempDir dir;
    std::filesystem::copy_file(pristine, dir.Path("f1.db"));
    ChildRun run = RunUpgrade(scratch_, dir.path());
    EXPECT_TRUE(run.ok) << run.output;
    return run.changes;
  }

  // Kills the upgrade of a copy of the folder database (count entries)
  // before each change listed. After every kill a folder database opened
  // reads all entries, and a second run completes the upgrade.
  void ExpectKillsRecover(const std::string& pristine, int count, const std::vector<int64_t>& kill_points) {
    const Strings records = ExpectedRecords(count);
    for (int64_t kill_at : kill_points) {
      SCOPED_TRACE(testing::Message() << "killed before change " << kill_at);
      TempDir dir;
      std::filesystem::copy_file(pristine, dir.Path("f1.db"));
      ASSERT_TRUE(RunUpgrade(scratch_, dir.path(), kill_at).killed);
      EXPECT_EQ(OpenedRecords(dir.Path("f1.db")), records);
      ChildRun again = RunUpgrade(scratch_, dir.path());
      ASSERT_TRUE(again.ok) << again.output;
      EXPECT_TRUE(again.output.ends_with("Upgrade complete\n")) << again.output;
      ExpectUpgraded(dir.Path("f1.db"), dir.Path("f1.files.db"), count);
      EXPECT_EQ(OpenedRecords(dir.Path("f1.db")), records);
    }
  }

  TempDir dir_;
  TempDir scratch_;
  std::shared_ptr<TransferSettings> settings_ = std::make_shared<TransferSettings>(nullptr);
};

TEST_F(UpgradeStoragePathTest, StorageFolderConvertsOnlyOldFolderDatabases) {
  MakeOldDatabase(dir_.Path("f1.db"), 50);
  // Left over: an entries database of an earlier conversion, the temporary
  // database of a killed one, and logs of other databases under both names.
  MakeDatabaseWithFiles(dir_.Path("f1.files.db"), "stale");
  MakeDatabaseWithFiles(dir_.Path("f1.upgrade.db"), "partial");
  MakeForeignWal(dir_, {"f1.files.db-wal", "f1.upgrade.db-wal"});
  // Neither is a folder database: their files tables stay.
  MakeDatabaseWithFiles(dir_.Path("storage.db"), "storage");
  MakeDatabaseWithFiles(dir_.Path("f2.files.db"), "f2 entry");
  SQLiteDb current(dir_.Path("f2.sf.db"));
  ASSERT_TRUE(current.Open());
  ASSERT_TRUE(current.Exec("CREATE TABLE meta(hash BLOB NOT NULL PRIMARY KEY, data BLOB NOT NULL)"));
  current.Close();
  std::map<std::string, std::string> before = Snapshot(dir_.path());

  ChildRun run = RunUpgrade(scratch_, dir_.path());
  EXPECT_TRUE(run.ok);
  EXPECT_EQ(run.output, "Will upgrade databases in storage path \"" + dir_.path() +
                            "\"\nUpgrading database f1.db\n"
                            "Dropping old `files` table and vacuuming database \"f1.db\"\n"
                            "Successfully upgraded \"f1.db\"\nUpgrade complete\n");
  ExpectUpgraded(dir_.Path("f1.db"), dir_.Path("f1.files.db"), 50);
  EXPECT_EQ(NamesIn(dir_.path()),
            (std::set<std::string>{"f1.db", "f1.files.db", "f2.files.db", "f2.sf.db", "storage.db"}));
  std::map<std::string, std::string> after = Snapshot(dir_.path());
  for (const char* untouched : {"storage.db", "f2.files.db", "f2.sf.db"})
    EXPECT_EQ(after[untouched], before[untouched]) << untouched;
  EXPECT_EQ(OpenedRecords(dir_.Path("f1.db")), ExpectedRecords(50));

  // The second run finds nothing to do and writes nothing.
  after = Snapshot(dir_.path());
  run = RunUpgrade(scratch_, dir_.path());
  EXPECT_TRUE(run.ok);
  EXPECT_EQ(run.output, "Will upgrade databases in storage path \"" + dir_.path() + "\"\nUpgrade complete\n");
  EXPECT_EQ(Snapshot(dir_.path()), after);
}

TEST_F(UpgradeStoragePathTest, SingleDatabaseFile) {
  MakeOldDatabase(dir_.Path("f1.db"), 3);
  ChildRun run = RunUpgrade(scratch_, dir_.Path("f1.db"));
  EXPECT_TRUE(run.ok);
  EXPECT_EQ(run.output, "Will upgrade database \"" + dir_.Path("f1.db") +
                            "\"\nUpgrading database f1.db\n"
                            "Dropping old `files` table and vacuuming database \"f1.db\"\n"
                            "Successfully upgraded \"f1.db\"\nUpgrade complete\n");
  ExpectUpgraded(dir_.Path("f1.db"), dir_.Path("f1.files.db"), 3);
}

TEST_F(UpgradeStoragePathTest, NeitherFileNorDirectory) {
  dir_.Symlink("link", dir_.Path("f1.db"));
  MakeOldDatabase(dir_.Path("f1.db"), 1);
  ASSERT_EQ(mkfifo(dir_.Path("fifo").c_str(), 0600), 0);
  for (const std::string& path :
       {dir_.Path("missing"), dir_.Path("missing/f1.db"), dir_.Path("fifo"), dir_.Path("link")}) {
    ChildRun run = RunUpgrade(scratch_, path);
    EXPECT_FALSE(run.ok) << path;
    EXPECT_EQ(run.output, "Path \"" + path + "\" does not exist\n");
  }
  EXPECT_EQ(Query(dir_.Path("f1.db"), "SELECT count(*) FROM files"), Strings{"1"});
}

TEST_F(UpgradeStoragePathTest, FirstFailureEndsTheCommand) {
  dir_.WriteFile("broken.db", std::string(4096, 'x'));
  ChildRun run = RunUpgrade(scratch_, dir_.path());
  EXPECT_FALSE(run.ok);
  EXPECT_EQ(run.output, "Will upgrade databases in storage path \"" + dir_.path() +
                            "\"\nSQL `SELECT COUNT(*)` failed for db broken.db, error = 26\n");

  // A temporary name that cannot be cleared keeps the old table.
  TempDir other;
  MakeOldDatabase(other.Path("f1.db"), 2);
  other.MakeDirs("f1.upgrade.db");
  run = RunUpgrade(scratch_, other.Path("f1.db"));
  EXPECT_FALSE(run.ok);
  EXPECT_NE(
      run.output.find("Unable to delete upgrade db (temp) " + other.Path("f1.upgrade.db") + ", error = "),
      std::string::npos)
      << run.output;
  EXPECT_EQ(run.output.find("Upgrade complete"), std::string::npos);
  EXPECT_EQ(OpenedRecords(other.Path("f1.db")), ExpectedRecords(2));
}

TEST_F(UpgradeStoragePathTest, KilledAtEveryChangeRecovers) {
  const std::string pristine = dir_.Path("pristine.db");
  MakeOldDatabase(pristine, 40);
  const int64_t total = CountChanges(pristine);
  ASSERT_GT(total, 10);
  std::vector<int64_t> kill_points;
  for (int64_t change = 1; change <= total; ++change) kill_points.push_back(change);
  ExpectKillsRecover(pristine, 40, kill_points);
}

TEST_F(UpgradeStoragePathTest, KilledAtRandomOverManyRecordsRecovers) {
  constexpr int kCount = 100000;
  const std::string pristine = dir_.Path("pristine.db");
  MakeOldDatabase(pristine, kCount);
  const int64_t total = CountChanges(pristine);
  std::mt19937_64 random(20261218);
  std::uniform_int_distribution<int64_t> change(1, total);
  std::vector<int64_t> kill_points;
  for (int i = 0; i < 8; ++i) kill_points.push_back(change(random));
  ExpectKillsRecover(pristine, kCount, kill_points);
}

}  // namespace

}  // namespace zuza
