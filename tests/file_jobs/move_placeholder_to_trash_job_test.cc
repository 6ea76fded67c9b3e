// The removal of a placeholder file that stands for nothing any more: real
// files, the controller's real queue and archive, its SQLite database.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "archive/vavo_trash_folder.h"
#include "file_jobs/move_placeholder_to_trash_job.h"
#include "files_controller/files_controller_db_fixture.h"
#include "support/capture_log.h"
#include "support/file_checks.h"
#include "support/temp_dir.h"

namespace zuza {

namespace {

class MovePlaceHolderToTrashJobTest : public FilesControllerDbTest {
 protected:
  void SetUp() override {
    FilesControllerDbTest::SetUp();
    root_ = dir_.MakeDirs("root");
    dir_.MakeDirs("root/sub");
    folder_ = NewController();
    InitNewFolder(*folder_, root_);
  }

  void RunJob(const std::string& path) {
    OnCore([&] {
      folder_->QueueJobNormal(VavoFilesController::EntryJobPtr(new MovePlaceHolderToTrashJob(path)));
    });
    WaitUntilControllerIdle(*folder_);
  }

  std::string ArchivePath(const std::string& relative) {
    std::string trash;
    OnCore([&] { trash = folder_->GetArchive()->GetTrashPath(); });
    return trash + "/" + relative;
  }

  std::string root_;
  std::shared_ptr<VavoFilesController> folder_;
};

// An empty placeholder is deleted whatever the archive; one that holds data
// is kept in the archive, under its path in the folder, when the archive is
// in use, and deleted otherwise.
TEST_F(MovePlaceHolderToTrashJobTest, ArchivesOnlyAPlaceholderThatHoldsData) {
  struct Case {
    const char* name;
    const char* contents;
    bool archive_on;
    bool archived;
  };
  const Case cases[] = {
      {"empty_on.txt.zelv", "", true, false},
      {"empty_off.txt.zelv", "", false, false},
      {"data_on.txt.zelv", "written by hand", true, true},
      {"data_off.txt.zelv", "written by hand", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OnCore([&] { folder_->SetArchiveEnabled(c.archive_on); });
    const std::string relative = std::string("sub/") + c.name;
    const std::string path = dir_.WriteFile("root/" + relative, c.contents);
    ASSERT_TRUE(EntryExists(path));
    RunJob(path);
    EXPECT_FALSE(EntryExists(path));
    EXPECT_EQ(EntryExists(ArchivePath(relative)), c.archived);
    if (c.archived) {
      EXPECT_EQ(ContentsOf(ArchivePath(relative)), c.contents);
    }
  }
  // Only the placeholders went: their folder stays.
  EXPECT_TRUE(EntryExists(root_ + "/sub"));
}

// A path that leads out of the folder, or names the root itself, is left
// alone: nothing outside the folder is archived or deleted.
TEST_F(MovePlaceHolderToTrashJobTest, LeavesPathsOutsideTheFolderAlone) {
  OnCore([&] { folder_->SetArchiveEnabled(true); });
  dir_.MakeDirs("root2");
  const std::string outside = dir_.WriteFile("outside.zelv", "");
  const std::string outside_data = dir_.WriteFile("outside_data.zelv", "keep me");
  const std::string sibling = dir_.WriteFile("root2/x.zelv", "");
  const std::string paths[] = {root_ + "/../outside.zelv", root_ + "/sub/../../outside_data.zelv",
                               root_ + "2/x.zelv", outside};
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    CaptureLog log;
    RunJob(path);
    EXPECT_TRUE(log.Contains("placeholder path \"" + path + "\" is not inside the folder, left alone"));
  }
  EXPECT_TRUE(EntryExists(outside));
  EXPECT_EQ(ContentsOf(outside_data), "keep me");
  EXPECT_TRUE(EntryExists(sibling));
}

}  // namespace

}  // namespace zuza
