// The removal of a receiving share-files folder's unfinished direct
// downloads: which temporary files CleanupUnfinishedFilesJob collects from
// a real tree, that its run deletes exactly those (a file already gone is
// no failure), and that the queued job does so on the folder's disk I/O.

#include "file_jobs/cleanup_unfinished_files_job.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "entries/vavo_file_entry.h"
#include "files_controller/files_controller_db_fixture.h"
#include "identity/unmanaged_folder_key.h"
#include "identity/vavo_secret.h"
#include "support/capture_log.h"
#include "support/file_checks.h"
#include "support/temp_dir.h"

namespace zuza {

namespace {

constexpr uint32_t kPieces = 4;

class CleanupUnfinishedFilesJobTest : public FilesControllerDbTest {
 protected:
  void SetUp() override {
    FilesControllerDbTest::SetUp();
    root_ = dir_.MakeDirs("folder");
    folder_ = NewController(nullptr, kReadOnlyShareFilesFcType);
    InitNewFolder(*folder_, root_);
  }

  // A file of four pieces at path: its content hash known, have pieces
  // held, selected or not, downloaded directly or not. Its temporary
  // download file is written unless absent; the path of that file.
  std::string AddDownload(const std::string& path, uint32_t have, bool selected, bool direct,
                          bool absent = false) {
    std::string temp;
    OnCore([&] {
      VavoFileEntry* entry = AddFile(*folder_, path);
      const uint8_t hash[20] = {0x5A, 0x01};
      entry->SetContent(*folder_->GetFolderKey(), hash, 4 * 16384, kPieces);
      entry->have_pieces = have;
      entry->SetFlag(VavoFileEntry::kSelectedForDl, selected);
      entry->SetFlag(VavoFileEntry::kDirectTransfer, direct);
      temp = entry->GetTempDownloadPath(folder_->GetPathSeparator(), folder_->GetPrefsFolderName());
    });
    if (!absent) dir_.WriteFile(temp.substr(dir_.path().size() + 1), "partial");
    return temp;
  }

  std::string root_;
  std::shared_ptr<VavoFilesController> folder_;
};

// Only unfinished direct downloads of live files are collected: complete
// files, downloads that were not direct, files not wanted any more and files
// below a deleted folder keep their temporary files; one already gone is
// skipped without a failure.
TEST_F(CleanupUnfinishedFilesJobTest, DeletesOnlyUnfinishedDirectDownloads) {
  struct Case {
    const char* path;
    uint32_t have;
    bool selected;
    bool direct;
    bool deleted;
  };
  const Case cases[] = {
      {"unfinished", 1, true, true, true},
      {"complete", kPieces, true, true, false},
      {"not-direct", 0, true, false, false},
      {"unselected", 0, false, true, false},
  };
  std::vector<std::string> temps;
  for (const Case& c : cases) temps.push_back(AddDownload(c.path, c.have, c.selected, c.direct));
  OnCore([&] { AddFile(*folder_, "gone", EntryType::kFolder)->state = EntryState::kDeleted; });
  const std::string below_deleted = AddDownload("gone/inside", 0, true, true);
  const std::string absent = AddDownload("absent", 0, true, true, true);

  CaptureLog log;
  std::unique_ptr<CleanupUnfinishedFilesJob> job;
  OnCore([&] { job = std::make_unique<CleanupUnfinishedFilesJob>(*folder_); });
  EXPECT_TRUE(log.Contains("Cleanup for path \"" + root_ + "\""));
  std::vector<std::string> collected = job->files();
  std::sort(collected.begin(), collected.end());
  std::vector<std::string> expected{temps[0], absent};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(collected, expected);

  EXPECT_TRUE(job->Run());
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].path);
    EXPECT_EQ(EntryExists(temps[i]), !cases[i].deleted);
  }
  EXPECT_TRUE(EntryExists(below_deleted));
}

// Queued, the job runs on the folder's disk I/O and deletes the files it
// collected; the tree is left as it was.
TEST_F(CleanupUnfinishedFilesJobTest, QueuedJobDeletesOnTheDiskThread) {
  const std::string temp = AddDownload("unfinished", 0, true, true);
  OnCore([&] { QueueCleanupUnfinishedFiles(*folder_); });
  WaitUntilOnCore([&] { return !EntryExists(temp); });
  EXPECT_EQ(TreeEntryCopy(*folder_, "unfinished").state, EntryState::kCreated);
}

// Removing the receiving side of a share-files folder deletes its
// unfinished direct downloads; removing the sending side deletes nothing.
TEST_F(CleanupUnfinishedFilesJobTest, RemovingTheReceivingFolderCleansUp) {
  const std::string sending = AddDownload("unfinished", 0, true, true);
  CaptureLog log;
  OnCore([&] { folder_->StartCleanupVavoFolder(false, false); });
  EXPECT_FALSE(log.Contains("Cleanup for path"));
  EXPECT_TRUE(EntryExists(sending));

  const std::string read_only =
      UnmanagedFolderKey::Create(*VavoSecret::GenerateReadWrite())->GetSecret()->GetReadOnlyText();
  root_ = dir_.MakeDirs("receiving");
  folder_ = NewController(nullptr, kReadOnlyShareFilesFcType);
  InitNewFolder(*folder_, root_, UnmanagedFolderKey::Create(read_only));
  const std::string temp = AddDownload("unfinished", 0, true, true);
  OnCore([&] { folder_->StartCleanupVavoFolder(false, false); });
  EXPECT_TRUE(log.Contains("Cleanup for path \"" + root_ + "\""));
  WaitUntilOnCore([&] { return !EntryExists(temp); });
}

}  // namespace

}  // namespace zuza
