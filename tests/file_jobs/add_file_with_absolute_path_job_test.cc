// Adding files by their absolute location to a folder of the share-files
// kinds: AddFileWithAbsolutePathJob and NewEntryWithAbsolutePathJob driven on
// a real virtual controller, with real files, its real queue, disk I/O,
// worker pool and database.

#include "file_jobs/add_file_with_absolute_path_job.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "entries/vavo_file_entry.h"
#include "file_jobs/new_entry_with_absolute_path_job.h"
#include "file_jobs/recording_files_controller_listener.h"
#include "files/vavo_file_info.h"
#include "files_controller/files_controller_db_fixture.h"
#include "settings/setting_ids.h"
#include "support/capture_log.h"
#include "support/temp_dir.h"

namespace zuza {

namespace {

class AddFileWithAbsolutePathJobTest : public FilesControllerDbTest {
 protected:
  void SetUp() override {
    FilesControllerDbTest::SetUp();
    folder_root_ = dir_.MakeDirs("folder");
    source_ = dir_.MakeDirs("src");
  }

  void TearDown() override {
    if (folder_) OnCore([&] { folder_->SetListener(nullptr); });
    FilesControllerDbTest::TearDown();
  }

  // A virtual folder at root (the fixture's own by default), reporting to
  // owner_.
  void MakeFolder(const std::function<void(TransferSettings&)>& configure = nullptr, std::string root = {}) {
    folder_ = NewController(configure, kShareFilesFcType);
    InitNewFolder(*folder_, root.empty() ? folder_root_ : root);
    OnCore([&] { folder_->SetListener(&owner_); });
  }

  // Makes the transfer keep to transfer_job_files_limit.
  void EnforceFilesLimit(int32_t limit) {
    OnCore([&] {
      folder_->settings()->SetByIndex(kTransferJobFilesLimit, limit);
      folder_->SetFilesLimitExempt(false);
    });
  }

  // Queues the job and waits until the controller's queue is idle.
  void Run(AddFileWithAbsolutePathJob* job) {
    OnCore([&] { folder_->QueueJobNormal(VavoFilesController::EntryJobPtr(job)); });
    WaitUntilControllerIdle(*folder_);
  }

  void AddPath(const std::string& abs_path, const std::string& tree_path, bool skip_errors = false) {
    AddFileWithAbsolutePathJob* job = nullptr;
    OnCore([&] { job = new AddFileWithAbsolutePathJob(*folder_, abs_path, tree_path, abs_path, skip_errors); });
    Run(job);
  }

  // The job of a directory found on disk, which keeps to the files limit.
  void AddFoundDirectory(const std::string& abs_path, const std::string& tree_path, bool skip_errors = false) {
    const VavoFileInfo info = GetVavoFileInfo(abs_path, 1);
    AddFileWithAbsolutePathJob* job = nullptr;
    OnCore([&] { job = new AddFileWithAbsolutePathJob(*folder_, info, tree_path, std::string(), skip_errors); });
    Run(job);
  }

  // The item indexed as a new entry at tree_path.
  void IndexAt(const std::string& abs_path, const std::string& tree_path, bool skip_errors = false) {
    const VavoFileInfo info = GetVavoFileInfo(abs_path, 1);
    OnCore([&] {
      folder_->QueueJobNormal(VavoFilesController::EntryJobPtr(
          new NewEntryWithAbsolutePathJob(*folder_, info, tree_path, abs_path, skip_errors)));
    });
    WaitUntilControllerIdle(*folder_);
  }

  VavoFileEntry EntryAt(const std::string& tree_path) { return TreeEntryCopy(*folder_, tree_path); }

  std::vector<std::string> Reports() {
    std::vector<std::string> reports;
    OnCore([&] { reports = owner_.calls; });
    std::erase_if(reports, [](const std::string& call) { return call.rfind("OnFileOperationFailed", 0) != 0; });
    return reports;
  }

  // Files of the tree, folders aside.
  size_t CountFileEntries() {
    size_t count = 0;
    OnCore([&] {
      for (VavoNode::_d_iterator it(folder_->GetTree().GetRoot()); !it.AtEnd(); ++it) {
        const VavoFileEntry* entry = it.Get()->GetData();
        if (entry && entry->type != EntryType::kFolder) ++count;
      }
    });
    return count;
  }

  std::string folder_root_;
  std::string source_;
  std::shared_ptr<VavoFilesController> folder_;
  RecordingFilesControllerListener owner_;
};

// A single file becomes an entry at its tree path that keeps the whole
// absolute location as its path on disk, hashed from that location; without
// a tree path, the file's name is its path.
TEST_F(AddFileWithAbsolutePathJobTest, SingleFileBecomesEntryBoundToItsLocation) {
  MakeFolder();
  const std::string a = dir_.WriteFile("src/a.txt", std::string(5000, 'a'));
  const std::string b = dir_.WriteFile("src/b.txt", std::string(7000, 'b'));
  OnCore([&] { AddFile(*folder_, "docs", EntryType::kFolder); });
  CaptureLog log;
  AddPath(a, "docs/first.txt");
  AddPath(b, "");

  const VavoFileEntry first = EntryAt("docs/first.txt");
  ASSERT_EQ(first.state, EntryState::kCreated);
  EXPECT_EQ(first.type, EntryType::kFile);
  EXPECT_EQ(first.size, 5000);
  EXPECT_FALSE(first.file_hash.IsEmpty());
  EXPECT_EQ(first.GetDiskPath(), a);
  EXPECT_TRUE(log.Contains("add file \"" + a + "\" with tree path \"docs/first.txt\""));
  EXPECT_TRUE(log.Contains("tf completed for \"" + a + "\""));

  const VavoFileEntry second = EntryAt("b.txt");
  ASSERT_EQ(second.state, EntryState::kCreated);
  EXPECT_EQ(second.size, 7000);
  EXPECT_EQ(second.GetDiskPath(), b);
  EXPECT_TRUE(Reports().empty());
}

// An item whose parent folder is not in the tree is skipped before anything
// is read: no listing, no entry, no report.
TEST_F(AddFileWithAbsolutePathJobTest, ParentNotInTreeIsSkipped) {
  MakeFolder();
  const std::string a = dir_.WriteFile("src/a.txt", "content");
  CaptureLog log;
  AddPath(a, "missing/a.txt");

  EXPECT_EQ(EntryAt("missing/a.txt").state, EntryState::kInvalid);
  EXPECT_EQ(CountFileEntries(), 0u);
  EXPECT_FALSE(log.Contains("add file \"" + a + "\""));
  EXPECT_TRUE(Reports().empty());
}

// Added again, an unchanged file is left alone; a changed one is reported
// as changed on disk, unless the folder ignores modified files.
TEST_F(AddFileWithAbsolutePathJobTest, FileAlreadyInTreeIsCheckedAgainstDisk) {
  for (const bool ignore_modified : {false, true}) {
    SCOPED_TRACE(ignore_modified);
    const std::string source = dir_.MakeDirs(ignore_modified ? "src-ignoring" : "src-reporting");
    const std::string root = dir_.MakeDirs(ignore_modified ? "folder-ignoring" : "folder-reporting");
    MakeFolder([&](TransferSettings& s) { s.SetByIndex(kIgnoreModifiedFiles, ignore_modified); }, root);
    const std::string a = source + "/a.txt";
    dir_.WriteFile((ignore_modified ? "src-ignoring" : "src-reporting") + std::string("/a.txt"), "first");
    AddPath(a, "a.txt");
    const ByteVector first_hash = EntryAt("a.txt").file_hash.ToBytes();
    ASSERT_FALSE(first_hash.empty());

    CaptureLog log;
    AddPath(a, "a.txt");
    EXPECT_FALSE(log.Contains("tf completed for \"" + a + "\""));
    EXPECT_TRUE(Reports().empty());

    dir_.WriteFile((ignore_modified ? "src-ignoring" : "src-reporting") + std::string("/a.txt"), "second, longer");
    AddPath(a, "a.txt");
    EXPECT_TRUE(log.Contains("with tree path \"a.txt\" was changed on disk"));
    EXPECT_FALSE(log.Contains("tf completed for \"" + a + "\""));
    EXPECT_EQ(EntryAt("a.txt").file_hash.ToBytes(), first_hash);
    if (ignore_modified) {
      EXPECT_TRUE(Reports().empty());
    } else {
      EXPECT_EQ(Reports(), std::vector<std::string>{"OnFileOperationFailed " + a + " 2 changed on disk"});
    }
    OnCore([&] {
      folder_->SetListener(nullptr);
      owner_.calls.clear();
    });
  }
}

// A path that cannot be read ends the addition with a report; with
// skip_errors it is only logged, unless it is the source root itself.
TEST_F(AddFileWithAbsolutePathJobTest, UnreadablePathIsReportedUnlessSkipped) {
  MakeFolder();
  const std::string missing = source_ + "/missing.txt";
  struct Case {
    bool skip_errors;
    std::string source_root;
    bool reported;
  };
  const Case cases[] = {
      {false, missing, true},
      {true, missing, true},
      {true, source_, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.skip_errors << " " << c.source_root);
    OnCore([&] { owner_.calls.clear(); });
    CaptureLog log;
    AddFileWithAbsolutePathJob* job = nullptr;
    OnCore([&] { job = new AddFileWithAbsolutePathJob(*folder_, missing, "missing.txt", c.source_root, c.skip_errors); });
    Run(job);
    const std::string line = "unable to add file \"" + missing + "\" with tree path \"missing.txt\", error - " +
                             std::to_string(ENOENT);
    if (c.reported) {
      EXPECT_EQ(Reports(), std::vector<std::string>{"OnFileOperationFailed " + missing + " " +
                                                    std::to_string(ENOENT) + " unable to obtain file info"});
      EXPECT_TRUE(log.Contains(line));
      EXPECT_FALSE(log.Contains(line + " (skipping this file due to settings)"));
    } else {
      EXPECT_TRUE(Reports().empty());
      EXPECT_TRUE(log.Contains(line + " (skipping this file due to settings)"));
    }
    EXPECT_EQ(CountFileEntries(), 0u);
  }
}

// A path of no type the folder keeps (a named pipe) ends the addition with
// a report; with skip_errors it is only logged and nothing is indexed.
TEST_F(AddFileWithAbsolutePathJobTest, UnknownFileTypeIsReportedUnlessSkipped) {
  MakeFolder();
  const std::string pipe = source_ + "/pipe";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  for (const bool skip_errors : {false, true}) {
    SCOPED_TRACE(skip_errors);
    OnCore([&] { owner_.calls.clear(); });
    CaptureLog log;
    AddPath(pipe, "pipe", skip_errors);
    const std::string line = "unable to add file \"" + pipe + "\" with tree path \"pipe\" - unknown file type";
    if (skip_errors) {
      EXPECT_TRUE(log.Contains(line + " (skipping this file due to settings)"));
      EXPECT_TRUE(Reports().empty());
    } else {
      EXPECT_TRUE(log.Contains(line));
      EXPECT_EQ(Reports(), std::vector<std::string>{"OnFileOperationFailed " + pipe + " 2 unknown file type"});
    }
    EXPECT_EQ(EntryAt("pipe").state, EntryState::kInvalid);
  }
}

// A listing passes by what the folder does not take: ignored names (below
// the source root) and items of no known type.
TEST_F(AddFileWithAbsolutePathJobTest, ListingPassesByIgnoredAndUnknownItems) {
  MakeFolder();
  const std::string d = dir_.MakeDirs("src/d");
  dir_.WriteFile("src/d/kept.txt", "kept");
  dir_.WriteFile("src/d/.DS_Store", "ignored");
  const std::string pipe = d + "/pipe";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  IndexAt(d, "d");
  CaptureLog log;
  AddFileWithAbsolutePathJob* job = nullptr;
  OnCore([&] { job = new AddFileWithAbsolutePathJob(*folder_, GetVavoFileInfo(d, 1), "d", source_, false); });
  Run(job);

  EXPECT_EQ(EntryAt("d/kept.txt").state, EntryState::kCreated);
  EXPECT_EQ(EntryAt("d/.DS_Store").state, EntryState::kInvalid);
  EXPECT_EQ(EntryAt("d/pipe").state, EntryState::kInvalid);
  EXPECT_TRUE(log.Contains("skip entry with path \"" + pipe + "\" due to unknown file type"));
  EXPECT_TRUE(Reports().empty());
}

// Under a files limit of 100 a listing slice takes at most 10 items: it
// stops at the 11th, and a continuation lists the rest, until every file is
// in the tree.
TEST_F(AddFileWithAbsolutePathJobTest, FilesLimitBoundsEachListingSlice) {
  struct Case {
    int files;
    size_t slices_cut;
  };
  for (const Case c : {Case{10, 0}, Case{11, 1}, Case{21, 1}, Case{22, 2}}) {
    SCOPED_TRACE(c.files);
    // The listed folder is the virtual folder's root, whose items are all
    // new files: no folder entry is made on the way.
    const std::string name = "limited" + std::to_string(c.files);
    const std::string root = dir_.MakeDirs(name);
    for (int i = 0; i < c.files; ++i) dir_.WriteFile(name + "/f" + std::to_string(i), "x" + std::to_string(i));
    MakeFolder(nullptr, root);
    EnforceFilesLimit(100);

    CaptureLog log;
    AddFoundDirectory(root, "");
    EXPECT_EQ(log.CountLines("abort listing \"" + root + "\" - can't list more than 10 entries at once"),
              c.slices_cut);
    EXPECT_EQ(CountFileEntries(), static_cast<size_t>(c.files));
    for (int i = 0; i < c.files; ++i) {
      const VavoFileEntry entry = EntryAt("f" + std::to_string(i));
      EXPECT_EQ(entry.GetDiskPath(), root + "/f" + std::to_string(i));
    }
    EXPECT_TRUE(Reports().empty());
    OnCore([&] { folder_->SetListener(nullptr); });
  }
}

// A chain that finds the files limit reached parks itself in the controller
// instead of running, keeping its listing; the queue is idle meanwhile, and
// stopping the controller drops the parked job.
TEST_F(AddFileWithAbsolutePathJobTest, ReachedFilesLimitParksTheJob) {
  const std::string root = dir_.MakeDirs("parked");
  for (int i = 0; i < 6; ++i) dir_.WriteFile("parked/f" + std::to_string(i), "x");
  MakeFolder(nullptr, root);
  // One item per slice: the limit is checked before each.
  EnforceFilesLimit(3);

  CaptureLog log;
  AddFoundDirectory(root, "");
  EXPECT_TRUE(log.Contains("postpone job for \"" + root + "\", files limit reached"));
  EXPECT_EQ(CountFileEntries(), 3u);
  size_t parked = 0;
  int32_t indexing = 0;
  OnCore([&] {
    parked = folder_->GetPostponedJobCount();
    indexing = folder_->indexing_jobs;
  });
  EXPECT_EQ(parked, 1u);
  EXPECT_EQ(indexing, 1);

  OnCore([&] {
    folder_->Stop();
    parked = folder_->GetPostponedJobCount();
    indexing = folder_->indexing_jobs;
  });
  EXPECT_EQ(parked, 0u);
  EXPECT_EQ(indexing, 0);
}

// A sub-directory of a folder in the tree is listed into entries below that
// folder; listed completely under a files limit, the folder gets its
// fully-listed mark.
TEST_F(AddFileWithAbsolutePathJobTest, ListedDirectoryFillsItsFolder) {
  MakeFolder();
  EnforceFilesLimit(100);
  const std::string d = dir_.MakeDirs("src/d");
  for (const char* name : {"one", "two", "three"}) dir_.WriteFile(std::string("src/d/") + name, name);
  IndexAt(d, "d");
  ASSERT_EQ(EntryAt("d").type, EntryType::kFolder);

  AddFoundDirectory(d, "d");
  for (const char* name : {"one", "two", "three"}) {
    const VavoFileEntry entry = EntryAt(std::string("d/") + name);
    EXPECT_EQ(entry.state, EntryState::kCreated) << name;
    EXPECT_EQ(entry.GetDiskPath(), d + "/" + name);
  }
  bool marked = false;
  OnCore([&] { marked = folder_->FindEntry("d")->HasFlag(VavoFileEntry::kAddedWithAbsolutePath); });
  EXPECT_TRUE(marked);
  EXPECT_TRUE(Reports().empty());
}

// Sub-directories of a listed directory: one the tree has already is listed
// by a job of its own before the listing goes on; a new one gets its folder
// entry first. The files after them are still taken in.
TEST_F(AddFileWithAbsolutePathJobTest, SubDirectoriesAreTakenInBeforeTheListingGoesOn) {
  MakeFolder();
  EnforceFilesLimit(100);
  const std::string d = dir_.MakeDirs("src/d");
  const std::string known = dir_.MakeDirs("src/d/known");
  IndexAt(d, "d");
  IndexAt(known, "d/known");
  ASSERT_EQ(EntryAt("d/known").type, EntryType::kFolder);
  dir_.WriteFile("src/d/known/inner.txt", "inner");
  dir_.MakeDirs("src/d/fresh");
  dir_.WriteFile("src/d/after.txt", "after");

  AddFoundDirectory(d, "d");
  EXPECT_EQ(EntryAt("d/known/inner.txt").GetDiskPath(), known + "/inner.txt");
  const VavoFileEntry fresh = EntryAt("d/fresh");
  EXPECT_EQ(fresh.type, EntryType::kFolder);
  EXPECT_EQ(fresh.GetDiskPath(), d + "/fresh");
  EXPECT_EQ(EntryAt("d/after.txt").GetDiskPath(), d + "/after.txt");
  bool known_marked = false;
  OnCore([&] { known_marked = folder_->FindEntry("d/known")->HasFlag(VavoFileEntry::kAddedWithAbsolutePath); });
  EXPECT_TRUE(known_marked);
  EXPECT_TRUE(Reports().empty());
}

// A job made from an entry reads the entry's file again at its absolute
// location: unchanged, nothing happens; changed, it is reported.
TEST_F(AddFileWithAbsolutePathJobTest, JobFromEntryChecksItsFileAgain) {
  MakeFolder();
  const std::string a = dir_.WriteFile("src/a.txt", "first");
  AddPath(a, "a.txt");
  const auto recheck = [&] {
    AddFileWithAbsolutePathJob* job = nullptr;
    OnCore([&] {
      job = new AddFileWithAbsolutePathJob(*folder_, folder_->FindEntry("a.txt"));
      EXPECT_EQ(job->abs_path(), a);
      EXPECT_EQ(job->tree_path(), "a.txt");
    });
    Run(job);
  };
  CaptureLog log;
  recheck();
  EXPECT_TRUE(log.Contains("add file \"" + a + "\" with tree path \"a.txt\""));
  EXPECT_TRUE(Reports().empty());

  dir_.WriteFile("src/a.txt", "second, longer");
  recheck();
  EXPECT_EQ(Reports(), std::vector<std::string>{"OnFileOperationFailed " + a + " 2 changed on disk"});
}

// A folder found on disk is added through the controller's scan entry
// point, which the virtual kind answers with an addition by absolute path.
TEST_F(AddFileWithAbsolutePathJobTest, ScanOfFoundFolderAddsItsContent) {
  MakeFolder();
  const std::string d = dir_.MakeDirs("src/found");
  dir_.WriteFile("src/found/inner.txt", "inner");
  IndexAt(d, "found");
  const VavoFileInfo info = GetVavoFileInfo(d, 1);
  OnCore([&] { folder_->QueueScanFileInfo(folder_->FindEntry("found"), info, ScanOptions()); });
  WaitUntilControllerIdle(*folder_);

  const VavoFileEntry inner = EntryAt("found/inner.txt");
  EXPECT_EQ(inner.state, EntryState::kCreated);
  EXPECT_EQ(inner.GetDiskPath(), d + "/inner.txt");
}

// A directory that cannot be listed ends the addition with a report; with
// skip_errors the addition just ends.
TEST_F(AddFileWithAbsolutePathJobTest, UnlistableDirectoryIsReportedUnlessSkipped) {
  MakeFolder();
  for (const bool skip_errors : {false, true}) {
    SCOPED_TRACE(skip_errors);
    // The folder's own follow-up additions (the scan of the new folder's
    // entry) skip errors as the job does.
    OnCore([&] {
      owner_.calls.clear();
      folder_->settings()->SetByIndex(kTransferJobSkipLockedFiles, skip_errors);
    });
    // Read while it exists; gone when it is listed.
    const std::string gone = dir_.MakeDirs(skip_errors ? "src/gone-skipped" : "src/gone");
    const VavoFileInfo info = GetVavoFileInfo(gone, 1);
    ASSERT_EQ(rmdir(gone.c_str()), 0);
    CaptureLog log;
    AddFileWithAbsolutePathJob* job = nullptr;
    OnCore([&] { job = new AddFileWithAbsolutePathJob(*folder_, info, "gone", source_, skip_errors); });
    Run(job);
    if (skip_errors) {
      EXPECT_TRUE(Reports().empty());
    } else {
      EXPECT_TRUE(log.Contains("scan folder job for path \"" + gone + "\" failed, error = " + std::to_string(ENOENT)));
      EXPECT_EQ(Reports(), std::vector<std::string>{"OnFileOperationFailed " + gone + " " + std::to_string(ENOENT) +
                                                    " unable to list folder children"});
    }
  }
}

// A changed file that the folder ignores does not end the addition of its
// directory: the new file beside it is taken in, nothing is reported, and
// the directory, listed completely, gets its mark.
TEST_F(AddFileWithAbsolutePathJobTest, IgnoredChangeDoesNotEndTheAddition) {
  MakeFolder([](TransferSettings& s) { s.SetByIndex(kIgnoreModifiedFiles, true); });
  EnforceFilesLimit(100);
  const std::string d = dir_.MakeDirs("src/d");
  const std::string old_file = dir_.WriteFile("src/d/old.txt", "old");
  IndexAt(d, "d");
  AddPath(old_file, "d/old.txt");
  ASSERT_EQ(EntryAt("d/old.txt").state, EntryState::kCreated);
  dir_.WriteFile("src/d/old.txt", "old, then changed");
  dir_.WriteFile("src/d/new.txt", "new");

  CaptureLog log;
  AddFoundDirectory(d, "d");
  EXPECT_TRUE(log.Contains("with tree path \"d/old.txt\" was changed on disk"));
  EXPECT_EQ(EntryAt("d/new.txt").state, EntryState::kCreated);
  EXPECT_TRUE(Reports().empty());
  bool marked = false;
  OnCore([&] { marked = folder_->FindEntry("d")->HasFlag(VavoFileEntry::kAddedWithAbsolutePath); });
  EXPECT_TRUE(marked);
}

// A file added by its absolute location and recorded as synced is known as
// synced by that location when the folder is restored, which the listings
// of a restarted transfer ask.
TEST_F(AddFileWithAbsolutePathJobTest, FileRecordedAsSyncedIsKnownByItsLocation) {
  MakeFolder();
  const std::string a = dir_.WriteFile("src/a.txt", "synced");
  const std::string b = dir_.WriteFile("src/b.txt", "not synced");
  AddPath(a, "a.txt");
  std::string database;
  OnCore([&] {
    folder_->SetListener(nullptr);
    folder_->RecordSyncedFile(folder_->FindEntry("a.txt"));
    folder_->SaveFiles(true, false);
    database = folder_->GetDatabase()->GetMainDb().GetPath();
  });
  Release(folder_);

  auto restored = NewController(nullptr, kShareFilesFcType);
  InitRestoredFolder(*restored, folder_root_, SavedWithDatabase(database.substr(database.rfind('/') + 1)), false);
  bool a_synced = false;
  bool b_synced = true;
  OnCore([&] {
    b_synced = restored->WasFileSynced(GetVavoFileInfo(b, 0));
    a_synced = restored->WasFileSynced(GetVavoFileInfo(a, 0));
  });
  EXPECT_FALSE(b_synced);
  EXPECT_TRUE(a_synced);
}

// Two new-entry jobs for one new file: the second finds the entry made by
// the first, and the file is checked again by its absolute location, which
// finds it unchanged; nothing reaches the handling of paths below the root.
TEST_F(AddFileWithAbsolutePathJobTest, SecondJobForTheSameFileIsOutdated) {
  MakeFolder();
  const std::string a = dir_.WriteFile("src/a.txt", "twice");
  const VavoFileInfo info = GetVavoFileInfo(a, 1);
  CaptureLog log;
  OnCore([&] {
    for (int i = 0; i < 2; ++i)
      folder_->QueueJobNormal(VavoFilesController::EntryJobPtr(
          new NewEntryWithAbsolutePathJob(*folder_, info, "a.txt", a, false)));
  });
  WaitUntilControllerIdle(*folder_);
  EXPECT_TRUE(log.Contains("Entry job \"NewEntryWithAbsolutePathJob\" for path \"a.txt\" is outdated, skip"));
  EXPECT_EQ(CountFileEntries(), 1u);
  EXPECT_EQ(EntryAt("a.txt").GetDiskPath(), a);
  EXPECT_TRUE(log.Contains("add file \"" + a + "\" with tree path \"a.txt\""));
  EXPECT_EQ(log.CountLines("tf completed for \"" + a + "\""), 1u);
  EXPECT_FALSE(log.Contains("assert failed"));
  EXPECT_FALSE(log.Contains("fs event"));
  EXPECT_TRUE(Reports().empty());
}

// A file that cannot be indexed is reported to the listener when its
// new-entry job goes, unless the job was told to leave no marks; it is not
// checked again as a path of the folder.
TEST_F(AddFileWithAbsolutePathJobTest, FailedIndexingIsReportedUnlessSkipped) {
  MakeFolder();
  for (const bool skip_errors : {false, true}) {
    SCOPED_TRACE(skip_errors);
    OnCore([&] { owner_.calls.clear(); });
    const std::string path = dir_.WriteFile(skip_errors ? "src/vanishing-skipped" : "src/vanishing", "content");
    const VavoFileInfo info = GetVavoFileInfo(path, 1);
    ASSERT_EQ(unlink(path.c_str()), 0);
    CaptureLog log;
    const std::string tree_path = skip_errors ? "vanishing-skipped" : "vanishing";
    OnCore([&] {
      folder_->QueueJobNormal(VavoFilesController::EntryJobPtr(
          new NewEntryWithAbsolutePathJob(*folder_, info, tree_path, path, skip_errors)));
    });
    WaitUntilControllerIdle(*folder_);
    EXPECT_TRUE(log.Contains("cancelling new entry job for \"" + path + "\" - failed to init tf"));
    // The location is outside the root: no file-system event is made of it.
    EXPECT_FALSE(log.Contains("assert failed"));
    EXPECT_FALSE(log.Contains("got fs event"));
    if (skip_errors) {
      EXPECT_TRUE(Reports().empty());
    } else {
      EXPECT_EQ(Reports(), std::vector<std::string>{"OnFileOperationFailed " + path + " " + std::to_string(ENOENT) +
                                                    " can't open file for indexing"});
    }
  }
}

}  // namespace

}  // namespace zuza
