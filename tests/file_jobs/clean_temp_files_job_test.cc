// The start-up clean-up of partial-download files in a folder's prefs
// folder, through the folder's job queue on real files.

#include "file_jobs/clean_temp_files_job.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "entries/vavo_file_entry.h"
#include "files_controller/local_changes_fixture.h"
#include "files_controller/vavo_files_controller.h"
#include "support/capture_log.h"
#include "support/file_checks.h"

namespace zuza {

namespace {

bool TempFileTestExists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

class CleanTempFilesJobTest : public LocalChangesTest {
 protected:
  // The partial-download file of the entry at the path, written now; its
  // absolute path.
  std::string WriteTempFileOf(const std::string& path) {
    std::string temp;
    OnCore([&] {
      const VavoFileEntry* entry = folder_->GetEntryByPath(path);
      ASSERT_NE(entry, nullptr) << path;
      temp = entry->GetTempPath(folder_->GetPrefsFolderName(), VavoFileEntry::kTempDownloadSuffix);
    });
    WriteRaw(temp);
    return temp;
  }

  void WriteRaw(const std::string& absolute) {
    ASSERT_EQ(absolute.compare(0, dir_.path().size() + 1, dir_.path() + "/"), 0) << absolute;
    dir_.WriteFile(absolute.substr(dir_.path().size() + 1), "partial");
  }

  std::string Prefs(const std::string& name) const { return root_ + "/.vavo/" + name; }

  void Change(const std::string& path, const std::function<void(VavoFileEntry&)>& change) {
    OnCore([&] {
      VavoFileEntry* entry = folder_->GetEntryByPath(path);
      ASSERT_NE(entry, nullptr) << path;
      change(*entry);
    });
  }

  // Queued as the manager does for a restored folder, run to its end.
  void RunCleanTempFiles(CaptureLog& log) {
    OnCore([&] { folder_->QueueCleanTempFiles(); });
    ASSERT_TRUE(log.WaitFor("Clean temp files job completed"));
    WaitUntilControllerIdle(*folder_);
  }

  VavoFileInfo::FileID NextId() { return VavoFileInfo::FileID(77, ++ids_); }

 private:
  uint64_t ids_ = 0;
};

TEST_F(CleanTempFilesJobTest, KeepsWantedDownloadsAndDeletesThoseNoLongerWanted) {
  AddWanted("wanted.bin", NextId());
  AddIndexed("dir_wanted", "");
  AddWanted("dir_wanted/nested.bin", NextId());
  AddIndexed("done.txt", "complete");
  AddWanted("deselected.bin", NextId());
  AddWanted("ignored.bin", NextId());
  AddWanted("invalidated.bin", NextId());
  AddWanted("deleted.bin", NextId());
  Change("deselected.bin", [](VavoFileEntry& e) { e.SetSelectedForDownload(false); });
  Change("ignored.bin", [](VavoFileEntry& e) { e.SetFlag(VavoFileEntry::kIgnored, true); });
  Change("invalidated.bin", [](VavoFileEntry& e) { e.SetFlag(VavoFileEntry::kInvalidated, true); });
  Change("deleted.bin", [](VavoFileEntry& e) { e.state = EntryState::kDeleted; });
  WaitUntilControllerIdle(*folder_);

  const std::string wanted = WriteTempFileOf("wanted.bin");
  const std::string nested = WriteTempFileOf("dir_wanted/nested.bin");
  std::vector<std::string> unwanted;
  for (const char* path : {"done.txt", "deselected.bin", "ignored.bin", "invalidated.bin", "deleted.bin"}) {
    unwanted.push_back(WriteTempFileOf(path));
  }
  // Partial downloads of entries the tree does not have are left alone.
  WriteRaw(Prefs("0123456789ABCDEF0123456789ABCDEF01234567.!vavo"));
  WriteRaw(Prefs(".!vavo"));
  WriteRaw(Prefs("not_a_partial.!vavo.txt"));

  CaptureLog log;
  RunCleanTempFiles(log);

  EXPECT_TRUE(TempFileTestExists(wanted));
  EXPECT_TRUE(TempFileTestExists(nested));
  for (const std::string& path : unwanted) EXPECT_FALSE(TempFileTestExists(path)) << path;
  EXPECT_TRUE(TempFileTestExists(Prefs("0123456789ABCDEF0123456789ABCDEF01234567.!vavo")));
  EXPECT_TRUE(TempFileTestExists(Prefs(".!vavo")));
  EXPECT_TRUE(TempFileTestExists(Prefs("not_a_partial.!vavo.txt")));
  EXPECT_TRUE(log.Contains("]: Clean temp files job started"));
  EXPECT_TRUE(log.Contains("]: Cleanup of temp files skips 2 files"));
  // The entries themselves are not touched.
  EXPECT_EQ(StateOf("wanted.bin"), EntryState::kCreated);
  EXPECT_EQ(StateOf("deselected.bin"), EntryState::kCreated);
}

TEST_F(CleanTempFilesJobTest, PrefsFolderWithoutPartialDownloadsCompletesQuietly) {
  AddIndexed("done.txt", "complete");
  WriteRaw(Prefs("other.txt"));

  CaptureLog log;
  RunCleanTempFiles(log);

  EXPECT_TRUE(TempFileTestExists(Prefs("other.txt")));
  EXPECT_FALSE(log.Contains("Cleanup of temp files skips"));
}

TEST_F(CleanTempFilesJobTest, LaterPhasesNeverReadTheTree) {
  // Entries may change or go once the setup has run: the phases off the core
  // thread work on what the setup took. Run phase by phase here, with the
  // entries dropped from the tree after the setup (a read through a kept
  // pointer would be a use after free).
  AddWanted("wanted.bin", NextId());
  AddIndexed("done.txt", "complete");
  const std::string wanted = WriteTempFileOf("wanted.bin");
  const std::string done = WriteTempFileOf("done.txt");
  WaitUntilControllerIdle(*folder_);

  CaptureLog log;
  std::unique_ptr<CleanTempFilesJob> job;
  OnCore([&] {
    job = std::make_unique<CleanTempFilesJob>(*folder_);
    EXPECT_EQ(job->SetupPhase(folder_.get()), JobState::kPerformDisk);
    folder_->DropEntry(folder_->GetEntryByPath("wanted.bin"));
    folder_->DropEntry(folder_->GetEntryByPath("done.txt"));
  });
  EXPECT_EQ(job->DiskPhase(nullptr), JobState::kPerform);
  EXPECT_EQ(job->temp_names.size(), 2u);
  EXPECT_EQ(job->WorkerPhase(nullptr), JobState::kPerformDisk);
  ASSERT_EQ(job->removals.size(), 1u);
  EXPECT_EQ(job->removals[0].GetPath(), "done.txt");
  EXPECT_TRUE(job->candidates.empty());
  EXPECT_TRUE(job->temp_names.empty());
  EXPECT_EQ(job->DiskPhase(nullptr), JobState::kComplete);
  EXPECT_TRUE(TempFileTestExists(wanted));
  EXPECT_FALSE(TempFileTestExists(done));
  EXPECT_FALSE(log.Contains("Cleanup of temp files skips"));
  OnCore([&] {
    job->Complete(folder_.get());
    job.reset();
  });
  EXPECT_TRUE(log.Contains("]: Clean temp files job completed"));
}

TEST_F(CleanTempFilesJobTest, UnreadablePrefsFolderDeletesNothing) {
  AddIndexed("done.txt", "complete");
  const std::string done = WriteTempFileOf("done.txt");
  WaitUntilControllerIdle(*folder_);
  std::unique_ptr<CleanTempFilesJob> job;
  OnCore([&] {
    job = std::make_unique<CleanTempFilesJob>(*folder_);
    job->SetupPhase(folder_.get());
  });
  // Unreadable to the unprivileged user, whoever runs the test.
  ASSERT_EQ(chmod(Prefs("").c_str(), 0), 0);
  struct Phases {
    CleanTempFilesJob* job;
    int result = -1;
  } phases{job.get()};
  const int status = RunUnprivileged(
      root_.c_str(),
      [](void* context) {
        auto* p = static_cast<Phases*>(context);
        if (p->job->DiskPhase(nullptr) != JobState::kPerform) return 1;
        if (!p->job->temp_names.empty()) return 2;
        return p->job->WorkerPhase(nullptr) == JobState::kComplete ? 0 : 3;
      },
      &phases);
  ASSERT_EQ(chmod(Prefs("").c_str(), 0755), 0);
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(TempFileTestExists(done));
  OnCore([&] { job.reset(); });
}

TEST(CleanTempFilesJobKeep, OnlyAWantedUnfinishedDownloadWithContentKeepsItsFile) {
  const auto key = UnmanagedFolderKey::Create(*VavoSecret::GenerateWithPrefixG());
  auto make = [&](EntryType type, int64_t size) {
    VavoFileEntry entry = VavoFileEntry::ConstructForPathWithContent(
        *key, PathVector("f.bin"), "/root", std::vector<uint8_t>(20, 7), 1, size, type);
    entry.state = EntryState::kCreated;
    entry.SetSelectedForDownload(true);
    return entry;
  };
  EXPECT_TRUE(CleanTempFilesJob::KeepsTempFile(make(EntryType::kFile, 5)));
  EXPECT_TRUE(CleanTempFilesJob::KeepsTempFile(make(EntryType::kStream, 5)));
  EXPECT_FALSE(CleanTempFilesJob::KeepsTempFile(make(EntryType::kFile, 0)));
  EXPECT_FALSE(CleanTempFilesJob::KeepsTempFile(make(EntryType::kFolder, 0)));
  VavoFileEntry finished = make(EntryType::kFile, 5);
  finished.have_pieces = finished.total_pieces;
  EXPECT_FALSE(CleanTempFilesJob::KeepsTempFile(finished));
  VavoFileEntry deselected = make(EntryType::kFile, 5);
  deselected.SetSelectedForDownload(false);
  EXPECT_FALSE(CleanTempFilesJob::KeepsTempFile(deselected));
  VavoFileEntry ignored = make(EntryType::kFile, 5);
  ignored.SetFlag(VavoFileEntry::kIgnored, true);
  EXPECT_FALSE(CleanTempFilesJob::KeepsTempFile(ignored));
  VavoFileEntry invalidated = make(EntryType::kFile, 5);
  invalidated.SetFlag(VavoFileEntry::kInvalidated, true);
  EXPECT_FALSE(CleanTempFilesJob::KeepsTempFile(invalidated));
  VavoFileEntry deleted = make(EntryType::kFile, 5);
  deleted.state = EntryState::kDeleted;
  EXPECT_FALSE(CleanTempFilesJob::KeepsTempFile(deleted));
}

}  // namespace

}  // namespace zuza
