// Clearing a selective folder's downloaded contents: the files wanted for
// download that hold data leave the disk and their entries go to the
// strategy; everything else stays.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "entries/vavo_file_entry.h"
#include "file_jobs/recording_torrent_controller.h"
#include "files_controller/files_controller_db_fixture.h"
#include "support/capture_log.h"
#include "support/file_checks.h"

namespace zuza {

namespace {

// A read-write folder that allows clearing as a selective one does (whose
// own strategy is built elsewhere).
class ClearableController : public VavoFilesController {
 public:
  ClearableController(std::shared_ptr<RunContext> context, bool clearable)
      : VavoFilesController(std::move(context)), clearable_(clearable) {}
  bool IsClearContentsEnabled() const override { return clearable_; }

 private:
  const bool clearable_;
};

class CleanDownloadedFilesJobTest : public FilesControllerDbTest {
 protected:
  // The fixture stops only the controllers it made itself.
  void TearDown() override {
    if (folder_) StopAndWait(folder_);
    folder_.reset();
    FilesControllerDbTest::TearDown();
  }

  void MakeFolder(bool clearable) {
    root_ = dir_.MakeDirs("root");
    std::shared_ptr<RunContext> context = ControllerRunContext(std::make_shared<TransferSettings>(root_settings_));
    context->set_torrent_controller(torrents_);
    folder_ = std::make_shared<ClearableController>(std::move(context), clearable);
    InitNewFolder(*folder_, root_);
    dir_.MakeDirs("root/dir");
    dir_.MakeDirs("root/unselected");
    for (const char* name : {"a.txt", "empty.txt", "dir/c.txt", "unselected/b.txt"}) {
      dir_.WriteFile(std::string("root/") + name, "data");
    }
    OnCore([&] {
      AddFile(*folder_, "a.txt")->size = 4;
      AddFile(*folder_, "empty.txt")->size = 0;
      AddFile(*folder_, "dir", EntryType::kFolder);
      AddFile(*folder_, "dir/c.txt")->size = 4;
      AddFile(*folder_, "unselected", EntryType::kFolder)->SetSelectedForDownload(false);
      AddFile(*folder_, "unselected/b.txt")->size = 4;
    });
  }

  void Clean() {
    bool answered = false;
    OnCore([&] { answered = folder_->QueueCleanDownloadedFiles(); });
    EXPECT_TRUE(answered);
    WaitUntilControllerIdle(*folder_);
  }

  std::string root_;
  std::shared_ptr<RecordingTorrentController> torrents_ = std::make_shared<RecordingTorrentController>();
  std::shared_ptr<VavoFilesController> folder_;
};

TEST_F(CleanDownloadedFilesJobTest, DeletesTheSelectedFilesWithDataAndHandsTheirEntriesToTheStrategy) {
  MakeFolder(true);
  CaptureLog log;
  Clean();
  EXPECT_FALSE(EntryExists(root_ + "/a.txt"));
  EXPECT_FALSE(EntryExists(root_ + "/dir/c.txt"));
  EXPECT_TRUE(EntryExists(root_ + "/dir"));
  EXPECT_TRUE(EntryExists(root_ + "/empty.txt"));
  EXPECT_TRUE(EntryExists(root_ + "/unselected/b.txt"));
  EXPECT_TRUE(log.Contains("Queue clean downloaded files job"));
  EXPECT_TRUE(log.Contains("Clean downloaded files job: add file"));
  EXPECT_FALSE(log.Contains("unable to delete file"));
  EXPECT_TRUE(log.Contains("Clean downloaded files job completed"));
  EXPECT_FALSE(TreeEntryCopy(*folder_, "a.txt").HasFlag(VavoFileEntry::kSelectedForDl));
  EXPECT_TRUE(TreeEntryCopy(*folder_, "empty.txt").HasFlag(VavoFileEntry::kSelectedForDl));
}

TEST_F(CleanDownloadedFilesJobTest, EachCleanedFileHasItsTransferStopped) {
  MakeFolder(true);
  Clean();
  std::vector<RecordingTorrentController::Removal> removals = torrents_->removals;
  std::stable_sort(removals.begin(), removals.end(),
            [](const auto& a, const auto& b) { return a.path < b.path; });
  // The job stops each transfer, then the strategy that takes the entry off
  // this device asks again, and so does the entry job it queues.
  EXPECT_EQ(removals, (std::vector<RecordingTorrentController::Removal>{
                          {"a.txt", "CleanDownloadedFilesJob"},
                          {"a.txt", "FilesControllerStrategy::RemoveEntry"},
                          {"a.txt", "FileEntryJob"},
                          {"dir/c.txt", "CleanDownloadedFilesJob"},
                          {"dir/c.txt", "FilesControllerStrategy::RemoveEntry"},
                          {"dir/c.txt", "FileEntryJob"}}));
}

TEST_F(CleanDownloadedFilesJobTest, AFileAlreadyGoneIsNoFailure) {
  MakeFolder(true);
  ASSERT_EQ(std::remove((root_ + "/a.txt").c_str()), 0);
  CaptureLog log;
  Clean();
  EXPECT_FALSE(log.Contains("unable to delete file"));
  EXPECT_TRUE(log.Contains("Clean downloaded files job completed"));
  EXPECT_FALSE(TreeEntryCopy(*folder_, "a.txt").HasFlag(VavoFileEntry::kSelectedForDl));
}

TEST_F(CleanDownloadedFilesJobTest, AFolderThatIsNotSelectiveKeepsItsFiles) {
  MakeFolder(false);
  CaptureLog log;
  Clean();
  EXPECT_TRUE(EntryExists(root_ + "/a.txt"));
  EXPECT_TRUE(EntryExists(root_ + "/dir/c.txt"));
  EXPECT_FALSE(log.Contains("Clean downloaded files job: add file"));
  EXPECT_FALSE(log.Contains("Clean downloaded files job completed"));
}

}  // namespace

}  // namespace zuza
