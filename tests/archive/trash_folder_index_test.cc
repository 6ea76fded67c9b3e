// The folder archive's index: records by path and by hash, claims, the rows
// in the folder database (read back, written, kept when a commit fails), and
// the expiry pass over the archive.

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <memory>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "archive/trash_folder_fixture.h"
#include "archive/vavo_trash_folder.h"
#include "base/bytevector.h"
#include "codec/benc_dict.h"
#include "database/sqlite_db.h"
#include "database/sqlite_statement.h"
#include "database/vavo_db.h"
#include "files/file_ops.h"
#include "support/capture_log.h"
#include "support/file_checks.h"
#include "support/scoped_log_mask.h"
#include "support/sqlite3_tool.h"

namespace zuza {

namespace {

using Paths = std::set<std::string>;
using Removed = VavoTrashFolder::RemovedCopies;

ByteVector HashOf(uint8_t fill) {
  return ByteVector(20, fill);
}

ByteVector Bytes(const std::string& text) {
  return ByteVector(text.data(), text.size());
}

// A hash of HashOf(fill) as sqlite3's hex() prints it.
std::string HexOf(uint8_t fill) {
  return HashOf(fill).ToString();
}

class TrashFolderIndexTest : public TrashFolderTest {
 protected:
  TrashFolderIndexTest() {
    archive_.Initialize(Prefs(), settings_);
    db_->Open(false, *settings_);
  }

  // A copy in the archive at relative, modified seconds_ago before now.
  std::string PutCopy(const std::string& relative, int64_t seconds_ago,
                      const std::string& contents = "copy") {
    const size_t slash = relative.rfind('/');
    if (slash != std::string::npos) dir_.MakeDirs("root/.vavo/Archive/" + relative.substr(0, slash));
    const std::string path = dir_.WriteFile("root/.vavo/Archive/" + relative, contents);
    EXPECT_TRUE(SetFileTimes(path.c_str(), kNow - seconds_ago));
    return path;
  }

  // The rows of deleted_files2 as sqlite3 prints them: path, hash in hex,
  // the data's bytes. The database is closed for it and opened again.
  std::string Rows() {
    db_->Close();
    std::string rows =
        Sqlite3Output(dir_.Path("f.db"), "SELECT path, hex(hash), data FROM deleted_files2 ORDER BY path");
    db_->Open(false, *settings_);
    return rows;
  }

  // Blobs as literals: an empty one is a blob of no bytes, never NULL.
  void InsertRow(const std::string& path, const ByteVector& hash, const std::string& data) {
    ASSERT_TRUE(db_->GetMainDb().Exec("INSERT INTO deleted_files2(path, hash, data) VALUES('" + path +
                                      "', x'" + hash.ToString() + "', x'" + Bytes(data).ToString() + "')"));
  }

  VavoTrashFolder archive_{Root(), true};
  std::unique_ptr<VavoDb> db_ = std::make_unique<VavoDb>(dir_.Path("f.db"), nullptr, nullptr);
};

TEST_F(TrashFolderIndexTest, CopiesOfOneHashAreClaimedInTheOrderTheyWereAdded) {
  ASSERT_NE(archive_.InsertDeletedFile("b/first", HashOf(1), 10, 0, 100), nullptr);
  ASSERT_NE(archive_.InsertDeletedFile("a/second", HashOf(1), 20, 0, 200), nullptr);

  const VavoTrashFolder::TrashedFile found = archive_.FindDeletedFile(HashOf(1));
  EXPECT_EQ(found.path, Archive() + "/b/first");
  const VavoTrashFolder::TrashedFile first = archive_.ClaimDeletedFile(HashOf(1));
  EXPECT_EQ(first.path, Archive() + "/b/first");
  EXPECT_EQ(first.mtime, 10);
  EXPECT_EQ(first.size, 100);
  const VavoTrashFolder::TrashedFile second = archive_.ClaimDeletedFile(HashOf(1));
  EXPECT_EQ(second.path, Archive() + "/a/second");
  EXPECT_EQ(second.size, 200);

  for (const VavoTrashFolder::TrashedFile& none :
       {archive_.ClaimDeletedFile(HashOf(1)), archive_.FindDeletedFile(HashOf(1)),
        archive_.FindDeletedFile(HashOf(2))}) {
    EXPECT_EQ(none.path, "");
    EXPECT_EQ(none.mtime, -1);
    EXPECT_EQ(none.size, -1);
    EXPECT_EQ(none.record, nullptr);
  }
  EXPECT_FALSE(archive_.HasDeletedFile(HashOf(1)));

  archive_.ReleaseDeletedFile(first);
  EXPECT_TRUE(archive_.HasDeletedFile(HashOf(1)));
  EXPECT_EQ(archive_.FindDeletedFile(HashOf(1)).path, Archive() + "/b/first");

  // A copy a download took goes from the index, its row at the next save.
  archive_.ForgetDeletedFile(HashOf(1), second);
  EXPECT_EQ(archive_.ClaimDeletedFile(HashOf(1)).path, Archive() + "/b/first");
  EXPECT_FALSE(archive_.HasDeletedFile(HashOf(1)));
  const VavoTrashFolder::UnsavedChanges changes = archive_.TakeUnsaved();
  EXPECT_EQ(changes.removals, std::vector<std::string>{"a/second"});
  ASSERT_EQ(changes.rows.size(), 1u);
  EXPECT_EQ(changes.rows[0].path, "b/first");
}

TEST_F(TrashFolderIndexTest, ARecordIsRefusedWithoutItsFactsOrWhereItsPathIsTakenOrLeavesTheArchive) {
  ScopedLogMask mask(2);
  CaptureLog log;
  ASSERT_NE(archive_.InsertDeletedFile("dir/a.txt", HashOf(1), 10, 0, 5), nullptr);
  struct Case {
    const char* path;
    ByteVector hash;
    int64_t mtime;
    int64_t size;
  };
  const Case cases[] = {
      {"dir/a.txt", HashOf(2), 10, 5},  // in use
      {"b.txt", ByteVector(), 10, 5},
      {"b.txt", HashOf(2), -1, 5},
      {"b.txt", HashOf(2), 10, -1},
      {"../b.txt", HashOf(2), 10, 5},
      {"dir/../../b.txt", HashOf(2), 10, 5},
      {"a//b", HashOf(2), 10, 5},
      {"", HashOf(2), 10, 5},
      {"/abs", HashOf(2), 10, 5},
  };
  for (const Case& c : cases)
    EXPECT_EQ(archive_.InsertDeletedFile(c.path, c.hash, c.mtime, 0, c.size), nullptr) << c.path;
  EXPECT_TRUE(log.Contains("Trash: Won't add new entry with path \"dir/a.txt\" - path is in use"));
  EXPECT_FALSE(archive_.HasDeletedFile(HashOf(2)));
  EXPECT_EQ(archive_.TakeUnsaved().rows.size(), 1u);
}

TEST_F(TrashFolderIndexTest, ASavedRecordIsTheRowOfItsPathHashAndDictionary) {
  // Archived at 86400: docs/a.txt is taken, so the copy is docs/a.1.txt.
  const std::string content(512, 'x');
  PutCopy("docs/a.txt", 0);
  WriteRootFile("docs/a.txt", content);
  std::string archived;
  ASSERT_TRUE(archive_.MoveToTrash("docs/a.txt", HashOf(0xab), 512, &archived, true));
  ASSERT_EQ(archived, Archive() + "/docs/a.1.txt");

  EXPECT_TRUE(archive_.SaveToDb(*db_));
  EXPECT_EQ(Rows(), "docs/a.1.txt|" + HexOf(0xab) + "|d5:lpath12:docs/a.1.txt5:mtimei86400e4:sizei512ee\n");
  // Saved records are not written again.
  EXPECT_TRUE(archive_.TakeUnsaved().IsEmpty());
}

TEST_F(TrashFolderIndexTest, LoadingReadsTheGoodRowsAndDeletesTheOthersInOneTransaction) {
  ScopedLogMask mask(2);
  CaptureLog log;
  InsertRow("good", HashOf(1), "d5:mtimei7e4:sizei9ee");
  InsertRow("no_size", HashOf(2), "d5:mtimei7ee");
  InsertRow("no_mtime", HashOf(3), "d4:sizei9ee");
  InsertRow("a_list", HashOf(4), "l5:mtimei7ee");
  InsertRow("not_bencoded", HashOf(5), "mtime=7");
  InsertRow("../escapes", HashOf(6), "d5:mtimei7e4:sizei9ee");
  InsertRow("no_hash", ByteVector(), "d5:mtimei7e4:sizei9ee");
  // An empty dictionary text is no row of a copy, but is left alone.
  InsertRow("empty", HashOf(7), "");

  int commits = 0;
  sqlite3_commit_hook(
      db_->GetMainDb().GetHandle(),
      [](void* count) {
        ++*static_cast<int*>(count);
        return 0;
      },
      &commits);
  archive_.LoadFromDb(*db_);
  sqlite3_commit_hook(db_->GetMainDb().GetHandle(), nullptr, nullptr);
  EXPECT_EQ(commits, 1);

  const VavoTrashFolder::TrashedFile good = archive_.FindDeletedFile(HashOf(1));
  EXPECT_EQ(good.path, Archive() + "/good");
  EXPECT_EQ(good.mtime, 7);
  EXPECT_EQ(good.size, 9);
  for (uint8_t fill = 2; fill <= 7; ++fill) EXPECT_FALSE(archive_.HasDeletedFile(HashOf(fill))) << int{fill};
  // Loaded records are saved already.
  EXPECT_TRUE(archive_.TakeUnsaved().IsEmpty());
  EXPECT_EQ(Rows(), "empty|" + HexOf(7) + "|\ngood|" + HexOf(1) + "|d5:mtimei7e4:sizei9ee\n");
}

TEST_F(TrashFolderIndexTest, AFailedCommitKeepsTheRecordsToWriteAndTheRowsToRemove) {
  ASSERT_NE(archive_.InsertDeletedFile("kept", HashOf(1), 10, 0, 1), nullptr);
  ASSERT_NE(archive_.InsertDeletedFile("forgotten", HashOf(2), 10, 0, 2), nullptr);
  ASSERT_TRUE(archive_.SaveToDb(*db_));
  archive_.ForgetDeletedFile(HashOf(2), archive_.ClaimDeletedFile(HashOf(2)));
  ASSERT_NE(archive_.InsertDeletedFile("added", HashOf(3), 10, 0, 3), nullptr);
  {
    // A full disk at the commit: the folder database writes its changes to
    // its log file only when the transaction commits, and every write past
    // one byte now fails.
    ScopedLogMask mask(kLogSqlite);
    CaptureLog log;
    ScopedFileSizeLimit full(1);
    EXPECT_FALSE(archive_.SaveToDb(*db_));
    EXPECT_TRUE(log.Contains("failed for 'COMMIT'"));
  }
  // Nothing of the failed save reached the database.
  EXPECT_EQ(Rows(), "forgotten|" + HexOf(2) + "|d5:lpath9:forgotten5:mtimei10e4:sizei2ee\nkept|" + HexOf(1) +
                        "|d5:lpath4:kept5:mtimei10e4:sizei1ee\n");
  // The connection is usable again once opened anew (Rows did); the next
  // save writes what the failed one took.
  EXPECT_TRUE(archive_.SaveToDb(*db_));
  EXPECT_EQ(Rows(), "added|" + HexOf(3) + "|d5:lpath5:added5:mtimei10e4:sizei3ee\nkept|" + HexOf(1) +
                        "|d5:lpath4:kept5:mtimei10e4:sizei1ee\n");
  EXPECT_TRUE(archive_.TakeUnsaved().IsEmpty());
}

TEST_F(TrashFolderIndexTest, WhatASaveCouldNotWriteIsGivenBackByPathWhereTheRecordStillIs) {
  ASSERT_NE(archive_.InsertDeletedFile("stays", HashOf(1), 10, 0, 1), nullptr);
  ASSERT_NE(archive_.InsertDeletedFile("expires", HashOf(2), kNow - 40 * 86400, 0, 2), nullptr);
  PutCopy("expires", 40 * 86400);
  archive_.ForgetDeletedFile(HashOf(3), [&] {
    archive_.InsertDeletedFile("taken_out", HashOf(3), 10, 0, 3);
    return archive_.ClaimDeletedFile(HashOf(3));
  }());
  VavoTrashFolder::UnsavedChanges taken = archive_.TakeUnsaved();
  ASSERT_EQ(taken.rows.size(), 2u);
  ASSERT_EQ(taken.removals, std::vector<std::string>{"taken_out"});

  // While the save runs, the scan frees the record of an expired copy, and a
  // download forgets another copy.
  Removed removed;
  ASSERT_TRUE(archive_.ScanTrash(30, &removed));
  ASSERT_EQ(removed.size(), 1u);
  archive_.InsertDeletedFile("later", HashOf(4), 10, 0, 4);
  archive_.ForgetDeletedFile(HashOf(4), archive_.ClaimDeletedFile(HashOf(4)));

  archive_.GiveBackUnsaved(taken);
  const VavoTrashFolder::UnsavedChanges again = archive_.TakeUnsaved();
  ASSERT_EQ(again.rows.size(), 1u);
  EXPECT_EQ(again.rows[0].path, "stays");
  EXPECT_EQ(again.removals, (std::vector<std::string>{"taken_out", "later"}));
}

TEST_F(TrashFolderIndexTest, TheScanDeletesCopiesOlderThanTheMaximumAgeUnlessClaimed) {
  ScopedLogMask mask(2);
  CaptureLog log;
  PutCopy("exactly_a_day", 86400, "12345");
  PutCopy("a_second_more", 86401);
  PutCopy("old/sub/deep", 90000);
  PutCopy("old/recorded", 90000);
  PutCopy("claimed/copy", 90000);
  PutCopy("young/copy", 10, "123");
  archive_.InsertDeletedFile("old/recorded", HashOf(1), kNow - 90000, 0, 4);
  archive_.InsertDeletedFile("claimed/copy", HashOf(2), kNow - 90000, 0, 4);
  archive_.InsertDeletedFile("exactly_a_day", HashOf(3), kNow - 86400, 0, 5);
  const VavoTrashFolder::TrashedFile claim = archive_.ClaimDeletedFile(HashOf(2));

  Removed removed;
  EXPECT_TRUE(archive_.ScanTrash(1, &removed));
  EXPECT_EQ(TreeBelow(Archive()),
            (Paths{"claimed/", "claimed/copy", "exactly_a_day", "young/", "young/copy"}));
  EXPECT_EQ(removed, (Removed{{"old/recorded", HashOf(1)}}));
  EXPECT_FALSE(archive_.HasDeletedFile(HashOf(1)));
  EXPECT_TRUE(archive_.HasDeletedFile(HashOf(3)));
  uint32_t count = 0;
  uint64_t size = 0;
  archive_.GetStats(&count, &size);
  // The claimed copy stays but is not counted.
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(size, 8u);
  EXPECT_TRUE(log.Contains("Trash: scan for folder \"" + Archive() + "\" started, max file age = 1 days"));
  EXPECT_TRUE(log.Contains("Trash:Removing file " + Archive() + "/a_second_more from sync trash"));
  EXPECT_TRUE(log.Contains("Trash: removing folder " + Archive() + "/old/sub from sync trash"));
  EXPECT_TRUE(log.Contains("Trash: scan for folder \"" + Archive() + "\" finished"));

  // Released, the claimed copy goes at the next scan; the emptied folders go,
  // the archive itself stays.
  archive_.ReleaseDeletedFile(claim);
  PutCopy("exactly_a_day", 86401);
  PutCopy("young/copy", 86401);
  EXPECT_TRUE(archive_.ScanTrash(1, &removed));
  EXPECT_EQ(TreeBelow(Archive()), Paths{});
  EXPECT_TRUE(DirectoryExists(Archive().c_str()));
  archive_.GetStats(&count, &size);
  EXPECT_EQ(count, 0u);
}

TEST_F(TrashFolderIndexTest, AMaximumAgeOfZeroKeepsEverything) {
  PutCopy("ancient", 100 * 86400);
  archive_.InsertDeletedFile("ancient", HashOf(1), 0, 0, 4);
  Removed removed;
  EXPECT_TRUE(archive_.ScanTrash(0, &removed));
  EXPECT_TRUE(removed.empty());
  EXPECT_EQ(TreeBelow(Archive()), Paths{"ancient"});
  EXPECT_TRUE(archive_.HasDeletedFile(HashOf(1)));
  uint32_t count = 1;
  uint64_t size = 1;
  archive_.GetStats(&count, &size);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(size, 0u);
}

TEST_F(TrashFolderIndexTest, TheScanNeverFollowsALinkOutOfTheArchive) {
  const std::string old_outside = Outside();
  ASSERT_TRUE(SetFileTimes((old_outside + "/a.txt").c_str(), 0));
  ASSERT_TRUE(SetFileTimes((old_outside + "/sub/b.txt").c_str(), 0));
  dir_.Symlink("root/.vavo/Archive/to_folder", Outside());
  dir_.Symlink("root/.vavo/Archive/to_file", Outside() + "/a.txt");
  for (const char* link : {"to_folder", "to_file"})
    ASSERT_TRUE(SetLinkTimes((Archive() + "/" + link).c_str(), kNow - 90000));
  Removed removed;
  EXPECT_TRUE(archive_.ScanTrash(1, &removed));
  // The old links go as links; what they lead to stays.
  EXPECT_EQ(TreeBelow(Archive()), Paths{});
  ExpectOutsideUntouched();

  // An archive directory replaced by a link to a folder outside is not
  // walked at all.
  ASSERT_EQ(rmdir(Archive().c_str()), 0);
  dir_.Symlink("root/.vavo/Archive", Outside());
  EXPECT_TRUE(archive_.ScanTrash(1, &removed));
  ExpectOutsideUntouched();
}

TEST_F(TrashFolderIndexTest, AScanIsSkippedWithoutAnArchiveAndEndsEarlyOnAStop) {
  ScopedLogMask mask(2);
  CaptureLog log;
  PutCopy("a", 10);
  Removed removed;
  ASSERT_TRUE(archive_.ScanTrash(1, &removed));

  VavoTrashFolder disabled(Root(), false);
  disabled.Initialize(Prefs(), settings_);
  EXPECT_FALSE(disabled.ScanTrash(1, &removed));
  EXPECT_TRUE(log.Contains("Trash: scan for folder \"" + Archive() + "\" skipped, trash is disabled"));
  VavoTrashFolder missing(dir_.Path("nowhere"), true);
  missing.Initialize(dir_.Path("nowhere/.vavo"), settings_);
  EXPECT_FALSE(missing.ScanTrash(1, &removed));
  EXPECT_TRUE(log.Contains("skipped, trash is missing"));

  // A stop keeps the figures of the last completed scan.
  PutCopy("b", 10);
  PutCopy("c", 90000);
  archive_.RequestStop();
  EXPECT_FALSE(archive_.ScanTrash(1, &removed));
  EXPECT_TRUE(log.Contains("Trash: scan for folder \"" + Archive() + "\" aborted due to shutdown"));
  uint32_t count = 0;
  uint64_t size = 0;
  archive_.GetStats(&count, &size);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(size, 4u);
}

TEST_F(TrashFolderIndexTest, NamesToKeepAreCountedAndNeverDeleted) {
  dir_.MakeDirs("root/.vavo/Streams/AB");
  const std::string kept = dir_.WriteFile("root/.vavo/Streams/AB/kept", "12");
  const std::string old = dir_.WriteFile("root/.vavo/Streams/AB/old", "345");
  ASSERT_TRUE(SetFileTimes(kept.c_str(), 0));
  ASSERT_TRUE(SetFileTimes(old.c_str(), 0));
  clock_.AdvanceSeconds(86400);
  RefreshClockCache();
  uint32_t count = 0;
  uint64_t size = 0;
  archive_.CleanupDirectory(Prefs() + "/Streams", {"kept"}, 1, &count, &size, {});
  EXPECT_EQ(TreeBelow(Prefs() + "/Streams"), (Paths{"AB/", "AB/kept"}));
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(size, 2u);
}

TEST_F(TrashFolderIndexTest, ScansArchivingClaimsAndSavesMayRunAtOnce) {
  constexpr int kRounds = 40;
  for (int i = 0; i < kRounds; ++i) PutCopy("old/" + std::to_string(i), 90000);
  for (int i = 0; i < kRounds; ++i)
    archive_.InsertDeletedFile("old/" + std::to_string(i), HashOf(static_cast<uint8_t>(i % 4)), 1, 0, 4);
  // The scan on a worker thread while the core thread archives, claims and
  // saves: every record ends expired, claimed or saved, none freed twice.
  Removed removed;
  std::thread scan([&] {
    for (int i = 0; i < 4; ++i) archive_.ScanTrash(1, &removed);
  });
  std::vector<VavoTrashFolder::TrashedFile> claims;
  for (int i = 0; i < kRounds; ++i) {
    // At the top of the archive: a scan removes a folder it finds empty,
    // which a move into it may just have made.
    WriteRootFile("new_" + std::to_string(i), "new");
    std::string archived;
    EXPECT_TRUE(archive_.MoveToTrash("new_" + std::to_string(i), HashOf(static_cast<uint8_t>(8 + i % 4)), 3,
                                     &archived, true));
    VavoTrashFolder::TrashedFile claim = archive_.ClaimDeletedFile(HashOf(static_cast<uint8_t>(i % 4)));
    if (claim.record) claims.push_back(claim);
    archive_.GiveBackUnsaved(archive_.TakeUnsaved());
  }
  scan.join();
  for (const VavoTrashFolder::TrashedFile& claim : claims) archive_.ForgetDeletedFile(HashOf(0), claim);
  EXPECT_TRUE(archive_.SaveToDb(*db_));
  EXPECT_EQ(removed.size() + claims.size(), static_cast<size_t>(kRounds));
  for (uint8_t fill = 8; fill < 12; ++fill) EXPECT_TRUE(archive_.HasDeletedFile(HashOf(fill)));
}

}  // namespace

}  // namespace zuza
