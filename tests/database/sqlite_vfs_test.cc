#include "database/sqlite_vfs.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "database/counting_vfs.h"
#include "database/sqlite_db.h"
#include "database/sqlite_statement.h"
#include "support/temp_dir.h"

namespace zuza {

namespace {

constexpr int64_t kChunk = SQLiteVFS::kChunkSize;

// A file opened through quorvik-vfs directly, as SQLite would open it.
class VfsFile {
 public:
  explicit VfsFile(const std::string& path, int flags = SQLITE_OPEN_READONLY | SQLITE_OPEN_MAIN_DB)
      : vfs_(sqlite3_vfs_find(SQLiteVFS::kName)), record_(static_cast<size_t>(vfs_->szOsFile)) {
    open_result_ = vfs_->xOpen(vfs_, path.c_str(), file(), flags, nullptr);
  }
  ~VfsFile() {
    if (file()->pMethods) file()->pMethods->xClose(file());
  }

  int open_result() const { return open_result_; }
  sqlite3_file* file() { return reinterpret_cast<sqlite3_file*>(record_.data()); }
  const sqlite3_io_methods& methods() { return *file()->pMethods; }
  int Read(std::string& buffer, int64_t offset) {
    return methods().xRead(file(), buffer.data(), static_cast<int>(buffer.size()), offset);
  }
  int64_t Size() {
    sqlite3_int64 size = -1;
    EXPECT_EQ(methods().xFileSize(file(), &size), SQLITE_OK);
    return size;
  }

 private:
  sqlite3_vfs* vfs_;
  std::vector<uint64_t> record_;  // aligned for the record
  int open_result_;
};

// Registered once per process by its first user; a test may be first.
class SQLiteVfsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(SQLiteVFS::Init(), 256); }
};

std::string Pattern(int64_t size) {
  std::string bytes(static_cast<size_t>(size), '\0');
  for (int64_t i = 0; i < size; ++i) bytes[static_cast<size_t>(i)] = static_cast<char>('a' + i % 23);
  return bytes;
}

TEST_F(SQLiteVfsTest, OpenReadsTheWholeFileInChunksOfAtMostTwoMebibytes) {
  TempDir dir;
  CountingVfs counting;
  const struct {
    int64_t size;
    int64_t reads;
    // (The default file system reports a file of one byte as empty.)
  } cases[] = {{0, 0}, {2, 1}, {kChunk, 1}, {2 * kChunk, 2}, {2 * kChunk + 1, 3}, {5 * kChunk - 7, 5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    const std::string contents = Pattern(c.size);
    const std::string path = dir.WriteFile("f" + std::to_string(c.size), contents);
    CountingVfs::Reset();
    VfsFile file(path);
    ASSERT_EQ(file.open_result(), SQLITE_OK);
    EXPECT_EQ(CountingVfs::reads(), c.reads);
    EXPECT_EQ(CountingVfs::bytes(), c.size);
    EXPECT_LE(CountingVfs::largest(), kChunk);
    EXPECT_EQ(file.Size(), c.size);
    // Served from memory from now on.
    std::string all(static_cast<size_t>(c.size), 'x');
    if (c.size > 0) {
      EXPECT_EQ(file.Read(all, 0), SQLITE_OK);
      EXPECT_EQ(all, contents);
    }
    EXPECT_EQ(CountingVfs::reads(), c.reads);
  }
}

TEST_F(SQLiteVfsTest, ReadsPastTheImageAreShortAndZeroFilled) {
  TempDir dir;
  VfsFile file(dir.WriteFile("f", "abcdef"));
  ASSERT_EQ(file.open_result(), SQLITE_OK);
  const struct {
    int64_t offset;
    int amount;
    int result;
    std::string bytes;
  } cases[] = {
      {2, 4, SQLITE_OK, "cdef"},
      {2, 5, SQLITE_IOERR_SHORT_READ, std::string("cdef\0", 5)},
      {6, 3, SQLITE_IOERR_SHORT_READ, std::string(3, '\0')},
      {100, 2, SQLITE_IOERR_SHORT_READ, std::string(2, '\0')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offset);
    std::string buffer(static_cast<size_t>(c.amount), 'x');
    EXPECT_EQ(file.Read(buffer, c.offset), c.result);
    EXPECT_EQ(buffer, c.bytes);
  }

  VfsFile empty(dir.WriteFile("empty", ""));
  ASSERT_EQ(empty.open_result(), SQLITE_OK);
  EXPECT_EQ(empty.Size(), 0);
  std::string buffer(4, 'x');
  EXPECT_EQ(empty.Read(buffer, 0), SQLITE_IOERR_SHORT_READ);
  EXPECT_EQ(buffer, std::string(4, '\0'));
}

TEST_F(SQLiteVfsTest, MemoryModeRefusesChangesAndGrantsLocksUntilLeft) {
  TempDir dir;
  const std::string path = dir.WriteFile("f", "abcdef");
  VfsFile file(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_MAIN_DB);
  ASSERT_EQ(file.open_result(), SQLITE_OK);
  const sqlite3_io_methods& m = file.methods();
  EXPECT_EQ(m.xWrite(file.file(), "XY", 2, 0), SQLITE_FULL);
  EXPECT_EQ(m.xTruncate(file.file(), 1), SQLITE_FULL);
  EXPECT_EQ(m.xSync(file.file(), SQLITE_SYNC_NORMAL), SQLITE_OK);
  EXPECT_EQ(m.xLock(file.file(), SQLITE_LOCK_EXCLUSIVE), SQLITE_OK);
  int reserved = -1;
  EXPECT_EQ(m.xCheckReservedLock(file.file(), &reserved), SQLITE_OK);
  EXPECT_EQ(reserved, 0);
  EXPECT_EQ(m.xUnlock(file.file(), SQLITE_LOCK_NONE), SQLITE_OK);
  void* fetched = nullptr;
  EXPECT_EQ(m.xFetch(file.file(), 2, 3, &fetched), SQLITE_OK);
  ASSERT_NE(fetched, nullptr);
  EXPECT_EQ(std::string(static_cast<const char*>(fetched), 3), "cde");
  EXPECT_EQ(m.xUnfetch(file.file(), 2, fetched), SQLITE_OK);
  EXPECT_GT(m.xSectorSize(file.file()), 0);

  // The image is a snapshot; leaving memory mode reaches the file as it is now.
  dir.WriteFile("f", "0123456789");
  std::string buffer(3, 'x');
  EXPECT_EQ(file.Read(buffer, 0), SQLITE_OK);
  EXPECT_EQ(buffer, "abc");
  EXPECT_EQ(m.xFileControl(file.file(), SQLiteVFS::kLeaveMemoryMode, nullptr), SQLITE_OK);
  EXPECT_EQ(file.Size(), 10);
  EXPECT_EQ(file.Read(buffer, 7), SQLITE_OK);
  EXPECT_EQ(buffer, "789");
  EXPECT_EQ(m.xWrite(file.file(), "XY", 2, 0), SQLITE_OK);
  EXPECT_EQ(file.Read(buffer, 0), SQLITE_OK);
  EXPECT_EQ(buffer, "XY2");
  // Again is harmless.
  EXPECT_EQ(m.xFileControl(file.file(), SQLiteVFS::kLeaveMemoryMode, nullptr), SQLITE_OK);
}

TEST_F(SQLiteVfsTest, OpenFailureOfTheDefaultFileSystemIsReturned) {
  TempDir dir;
  VfsFile missing(dir.Path("missing"));
  EXPECT_EQ(missing.open_result(), SQLITE_CANTOPEN);
  EXPECT_EQ(missing.file()->pMethods, nullptr);
}

class SQLiteVfsDbTest : public SQLiteVfsTest {
 protected:
  void SetUp() override {
    SQLiteDb writer(path_);
    ASSERT_TRUE(writer.Open());
    ASSERT_TRUE(writer.Exec("PRAGMA journal_mode = WAL"));
    ASSERT_TRUE(writer.Exec("CREATE TABLE t(k INTEGER PRIMARY KEY, v BLOB)"));
    ASSERT_TRUE(
        writer.Exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
                    "INSERT INTO t SELECT i, randomblob(1000) FROM n"));
  }

  int64_t Count(SQLiteDb& db) {
    int64_t count = -1;
    SQLiteStatement query(db, "SELECT count(*) FROM t");
    if (query.Step()) SQLiteColumnReader(query.GetHandle()).ReadInt64(count);
    return count;
  }

  TempDir dir_;
  const std::string path_ = dir_.Path("f1.db");
};

TEST_F(SQLiteVfsDbTest, ReadOnlyConnectionReadsAWalDatabaseFromItsImage) {
  CountingVfs counting;
  SQLiteDb db(path_);
  ASSERT_TRUE(db.OpenWithVfs(SQLITE_OPEN_READONLY, SQLiteVFS::kName));
  EXPECT_EQ(Count(db), 3000);
  EXPECT_EQ(db.GetLastResult(), 0);
  EXPECT_GT(CountingVfs::reads(), 0);
  EXPECT_LE(CountingVfs::largest(), kChunk);
  // The whole file came in a few big reads, not page by page.
  EXPECT_LT(CountingVfs::reads(), 10);
}

TEST_F(SQLiteVfsDbTest, ReadsWhileAnotherConnectionHoldsTheFileLocked) {
  SQLiteDb holder(path_);
  ASSERT_TRUE(holder.Open());
  ASSERT_TRUE(holder.Exec("BEGIN EXCLUSIVE"));
  SQLiteDb db(path_);
  ASSERT_TRUE(db.OpenWithVfs(SQLITE_OPEN_READONLY, SQLiteVFS::kName));
  EXPECT_EQ(Count(db), 3000);
  EXPECT_TRUE(holder.Exec("COMMIT"));
}

TEST_F(SQLiteVfsDbTest, WritesAreRefused) {
  CountingVfs counting;
  const struct {
    int flags;
    int32_t result;
  } cases[] = {
      // The image cannot take the write.
      {SQLITE_OPEN_READWRITE, SQLITE_FULL},
      // SQLite refuses before the file system is asked.
      {SQLITE_OPEN_READONLY, SQLITE_READONLY},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flags);
    SQLiteDb db(path_);
    ASSERT_TRUE(db.OpenWithVfs(c.flags, SQLiteVFS::kName));
    ASSERT_TRUE(db.Exec("PRAGMA temp_store=MEMORY"));
    EXPECT_EQ(Count(db), 3000);
    EXPECT_FALSE(db.Exec("INSERT INTO t VALUES(5000, x'00')"));
    EXPECT_EQ(db.GetLastResult() & 0xFF, c.result);
  }
  SQLiteDb check(path_);
  ASSERT_TRUE(check.Open());
  EXPECT_EQ(Count(check), 3000);
}

}  // namespace

}  // namespace zuza
