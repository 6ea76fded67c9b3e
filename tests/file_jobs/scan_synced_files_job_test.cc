// The walk of an iterative-transfer folder that records what it finds in the
// synced-files database: real folders in temporary directories, the real job
// queue, the controller's own synced-files database.

#include "file_jobs/scan_synced_files_job.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "crypto/hash.h"
#include "database/sqlite_statement.h"
#include "database/synced_files_db.h"
#include "file_jobs/process_synced_files_job.h"
#include "file_jobs/scan_options.h"
#include "files/vavo_file_info.h"
#include "files_controller/files_controller_db_fixture.h"
#include "files_controller/vavo_files_controller.h"
#include "identity/folder_key.h"
#include "identity/hash_provider.h"
#include "platform/vavo_error.h"
#include "settings/setting_ids.h"
#include "settings/transfer_settings.h"
#include "support/capture_log.h"

namespace zuza {

namespace {

constexpr char kDisabling[] = "disabling periodic scan after initial periodic due to iterative transfer";
constexpr char kDisabled[] = "periodic scan disabled";
constexpr char kForcedSave[] = "save files, force = 1";

// Index of the first line holding text; -1 when none does.
int LineOf(const CaptureLog& log, const std::string& text) {
  const std::vector<std::string> lines = log.Lines();
  for (size_t i = 0; i < lines.size(); ++i)
    if (lines[i].find(text) != std::string::npos) return static_cast<int>(i);
  return -1;
}

class ScanSyncedFilesTest : public FilesControllerDbTest {
 protected:
  // An initialised new folder at dir_/name whose settings the test chooses.
  std::shared_ptr<VavoFilesController> Folder(const std::string& name, int32_t save_limit = 10000,
                                              int32_t budget_seconds = 3) {
    auto controller = NewController([&](TransferSettings& settings) {
      settings.SetByIndex(kDbSaveFilesCountLimit, save_limit);
      settings.SetByIndex(kFsIndexingFlagDelay, budget_seconds);
    });
    InitNewFolder(*controller, root_ = dir_.MakeDirs(name));
    return controller;
  }

  // A small tree: files at the top and two levels down, an empty file, an
  // empty folder, and a link to a folder (a link, never followed).
  void MakeTree() {
    dir_.MakeDirs(Rel("sub/deeper"));
    dir_.MakeDirs(Rel("sub/hollow"));
    dir_.WriteFile(Rel("a.txt"), "hello");
    dir_.WriteFile(Rel("empty.txt"), "");
    dir_.WriteFile(Rel("sub/b.txt"), "0123456789");
    dir_.WriteFile(Rel("sub/deeper/c.bin"), std::string(300, 'c'));
    dir_.Symlink(Rel("sub/link"), "deeper");
  }

  // The path below dir_ of a path below the folder root.
  std::string Rel(const std::string& relative) const {
    return root_.substr(dir_.path().size() + 1) + "/" + relative;
  }

  // Starts a walk of the folder root, as the folder's first periodic pass.
  void StartWalk(VavoFilesController& controller, const ScanOptions& options) {
    OnCore([&] {
      controller.QueueJobNormal(VavoFilesController::EntryJobPtr(
          new ScanSyncedFilesJob(controller, controller.GetRootPath(), options)));
    });
  }

  // "path type size" for every row of synced_files, the path found by its
  // hash among the given relative paths ("?" for none), sorted.
  std::vector<std::string> StoredRows(VavoFilesController& controller,
                                      const std::vector<std::string>& known) {
    std::vector<std::pair<ByteVector, std::string>> names;
    for (const std::string& relative : known) names.emplace_back(PathHash(controller, relative), relative);
    std::vector<std::string> rows;
    OnCore([&] {
      SQLiteStatement query(controller.GetSyncedFilesDb()->GetDb(),
                            "SELECT hash, type, size FROM synced_files");
      while (query.Step()) {
        ByteVector hash;
        uint32_t type = 0;
        int64_t size = 0;
        SQLiteColumnReader(query.GetHandle()).ReadBlob(hash).ReadInt(type).ReadInt64(size);
        const auto found =
            std::find_if(names.begin(), names.end(), [&](const auto& name) { return name.first == hash; });
        rows.push_back((found == names.end() ? std::string("?") : found->second) + " " +
                       std::to_string(type) + " " + std::to_string(size));
      }
    });
    std::sort(rows.begin(), rows.end());
    return rows;
  }

  // The key the folder's records are stored under: its tree digest of the
  // path below the root with its terminating NUL.
  static ByteVector PathHash(VavoFilesController& controller, const std::string& relative) {
    std::unique_ptr<BaseHash> hasher = controller.GetFolderKey()->GetHashProvider().NewTreeHasher();
    hasher->Update(relative.c_str(), relative.size() + 1);
    return hasher->Final();
  }

  // The tree's five files and links and three folders with their types and
  // sizes (a link's is its target's length).
  static std::vector<std::string> TreeRows() {
    return {"a.txt 1 5",      "empty.txt 4 0",          "sub 2 0",        "sub/b.txt 1 10",
            "sub/deeper 2 0", "sub/deeper/c.bin 1 300", "sub/hollow 2 0", "sub/link 3 6"};
  }
  static std::vector<std::string> TreePaths() {
    return {"a.txt",      "empty.txt", "sub",           "sub/b.txt", "sub/deeper", "sub/deeper/c.bin",
            "sub/hollow", "sub/link",  "sub/link/c.bin"};
  }

  // Folder rows carry the size the file system gives a directory.
  static std::vector<std::string> WithoutFolderSizes(std::vector<std::string> rows) {
    for (std::string& row : rows) {
      if (row.find(" 2 ") != std::string::npos) row = row.substr(0, row.rfind(' ')) + " 0";
    }
    std::sort(rows.begin(), rows.end());
    return rows;
  }

  std::string root_;
};

TEST_F(ScanSyncedFilesTest, AWalkRecordsEveryFileAndFolderBelowTheRootThenSwitchesPeriodicScanningOff) {
  CaptureLog log;
  auto controller = Folder("walk");
  MakeTree();
  ScanOptions options;
  options.state = std::make_shared<SharedScanState>();
  options.state->periodic = true;
  StartWalk(*controller, options);
  WaitUntilControllerIdle(*controller);

  // One final batch, written by the save it forces.
  EXPECT_EQ(WithoutFolderSizes(StoredRows(*controller, TreePaths())), TreeRows());
  EXPECT_EQ(log.CountLines("\"ProcessSyncedFilesJob\""), 1u);
  EXPECT_EQ(log.CountLines(kForcedSave), 1u);
  EXPECT_EQ(options.state->folders.load(), 3u);
  EXPECT_EQ(options.state->files.load(), 5u);
  EXPECT_EQ(options.state->bytes.load(), 321u);
  // The walk's end switches periodic scanning off, once, before the last
  // batch is written.
  EXPECT_EQ(log.CountLines(kDisabling), 1u);
  EXPECT_EQ(log.CountLines(kDisabled), 1u);
  EXPECT_LT(LineOf(log, kDisabling), LineOf(log, kDisabled));
  EXPECT_LT(LineOf(log, kDisabled), LineOf(log, kForcedSave));
  OnCore([&] { EXPECT_FALSE(controller->IsPeriodicEnabled()); });
}

TEST_F(ScanSyncedFilesTest, BatchesAndSlicesOfAnySizeRecordTheSameTree) {
  // Batches of every size, and slices of one item each (a budget of 0
  // seconds, which must still move on).
  struct Case {
    int32_t save_limit;
    int32_t budget_seconds;
  };
  const std::vector<Case> cases = {{1, 3}, {2, 3}, {4, 3}, {1, 0}, {3, 0}, {10000, 0}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE("limit " + std::to_string(c.save_limit) + ", budget " + std::to_string(c.budget_seconds));
    CaptureLog log;
    auto controller = Folder("walk" + std::to_string(n++), c.save_limit, c.budget_seconds);
    MakeTree();
    ScanOptions options;
    options.state = std::make_shared<SharedScanState>();
    StartWalk(*controller, options);
    WaitUntilControllerIdle(*controller);
    EXPECT_GE(log.CountLines("\"ProcessSyncedFilesJob\""), c.save_limit < 7 ? 2 : 1);
    EXPECT_EQ(log.CountLines(kDisabling), 1u);
    EXPECT_EQ(options.state->folders.load(), 3u);
    EXPECT_EQ(options.state->files.load(), 5u);
    // Batches that left before the end wait in the database's queue for
    // its next save: every record is there, once.
    OnCore([&] { controller->SaveFiles(true, false); });
    EXPECT_EQ(WithoutFolderSizes(StoredRows(*controller, TreePaths())), TreeRows());
    Release(controller);
  }
}

TEST_F(ScanSyncedFilesTest, AnEmptyFolderRecordsNothingAndStillSwitchesPeriodicScanningOff) {
  CaptureLog log;
  auto controller = Folder("empty");
  ScanOptions options;
  options.state = std::make_shared<SharedScanState>();
  StartWalk(*controller, options);
  WaitUntilControllerIdle(*controller);
  EXPECT_TRUE(StoredRows(*controller, {}).empty());
  EXPECT_EQ(log.CountLines("ProcessSyncedFilesJob"), 0u);
  EXPECT_EQ(log.CountLines(kForcedSave), 0u);
  EXPECT_EQ(log.CountLines(kDisabling), 1u);
  EXPECT_EQ(log.CountLines(kDisabled), 1u);
  EXPECT_EQ(options.state->files.load() + options.state->folders.load(), 0u);
  OnCore([&] { EXPECT_FALSE(controller->IsPeriodicEnabled()); });
}

TEST_F(ScanSyncedFilesTest, ExactlyTheLimitLeavesAsOneBatchAndTheEndHasNoFinalBatch) {
  CaptureLog log;
  auto controller = Folder("exact", 3);
  for (const char* name : {"x", "y", "z"}) dir_.WriteFile(Rel(name), name);
  StartWalk(*controller, ScanOptions());
  WaitUntilControllerIdle(*controller);
  EXPECT_EQ(log.CountLines("\"ProcessSyncedFilesJob\""), 1u);
  EXPECT_EQ(log.CountLines(kForcedSave), 0u);
  EXPECT_EQ(log.CountLines(kDisabling), 1u);
  // Queued for the next save, not written.
  EXPECT_TRUE(StoredRows(*controller, {}).empty());
  OnCore([&] {
    for (const char* name : {"x", "y", "z"}) {
      const SyncedFileLookup found =
          controller->GetSyncedFilesDb()->Lookup(PathHash(*controller, name), true);
      EXPECT_EQ(found.record.type, 1u) << name;
      EXPECT_EQ(found.record.size, 1) << name;
    }
  });
}

TEST_F(ScanSyncedFilesTest, AnIgnoredFolderIsNeitherListedNorRecorded) {
  auto controller = Folder("ignoring");
  dir_.MakeDirs(Rel("kept"));
  dir_.MakeDirs(Rel("skipme/below"));
  dir_.WriteFile(Rel("kept/file"), "k");
  dir_.WriteFile(Rel("skipme/inside"), "s");
  dir_.WriteFile(Rel("skipme/below/deep"), "s");
  OnCore([&] { controller->UpdateIgnoreListMC("skipme\r\n"); });
  ScanOptions options;
  options.state = std::make_shared<SharedScanState>();
  StartWalk(*controller, options);
  WaitUntilControllerIdle(*controller);
  EXPECT_EQ(WithoutFolderSizes(StoredRows(*controller, {"kept", "kept/file", "skipme", "skipme/inside"})),
            (std::vector<std::string>{"kept 2 0", "kept/file 1 1"}));
  EXPECT_EQ(options.state->folders.load(), 1u);
  EXPECT_EQ(options.state->files.load(), 1u);
}

TEST_F(ScanSyncedFilesTest, AFailedListingEndsOnlyItsOwnBranch) {
  CaptureLog log;
  auto controller = Folder("branch");
  dir_.WriteFile(Rel("a.txt"), "a");
  dir_.MakeDirs(Rel("gone"));
  dir_.MakeDirs(Rel("keep"));
  dir_.WriteFile(Rel("keep/x"), "xx");
  // The root is listed by hand; "gone" then vanishes before its job lists it.
  auto job = std::make_unique<ScanSyncedFilesJob>(*controller, controller->GetRootPath(), ScanOptions());
  OnCore([&] { ASSERT_EQ(job->Setup(controller.get()), JobState::kPerformDisk); });
  ASSERT_TRUE(job->Perform(controller.get()));
  ASSERT_EQ(rmdir(dir_.Path(Rel("gone")).c_str()), 0);
  OnCore([&] {
    job->Complete(controller.get());
    job.reset();
  });
  WaitUntilControllerIdle(*controller);
  EXPECT_TRUE(log.Contains("scan folder job for path \"" + root_ + "/gone\" failed, error = 2"));
  // The root's items, "gone" among them as it was listed, and the other
  // branch are recorded.
  EXPECT_EQ(WithoutFolderSizes(StoredRows(*controller, {"a.txt", "gone", "keep", "keep/x"})),
            (std::vector<std::string>{"a.txt 1 1", "gone 2 0", "keep 2 0", "keep/x 1 2"}));
  EXPECT_EQ(log.CountLines(kDisabling), 1u);
}

TEST_F(ScanSyncedFilesTest, AnAccessErrorEndsTheWalkAndTheCacheStillEnds) {
  CaptureLog log;
  auto controller = Folder("refused");
  MakeTree();
  OnCore([&] {
    // A database in error is an access error of the whole folder.
    EXPECT_FALSE(controller->GetSyncedFilesDb()->GetDb().Exec("SELECT * FROM no_such_table"));
    EXPECT_NE(controller->GetAccessError(false), VAVO_ERROR::SE_NO_ERROR);
  });
  ScanOptions options;
  options.state = std::make_shared<SharedScanState>();
  StartWalk(*controller, options);
  WaitUntilControllerIdle(*controller);
  EXPECT_EQ(options.state->files.load() + options.state->folders.load(), 0u);
  EXPECT_EQ(log.CountLines("ProcessSyncedFilesJob"), 0u);
  EXPECT_EQ(log.CountLines(kDisabling), 1u);
  OnCore([&] { EXPECT_FALSE(controller->IsPeriodicEnabled()); });
}

TEST_F(ScanSyncedFilesTest, TheLastBatchWaitsForTheLastJobEvenOneSkippedAtSetup) {
  CaptureLog log;
  auto controller = Folder("abandoned");
  const std::string file = dir_.WriteFile(Rel("found.txt"), "found");
  ScanOptions options;
  options.state = std::make_shared<SharedScanState>();
  OnCore([&] {
    auto first = std::make_unique<ScanSyncedFilesJob>(*controller, controller->GetRootPath(), options);
    auto last = std::make_unique<ScanSyncedFilesJob>(*controller, dir_.Path(Rel("elsewhere")), options,
                                                     first->GetCache());
    first->GetCache()->Add({GetVavoFileInfo(file, 0)});
    // One of the walk's jobs goes: the walk goes on.
    first.reset();
    EXPECT_FALSE(log.Contains(kDisabling));
    EXPECT_EQ(last->GetCache()->GetPendingCount(), 1u);
    // The pass is replaced before the last job starts: it is skipped.
    options.state->status = SharedScanState::kAbandoned;
    controller->QueueJobNormal(VavoFilesController::EntryJobPtr(last.release()));
  });
  WaitUntilControllerIdle(*controller);
  EXPECT_EQ(StoredRows(*controller, {"found.txt"}), std::vector<std::string>{"found.txt 1 5"});
  EXPECT_EQ(log.CountLines(kForcedSave), 1u);
  EXPECT_EQ(log.CountLines(kDisabling), 1u);
  EXPECT_EQ(options.state->files.load(), 0u);
}

TEST_F(ScanSyncedFilesTest, ABatchRunsBesideAJobHoldingARealPath) {
  auto controller = Folder("beside");
  const std::string file = dir_.WriteFile(Rel("held.txt"), "held");
  Gate* gate = NewGate();
  OnCore([&] {
    controller->QueueJobNormal(
        VavoFilesController::EntryJobPtr(new LoggingJob("holder", "held.txt", &log_, gate)));
  });
  ASSERT_TRUE(log_.WaitFor("holder perform"));
  OnCore([&] {
    std::vector<VavoFileInfo> batch{GetVavoFileInfo(file, 0)};
    controller->QueueJobNormal(
        VavoFilesController::EntryJobPtr(new ProcessSyncedFilesJob(std::move(batch), *controller, false)));
  });
  WaitUntilOnCore([&] { return controller->GetSyncedFilesDb()->GetPendingSizeEstimate() > 0; });
  EXPECT_FALSE(log_.Has("holder end"));
  gate->Open();
}

}  // namespace

}  // namespace zuza
