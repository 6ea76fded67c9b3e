// The trash scan after a periodic scan: expired archive copies go with their
// database rows, claimed copies and kept stream files stay, on a real folder
// database and real files under a fake clock.

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

#include "archive/trash_folder_fixture.h"
#include "archive/vavo_trash_folder.h"
#include "base/bytevector.h"
#include "database/sqlite_statement.h"
#include "database/vavo_db.h"
#include "file_jobs/recording_files_controller_listener.h"
#include "files/file_ops.h"
#include "files_controller/files_controller_db_fixture.h"
#include "platform/clock_cache.h"
#include "support/capture_log.h"
#include "support/fake_clock.h"
#include "support/file_checks.h"

namespace zuza {

namespace {

constexpr int64_t kTrashDay = 86400;

ByteVector CopyHash(uint8_t fill) {
  return ByteVector(20, fill);
}

class ScanTrashJobTest : public FilesControllerDbTest {
 protected:
  void SetUp() override {
    FilesControllerDbTest::SetUp();
    RefreshClockCache();
    now_ = CachedWallClockSeconds.load();
    root_ = dir_.MakeDirs("root");
    folder_ = NewController();
    InitNewFolder(*folder_, root_);
    OnCore([&] {
      folder_->SetListener(&listener_);
      ASSERT_NE(folder_->GetArchive(), nullptr);
      folder_->GetArchive()->SetEnabled(true);
      ASSERT_TRUE(folder_->GetArchive()->EnsureTrashFolder());
    });
  }

  void TearDown() override {
    OnCore([&] { folder_->SetListener(nullptr); });
    FilesControllerDbTest::TearDown();
  }

  // A copy in the archive at relative, modified age seconds ago, recorded
  // in the index and saved to the database.
  void PutCopy(const std::string& relative, int64_t age, uint8_t hash) {
    const size_t slash = relative.rfind('/');
    dir_.MakeDirs("root/.vavo/Archive/" + (slash == std::string::npos ? "" : relative.substr(0, slash)));
    const std::string path = dir_.WriteFile("root/.vavo/Archive/" + relative, "copy");
    ASSERT_TRUE(SetFileTimes(path.c_str(), now_ - age));
    OnCore([&] {
      VavoTrashFolder* archive = folder_->GetArchive();
      ASSERT_NE(archive->InsertDeletedFile(relative, CopyHash(hash), now_ - age, 0, 4), nullptr);
      ASSERT_TRUE(archive->SaveToDb(*folder_->GetDatabase()));
    });
  }

  std::string PutStream(const std::string& name, int64_t age) {
    dir_.MakeDirs("root/.vavo/Streams");
    const std::string path = dir_.WriteFile("root/.vavo/Streams/" + name, "stream");
    EXPECT_TRUE(SetFileTimes(path.c_str(), now_ - age));
    return path;
  }

  std::set<std::string> Rows() {
    std::set<std::string> rows;
    OnCore([&] {
      SQLiteStatement select(folder_->GetDatabase()->GetMainDb(), "SELECT path FROM deleted_files2");
      while (select.Step()) {
        std::string path;
        SQLiteColumnReader(select.GetHandle()).ReadText(path);
        rows.insert(path);
      }
    });
    return rows;
  }

  void RunTrashScan() {
    OnCore([&] { folder_->StartTrashScan(); });
    WaitUntilControllerIdle(*folder_);
  }

  std::string Archived(const std::string& relative) const { return root_ + "/.vavo/Archive/" + relative; }

  FakeClock clock_;
  int64_t now_ = 0;
  std::string root_;
  std::shared_ptr<VavoFilesController> folder_;
  RecordingFilesControllerListener listener_;
};

TEST_F(ScanTrashJobTest, ExpiredCopiesGoWithTheirRowsWhileClaimedAndYoungCopiesStay) {
  ScopedMainSetting<SettingInt32, int32_t> ttl(g_main_settings.vavo_trash_ttl, 30);
  CaptureLog log;
  PutCopy("old.txt", 40 * kTrashDay, 1);
  PutCopy("dir/older.txt", 50 * kTrashDay, 2);
  PutCopy("claimed.txt", 40 * kTrashDay, 3);
  PutCopy("young.txt", 1 * kTrashDay, 4);
  VavoTrashFolder::TrashedFile claim;
  OnCore([&] { claim = folder_->GetArchive()->ClaimDeletedFile(CopyHash(3)); });
  ASSERT_NE(claim.record, nullptr);
  ASSERT_EQ(Rows(), (std::set<std::string>{"old.txt", "dir/older.txt", "claimed.txt", "young.txt"}));

  RunTrashScan();

  EXPECT_FALSE(EntryExists(Archived("old.txt")));
  EXPECT_FALSE(EntryExists(Archived("dir/older.txt")));
  EXPECT_FALSE(EntryExists(Archived("dir")));  // left empty
  EXPECT_TRUE(EntryExists(Archived("claimed.txt")));
  EXPECT_TRUE(EntryExists(Archived("young.txt")));
  EXPECT_EQ(Rows(), (std::set<std::string>{"claimed.txt", "young.txt"}));
  OnCore([&] {
    int removed = 0;
    for (const std::string& call : listener_.calls) {
      if (call.rfind("OnArchiveFileRemoved", 0) != 0) continue;
      ++removed;
      EXPECT_TRUE(call == "OnArchiveFileRemoved " + CopyHash(1).ToString() ||
                  call == "OnArchiveFileRemoved " + CopyHash(2).ToString())
          << call;
    }
    EXPECT_EQ(removed, 2);
    EXPECT_FALSE(folder_->IsTrashScanRunning());
    EXPECT_TRUE(folder_->GetArchive()->HasDeletedFile(CopyHash(4)));
    EXPECT_FALSE(folder_->GetArchive()->HasDeletedFile(CopyHash(1)));
    folder_->GetArchive()->ReleaseDeletedFile(claim);
  });
  EXPECT_TRUE(log.Contains("started trash scan for \"" + root_ + "\""));
  EXPECT_TRUE(log.Contains("scan trash job for path \"" + root_ + "/.vavo/Streams\""));
  EXPECT_TRUE(log.Contains("finished trash scan in 0s"));
}

TEST_F(ScanTrashJobTest, AKeptStreamFileStaysAtAnyAgeUntilTheSetIsCleared) {
  ScopedMainSetting<SettingInt32, int32_t> ttl(g_main_settings.vavo_trash_ttl, 30);
  const std::string kept = PutStream("kept", 400 * kTrashDay);
  const std::string dropped = PutStream("dropped", 40 * kTrashDay);
  const std::string young = PutStream("young", 1 * kTrashDay);
  OnCore([&] { folder_->kept_stream_names = {"kept"}; });

  RunTrashScan();
  EXPECT_TRUE(EntryExists(kept));
  EXPECT_FALSE(EntryExists(dropped));
  EXPECT_TRUE(EntryExists(young));
  bool cleared = false;
  OnCore([&] { cleared = folder_->kept_stream_names.empty(); });
  EXPECT_TRUE(cleared);

  // Not named again by a scan: the next pass expires it.
  RunTrashScan();
  EXPECT_FALSE(EntryExists(kept));
  EXPECT_TRUE(EntryExists(young));
}

TEST_F(ScanTrashJobTest, NoMaximumAgeKeepsEverything) {
  ScopedMainSetting<SettingInt32, int32_t> ttl(g_main_settings.vavo_trash_ttl, 0);
  PutCopy("old.txt", 400 * kTrashDay, 1);
  const std::string stream = PutStream("old", 400 * kTrashDay);
  RunTrashScan();
  EXPECT_TRUE(EntryExists(Archived("old.txt")));
  EXPECT_TRUE(EntryExists(stream));
  EXPECT_EQ(Rows(), (std::set<std::string>{"old.txt"}));
  OnCore([&] { EXPECT_EQ(listener_.calls.size(), 0u); });
}

TEST_F(ScanTrashJobTest, ADisabledArchiveKeepsItsRowsButTheStreamsStorageIsExpired) {
  ScopedMainSetting<SettingInt32, int32_t> ttl(g_main_settings.vavo_trash_ttl, 30);
  PutCopy("old.txt", 40 * kTrashDay, 1);
  const std::string stream = PutStream("old", 40 * kTrashDay);
  OnCore([&] { folder_->GetArchive()->SetEnabled(false); });
  RunTrashScan();
  EXPECT_TRUE(EntryExists(Archived("old.txt")));
  EXPECT_EQ(Rows(), (std::set<std::string>{"old.txt"}));
  EXPECT_FALSE(EntryExists(stream));
}

TEST_F(ScanTrashJobTest, AStoppedControllerStartsNoTrashScan) {
  CaptureLog log;
  OnCore([&] {
    folder_->Stop();
    folder_->StartTrashScan();
    EXPECT_FALSE(folder_->IsTrashScanRunning());
  });
  EXPECT_FALSE(log.Contains("started trash scan"));
}

}  // namespace

}  // namespace zuza
