// The share-files folder's controller (VavoFilesControllerVirtual) on the
// real core thread, with real files, its real queue and real SQLite
// databases: additions by absolute location, folders made for the tree, the
// disk-I/O path and its saved state, iterations with parked additions,
// selections bound to disk locations, files changed while sent, and the
// folder work that does nothing here.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "codec/benc_dict.h"
#include "codec/benc_entity.h"
#include "codec/bencoding.h"
#include "codec/vavo_serializer.h"
#include "core/scheduled_task.h"
#include "database/vavo_db.h"
#include "entries/vavo_file_entry.h"
#include "entries/vavo_node.h"
#include "file_jobs/file_location.h"
#include "file_jobs/recording_files_controller_listener.h"
#include "file_jobs/recording_torrent_controller.h"
#include "file_jobs/scan_options.h"
#include "file_jobs/scheduled_job.h"
#include "files/vavo_file_info.h"
#include "files_controller/files_controller_db_fixture.h"
#include "platform/clock_cache.h"
#include "settings/setting_ids.h"
#include "support/benc_values.h"
#include "support/capture_log.h"
#include "support/file_checks.h"
#include "support/temp_dir.h"

namespace zuza {

namespace {

// The index of the first log line holding text; npos when none does.
size_t LineIndex(const CaptureLog& log, const std::string& text) {
  const std::vector<std::string> lines = log.Lines();
  for (size_t i = 0; i < lines.size(); ++i)
    if (lines[i].find(text) != std::string::npos) return i;
  return std::string::npos;
}

class VirtualFolderTest : public FilesControllerDbTest {
 protected:
  void SetUp() override {
    FilesControllerDbTest::SetUp();
    folder_root_ = dir_.MakeDirs("folder");
    dir_.MakeDirs("src");
  }

  void TearDown() override {
    if (folder_) OnCore([&] { folder_->SetListener(nullptr); });
    FilesControllerDbTest::TearDown();
  }

  // A new virtual folder reporting to owner_.
  void MakeFolder(const std::function<void(TransferSettings&)>& configure = nullptr) {
    folder_ = std::static_pointer_cast<VavoFilesControllerVirtual>(NewController(configure, kShareFilesFcType));
    InitNewFolder(*folder_, folder_root_);
    OnCore([&] { folder_->SetListener(&owner_); });
  }

  // Keeps the transfer to transfer_job_files_limit.
  void EnforceFilesLimit(int32_t limit) {
    OnCore([&] {
      folder_->settings()->SetByIndex(kTransferJobFilesLimit, limit);
      folder_->SetFilesLimitExempt(false);
    });
  }

  // The transfer's call, then the wait until the queue is idle.
  void Add(const std::string& disk_path, const std::string& tree_path) {
    OnCore([&] { folder_->AddFile(disk_path, tree_path); });
    WaitUntilControllerIdle(*folder_);
  }

  VavoFileEntry EntryAt(const std::string& tree_path) { return TreeEntryCopy(*folder_, tree_path); }

  std::vector<std::string> Reports() {
    std::vector<std::string> reports;
    OnCore([&] { reports = owner_.calls; });
    std::erase_if(reports,
                  [](const std::string& call) { return call.rfind("OnFileOperationFailed", 0) != 0; });
    return reports;
  }

  // The tree's paths in tree order.
  std::vector<std::string> TreePaths() {
    std::vector<std::string> paths;
    OnCore([&] {
      for (VavoNode::_d_iterator it(folder_->GetTree().GetRoot()); !it.AtEnd(); ++it)
        if (const VavoFileEntry* entry = it.Get()->GetData()) paths.push_back(entry->GetPath());
    });
    return paths;
  }

  std::string DatabasePath() {
    std::string path;
    OnCore([&] { path = folder_->GetDatabase() ? folder_->GetDatabase()->GetMainDb().GetPath() : ""; });
    return path;
  }

  std::string folder_root_;
  std::shared_ptr<VavoFilesControllerVirtual> folder_;
  RecordingFilesControllerListener owner_;
};

// The first addition with a location makes that location the folder's
// disk-I/O path, with its disk-I/O key and probes; a folder added before it
// and files added after it leave it alone. Each file becomes an entry bound
// to its own location.
TEST_F(VirtualFolderTest, FirstAdditionWithALocationSetsTheDiskPath) {
  MakeFolder();
  const std::string a = dir_.WriteFile("src/a.txt", "first");
  const std::string b = dir_.WriteFile("src/b.txt", "second");

  CaptureLog log;
  Add("", "d");
  std::string disk_path;
  OnCore([&] { disk_path = folder_->GetDiskPath(); });
  EXPECT_EQ(disk_path, folder_root_);
  EXPECT_EQ(folder_->GetFirstAddedPath(), "");

  Add(a, "d/a.txt");
  Add(b, "b.txt");
  int64_t key_after = -1;
  bool probed = false;
  OnCore([&] {
    disk_path = folder_->GetDiskPath();
    key_after = folder_->GetDiskIoKey();
    probed = folder_->GetFSProbes().IsStarted();
  });
  EXPECT_EQ(disk_path, a);
  EXPECT_NE(key_after, -1);
  EXPECT_TRUE(probed);
  EXPECT_EQ(log.CountLines("diskio path = "), 1u);
  EXPECT_TRUE(log.Contains("diskio path = \"" + a + "\""));
  EXPECT_TRUE(log.Contains("add file with path " + a + " as d/a.txt"));
  EXPECT_TRUE(log.Contains("add file with path " + b + " as b.txt"));
  EXPECT_EQ(EntryAt("d/a.txt").GetDiskPath(), a);
  EXPECT_EQ(EntryAt("b.txt").GetDiskPath(), b);
  EXPECT_TRUE(Reports().empty());
}

// A tree path the ignore list matches is refused through the listener and
// nothing is queued: no entry, no disk-I/O path.
TEST_F(VirtualFolderTest, IgnoredTreePathIsRefused) {
  MakeFolder();
  const std::string a = dir_.WriteFile("src/a.txt", "content");
  CaptureLog log;
  bool idle = false;
  OnCore([&] {
    folder_->AddFile(a, ".DS_Store");
    idle = folder_->IsQueueIdle();
  });
  EXPECT_TRUE(idle);
  EXPECT_EQ(Reports(), std::vector<std::string>{"OnFileOperationFailed .DS_Store 2 path is ignored"});
  EXPECT_FALSE(log.Contains("add file with path"));
  EXPECT_EQ(folder_->GetFirstAddedPath(), "");
  EXPECT_TRUE(TreePaths().empty());
}

// With normalize_unicode_paths the tree path is taken in its composed form;
// without, as given.
TEST_F(VirtualFolderTest, TreePathIsComposedWhenTheFolderNormalisesPaths) {
  const std::string decomposed = "e\xCC\x81.txt";
  const std::string composed = "\xC3\xA9.txt";
  for (const bool normalize : {true, false}) {
    SCOPED_TRACE(normalize);
    folder_root_ = dir_.MakeDirs(normalize ? "normalizing" : "verbatim");
    MakeFolder([&](TransferSettings& s) { s.SetByIndex(kNormalizeUnicodePaths, normalize); });
    const std::string a = dir_.WriteFile(normalize ? "src/n.txt" : "src/v.txt", "x");
    Add(a, decomposed);
    EXPECT_EQ(TreePaths(), std::vector<std::string>{normalize ? composed : decomposed});
    OnCore([&] { folder_->SetListener(nullptr); });
  }
}

// A folder added without a location is made in the tree through the
// strategy (a local version, 0755, signed), nothing on disk; one whose
// parent is not in the tree is refused and logged, the tree unchanged.
TEST_F(VirtualFolderTest, FolderWithoutLocationIsMadeInTheTreeOnly) {
  MakeFolder();
  CaptureLog log;
  // Queued together: the parent's creation runs first.
  OnCore([&] {
    folder_->AddFile("", "d");
    folder_->AddFile("", "d/e");
  });
  WaitUntilControllerIdle(*folder_);
  for (const char* path : {"d", "d/e"}) {
    SCOPED_TRACE(path);
    const VavoFileEntry folder = EntryAt(path);
    EXPECT_EQ(folder.state, EntryState::kCreated);
    EXPECT_EQ(folder.type, EntryType::kFolder);
    EXPECT_EQ(folder.perm, 0755u);
    EXPECT_EQ(folder.mtime, CachedWallClockSeconds.load());
    EXPECT_EQ(folder.time, folder.mtime);
    EXPECT_TRUE(log.Contains(std::string("create folder with tree path \"") + path + "\""));
  }
  EXPECT_FALSE(EntryExists(folder_root_ + "/d"));
  std::vector<std::string> added;
  OnCore([&] { added = owner_.calls; });
  std::erase_if(added, [](const std::string& call) { return call.rfind("OnLocalFileAdded", 0) != 0; });
  EXPECT_EQ(added, (std::vector<std::string>{"OnLocalFileAdded d", "OnLocalFileAdded d/e"}));

  Add("", "missing/x");
  EXPECT_TRUE(
      log.Contains("refusing to create folder with tree path \"missing/x\": its parent is not in the tree"));
  EXPECT_EQ(TreePaths(), (std::vector<std::string>{"d", "d/e"}));
}

// The saved state carries "first_added_path" before "fc"; restored, it is
// the disk-I/O path again. A record without it leaves the path empty.
TEST_F(VirtualFolderTest, DiskPathIsSavedAndRestored) {
  MakeFolder();
  const std::string a = dir_.WriteFile("src/a.txt", "content");
  Add(a, "a.txt");
  std::string record;
  OnCore([&] {
    VavoSerializer out;
    out.AppendRaw("d");
    folder_->SaveConfig(out);
    out.AppendRaw("e");
    ByteVector bytes;
    out.CopyTo(&bytes);
    record.assign(bytes.begin(), bytes.end());
  });
  const std::string key = "16:first_added_path" + std::to_string(a.size()) + ":" + a;
  ASSERT_NE(record.find(key), std::string::npos) << record;
  EXPECT_LT(record.find(key), record.find("2:fcd"));
  OnCore([&] { folder_->SetListener(nullptr); });
  std::shared_ptr<VavoFilesController> first = folder_;
  folder_.reset();
  Release(first);

  const BencodedDict saved = DecodeDict(record);
  auto restored = NewController(nullptr, kShareFilesFcType);
  InitRestoredFolder(*restored, folder_root_, saved, false);
  std::string disk_path;
  OnCore([&] { disk_path = restored->GetDiskPath(); });
  EXPECT_EQ(disk_path, a);
  EXPECT_EQ(TreeEntryCopy(*restored, "a.txt").GetDiskPath(), a);

  // Its own database: the restored folder holds the first one open.
  BencodedDict without = saved;
  without.Remove("first_added_path");
  without.Remove("fc");
  folder_root_ = dir_.MakeDirs("second");
  auto bare = NewController(nullptr, kShareFilesFcType);
  InitRestoredFolder(*bare, folder_root_, without, false);
  OnCore([&] { disk_path = bare->GetDiskPath(); });
  EXPECT_EQ(disk_path, folder_root_);
}

// A new iteration: a new, empty database (the old one's files deleted), a
// tree of the folders not yet listed completely, and the additions parked
// at the files limit queued again in the order they were parked, which
// then fill their folders.
TEST_F(VirtualFolderTest, NewIterationKeepsFoldersAndRestartsParkedAdditions) {
  // The tree's folders are made without their disk counterparts' times.
  MakeFolder([](TransferSettings& s) { s.SetByIndex(kIgnoreModifiedFiles, true); });
  const std::string p1 = dir_.MakeDirs("src/p1");
  const std::string p2 = dir_.MakeDirs("src/p2");
  dir_.WriteFile("src/p1/f1", "1");
  dir_.WriteFile("src/p1/f2", "2");
  dir_.WriteFile("src/p2/g1", "3");
  const std::string inner = dir_.WriteFile("src/inner", "inner");
  const std::string top = dir_.WriteFile("src/top", "top");
  const std::string top2 = dir_.WriteFile("src/top2", "top2");
  for (const char* folder : {"p1", "p2", "done"}) OnCore([&] { folder_->AddFile("", folder); });
  WaitUntilControllerIdle(*folder_);
  Add(inner, "done/inner");
  Add(top, "top");
  Add(top2, "top2");
  // A folder whose listing an addition completed.
  OnCore([&] { folder_->FindEntry("done")->SetFlag(VavoFileEntry::kAddedWithAbsolutePath, true); });
  // Six nodes: the limit is reached, so both additions park.
  EnforceFilesLimit(6);
  CaptureLog log;
  OnCore([&] {
    folder_->QueueScanFileInfo(folder_->FindEntry("p1"), GetVavoFileInfo(p1, 1), ScanOptions());
    folder_->QueueScanFileInfo(folder_->FindEntry("p2"), GetVavoFileInfo(p2, 1), ScanOptions());
  });
  WaitUntilControllerIdle(*folder_);
  size_t parked = 0;
  OnCore([&] { parked = folder_->GetPostponedJobCount(); });
  ASSERT_EQ(parked, 2u);
  const std::string old_database = DatabasePath();
  ASSERT_TRUE(EntryExists(old_database));

  // Read at once: the restarted additions fill the tree afterwards.
  int64_t rows = -1;
  std::vector<std::string> folders;
  OnCore([&] {
    folder_->StartNewIteration(handler_);
    rows = CountFileRows(*folder_);
    for (VavoNode::_d_iterator it(folder_->GetTree().GetRoot()); !it.AtEnd(); ++it)
      folders.push_back(it.Get()->GetData()->GetPath());
  });
  EXPECT_EQ(rows, 0);
  EXPECT_EQ(folders, (std::vector<std::string>{"p1", "p2"}));
  const std::string new_database = DatabasePath();
  EXPECT_NE(new_database, old_database);
  EXPECT_TRUE(EntryExists(new_database));
  WaitUntilControllerIdle(*folder_);
  WaitUntilOnCore([&] { return !EntryExists(old_database); });

  EXPECT_TRUE(log.Contains("starting new iteration"));
  EXPECT_TRUE(log.Contains("new iteration started"));
  const size_t first =
      LineIndex(log, "Restarting postponed job AddFileWithAbsolutePathJob for path \"" + p1 + "\"");
  const size_t second =
      LineIndex(log, "Restarting postponed job AddFileWithAbsolutePathJob for path \"" + p2 + "\"");
  ASSERT_NE(first, std::string::npos);
  ASSERT_NE(second, std::string::npos);
  EXPECT_LT(first, second);
  EXPECT_EQ(TreePaths(), (std::vector<std::string>{"p1", "p1/f1", "p1/f2", "p2", "p2/g1"}));
  EXPECT_EQ(EntryAt("p1/f1").GetDiskPath(), p1 + "/f1");
  OnCore([&] { parked = folder_->GetPostponedJobCount(); });
  EXPECT_EQ(parked, 0u);
  EXPECT_TRUE(Reports().empty());
}

// A new iteration is refused, logged and changes nothing while a job runs,
// and, in a transfer kept to a files limit, while the folders left would
// still reach the limit.
TEST_F(VirtualFolderTest, NewIterationIsRefusedWhileBusyOrTooFull) {
  MakeFolder();
  const std::string a = dir_.WriteFile("src/a.txt", "a");
  Add(a, "a.txt");
  for (const char* folder : {"x", "y"}) Add("", folder);
  const std::string database = DatabasePath();
  const std::vector<std::string> paths = TreePaths();

  CaptureLog log;
  Gate* gate = NewGate();
  JobLog jobs;
  OnCore([&] {
    folder_->QueueJobNormal(
        VavoFilesController::EntryJobPtr(new LoggingJob("busy", "elsewhere", &jobs, gate)));
  });
  ASSERT_TRUE(jobs.WaitFor("busy perform"));
  OnCore([&] { folder_->StartNewIteration(handler_); });
  EXPECT_TRUE(log.Contains("can't start new iteration, jobs are queued or running"));
  gate->Open();
  WaitUntilControllerIdle(*folder_);
  EXPECT_EQ(DatabasePath(), database);
  EXPECT_EQ(TreePaths(), paths);

  // Two folders stay, and the limit is two.
  EnforceFilesLimit(2);
  OnCore([&] { folder_->StartNewIteration(handler_); });
  EXPECT_TRUE(log.Contains("can't start new iteration, 2 entries would remain, files limit is 2"));
  EXPECT_FALSE(log.Contains("starting new iteration"));
  EXPECT_EQ(DatabasePath(), database);
  EXPECT_TRUE(EntryExists(database));
  EXPECT_EQ(TreePaths(), paths);

  EnforceFilesLimit(3);
  OnCore([&] { folder_->StartNewIteration(handler_); });
  EXPECT_TRUE(log.Contains("new iteration started"));
  EXPECT_EQ(TreePaths(), (std::vector<std::string>{"x", "y"}));
}

// Selecting a folder binds it and every created entry below it to the
// location joined with its path below the folder, selected and given its
// job; deleted entries and entries elsewhere are left alone, and a name
// that would leave the location is not bound.
TEST_F(VirtualFolderTest, SelectionBindsTheSubtreeBelowTheLocation) {
  MakeFolder();
  OnCore([&] {
    AddFile(*folder_, "d", EntryType::kFolder);
    AddFile(*folder_, "d/x", EntryType::kEmpty);
    AddFile(*folder_, "d/sub", EntryType::kFolder);
    AddFile(*folder_, "d/sub/y", EntryType::kEmpty);
    AddFile(*folder_, "d/gone", EntryType::kEmpty)->state = EntryState::kDeleted;
    AddFile(*folder_, "other", EntryType::kEmpty);
    VavoFileEntry escaping = VavoFileEntry::ConstructForPath(*folder_->GetFolderKey(),
                                                             PathVector::FromTokens({"d", "sub", ".."}, '/'),
                                                             folder_->GetRootPath(), EntryType::kEmpty);
    escaping.state = EntryState::kCreated;
    folder_->GetTree().AddEntry(escaping);
    for (const char* path : {"d", "d/x", "d/sub", "d/sub/y", "d/sub/.."})
      folder_->FindEntry(path)->SetSelectedForDownload(false);
  });
  const std::string dest = dir_.path() + "/dest";
  CaptureLog log;
  bool answer = false;
  OnCore([&] { answer = folder_->SelectFileForDownload(folder_->FindEntry("d"), dest); });
  EXPECT_TRUE(answer);
  WaitUntilControllerIdle(*folder_);

  EXPECT_TRUE(log.Contains("path \"d\" -> \"" + dest + "\" is now selected for download"));
  struct Case {
    const char* path;
    std::string bound;
  };
  for (const Case& c : {Case{"d", dest}, Case{"d/x", dest + "/x"}, Case{"d/sub", dest + "/sub"},
                        Case{"d/sub/y", dest + "/sub/y"}}) {
    SCOPED_TRACE(c.path);
    const VavoFileEntry entry = EntryAt(c.path);
    EXPECT_EQ(entry.GetDiskPath(), c.bound);
    EXPECT_TRUE(entry.IsSelectedForDownload());
    EXPECT_TRUE(log.Contains(std::string("Entry \"") + c.path + "\" is now selected for download"));
  }
  EXPECT_EQ(EntryAt("d/gone").GetDiskPath(), folder_root_ + "/d/gone");
  EXPECT_EQ(EntryAt("other").GetDiskPath(), folder_root_ + "/other");
  const VavoFileEntry escaping = EntryAt("d/sub/..");
  EXPECT_FALSE(escaping.IsSelectedForDownload());
  EXPECT_FALSE(escaping.HasAbsoluteDiskPath());
  EXPECT_TRUE(log.Contains("is not selected for download: its path leaves \"" + dest + "\""));
}

// A selection whose entry went before the queued binding ran does nothing.
TEST_F(VirtualFolderTest, SelectionOfARemovedEntryDoesNothing) {
  MakeFolder();
  const std::string dest = dir_.path() + "/dest";
  CaptureLog log;
  // A job on the root holds the queue: the selection waits behind it.
  Gate* gate = NewGate();
  JobLog jobs;
  OnCore([&] {
    folder_->QueueJobNormal(VavoFilesController::EntryJobPtr(new LoggingJob("hold", "", &jobs, gate)));
  });
  ASSERT_TRUE(jobs.WaitFor("hold perform"));
  OnCore([&] {
    VavoFileEntry* entry = AddFile(*folder_, "d", EntryType::kFolder);
    folder_->SelectFileForDownload(entry, dest);
    folder_->DropEntry(entry);
  });
  gate->Open();
  WaitUntilControllerIdle(*folder_);
  EXPECT_TRUE(log.Contains("path \"d\" -> \"" + dest + "\" is now selected for download"));
  EXPECT_FALSE(log.Contains("Entry \"d\" is now selected for download"));
  EXPECT_FALSE(EntryExists(dest));
}

// A file that changes on disk while it is sent leaves the synchronisation:
// it loses its binding to the location, its selection and its identity; an
// unchanged one, or a location no entry is bound to, changes nothing.
TEST_F(VirtualFolderTest, FileChangedOnDiskLeavesTheSynchronisation) {
  MakeFolder();
  auto torrents = std::make_shared<RecordingTorrentController>();
  OnCore([&] { folder_->GetRunContext()->set_torrent_controller(torrents); });
  const std::string a = dir_.WriteFile("src/a.txt", "first");
  Add(a, "a.txt");
  const auto event = [&](const std::string& path) {
    OnCore([&] {
      FileLocation location;
      location.path = path;
      location.LoadFileInfo(1);
      folder_->OnFsEvent(location, VavoFileInfo(), false, ScanOptions());
    });
  };
  CaptureLog log;
  event(a);
  event(dir_.WriteFile("src/unknown.txt", "unknown"));
  EXPECT_FALSE(log.Contains("has been changed on disk"));
  VavoFileEntry entry = EntryAt("a.txt");
  EXPECT_EQ(entry.GetDiskPath(), a);
  EXPECT_TRUE(entry.IsSelectedForDownload());
  EXPECT_TRUE(torrents->removals.empty());

  dir_.WriteFile("src/a.txt", "second, longer");
  event(a);
  // Its transfer, were one loaded, would send what is no longer there.
  EXPECT_EQ(torrents->removals,
            (std::vector<RecordingTorrentController::Removal>{{"a.txt", "file changed"}}));
  EXPECT_TRUE(
      log.Contains("file \"" + a +
                   "\" with tree path: \"a.txt\" has been changed on disk, removing from synchronization"));
  entry = EntryAt("a.txt");
  EXPECT_EQ(entry.state, EntryState::kCreated);
  EXPECT_FALSE(entry.HasAbsoluteDiskPath());
  EXPECT_FALSE(entry.IsSelectedForDownload());
  EXPECT_FALSE(entry.file_id.IsSet());
  VavoFileEntry* found = nullptr;
  OnCore([&] { found = folder_->GetEntryByAbsolutePath(a); });
  EXPECT_EQ(found, nullptr);
}

// An absolute path names the entry bound to exactly that location; a
// location nothing is bound to names none.
TEST_F(VirtualFolderTest, EntryIsFoundByTheLocationItIsBoundTo) {
  MakeFolder();
  const std::string a = dir_.WriteFile("src/a.txt", "a");
  const std::string b = dir_.WriteFile("src/b.txt", "b");
  Add("", "d");
  Add(a, "d/first.txt");
  Add(b, "second.txt");
  struct Case {
    std::string path;
    const char* tree_path;
  };
  for (const Case& c : {Case{a, "d/first.txt"}, Case{b, "second.txt"}, Case{a + "x", nullptr},
                        Case{dir_.path() + "/src", nullptr}}) {
    SCOPED_TRACE(c.path);
    std::string found = "none";
    OnCore([&] {
      if (VavoFileEntry* entry = folder_->GetEntryByAbsolutePath(c.path)) found = entry->GetPath();
    });
    EXPECT_EQ(found, c.tree_path ? c.tree_path : "none");
  }
}

// A recheck reads the entry's file again at its location: a change is
// reported to the listener.
TEST_F(VirtualFolderTest, RecheckReadsTheFileAtItsLocation) {
  MakeFolder();
  const std::string a = dir_.WriteFile("src/a.txt", "first");
  Add(a, "a.txt");
  dir_.WriteFile("src/a.txt", "second, longer");
  OnCore([&] { folder_->RecheckEntry(folder_->FindEntry("a.txt")); });
  WaitUntilControllerIdle(*folder_);
  EXPECT_EQ(Reports(), std::vector<std::string>{"OnFileOperationFailed " + a + " 2 changed on disk"});
}

// What a watched folder does is off: no ID file even with the mutex lock,
// no periodic or forced scans, no folder scans, and a mutex check that is
// done at once without a job.
TEST_F(VirtualFolderTest, WatchingScanningAndTheIdFileAreOff) {
  MakeFolder([](TransferSettings& s) { s.SetByIndex(kTransferJobMutexLock, true); });
  EXPECT_FALSE(EntryExists(folder_root_ + "/.vavo/ID"));
  CaptureLog log;
  OnCore([&] {
    EXPECT_FALSE(folder_->IsPeriodicScanEnabled());
    EXPECT_FALSE(folder_->InitPeriodicScan(true));
    EXPECT_FALSE(folder_->IsInitialPeriodic());
    folder_->StartPeriodicScan(true);
    EXPECT_FALSE(folder_->IsScanRequestPending());
    folder_->ForceScan("");
    folder_->QueueScanFolder(folder_root_, ScanOptions());
    EXPECT_TRUE(folder_->IsQueueIdle());

    ScheduledJob* check = folder_->GetCheckMutexTask();
    ASSERT_NE(check, nullptr);
    EXPECT_STREQ(check->task()->GetName(), "CheckMutexStub");
    EXPECT_TRUE(check->OnInvoke());
    EXPECT_EQ(check->alive(), 0);
    EXPECT_TRUE(folder_->IsQueueIdle());
  });
  EXPECT_FALSE(log.Contains("CheckMutexJob"));
}

}  // namespace

}  // namespace zuza
