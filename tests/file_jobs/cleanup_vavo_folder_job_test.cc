// The clean-up of a folder's directory once a selective-sync folder stops
// using it, run on a real tree whose controller is already gone.

#include "file_jobs/cleanup_vavo_folder_job.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "file_jobs/cleanup_slave_transfer_job.h"
#include "files/vavo_file_info.h"
#include "files_controller/files_controller_db_fixture.h"
#include "files_controller/vavo_files_controller.h"
#include "support/capture_log.h"
#include "support/temp_dir.h"

namespace zuza {

namespace {

bool CleanupTestExists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

class CleanupVavoFolderJobTest : public FilesControllerDbTest {
 protected:
  void SetUp() override {
    FilesControllerDbTest::SetUp();
    root_ = dir_.MakeDirs("folder");
    outside_ = dir_.MakeDirs("outside");
  }

  // The job of a folder at root_, built while its controller lives; the
  // controller is destroyed before the job runs, as it may be on removal.
  std::unique_ptr<CleanupVavoFolderJob> JobOfGoneController() {
    std::shared_ptr<VavoFilesController> controller = NewController();
    InitNewFolder(*controller, root_);
    WaitUntilControllerIdle(*controller);
    std::unique_ptr<CleanupVavoFolderJob> job;
    OnCore([&] { job = std::make_unique<CleanupVavoFolderJob>(*controller); });
    Release(controller);
    return job;
  }

  std::string In(const std::string& relative) const { return root_ + "/" + relative; }
  bool Exists(const std::string& relative) const { return CleanupTestExists(In(relative)); }

  std::string root_;
  std::string outside_;
};

TEST_F(CleanupVavoFolderJobTest, DeletesPlaceholderFilesOfTheTreeAndLeavesRealFilesAndLinks) {
  std::unique_ptr<CleanupVavoFolderJob> job = JobOfGoneController();
  dir_.WriteFile("folder/a.zelv", "");
  dir_.WriteFile("folder/a.txt", "real");
  dir_.WriteFile("folder/x.zelv.txt", "real");
  dir_.MakeDirs("folder/d.zelv/deep");
  dir_.WriteFile("folder/d.zelv/inner.zelv", "");
  dir_.WriteFile("folder/d.zelv/deep/deeper.zelv", "");
  dir_.WriteFile("folder/d.zelv/real.bin", "real");
  // Only the prefs folder at the top is left to its own clean-up.
  dir_.MakeDirs("folder/sub/.vavo");
  dir_.WriteFile("folder/sub/.vavo/nested.zelv", "");
  dir_.MakeDirs("folder/.vavo/Archive");
  dir_.WriteFile("folder/.vavo/Archive/old.zelv", "archived");
  // Links stay and are not followed, whatever their names.
  dir_.WriteFile("outside/target.zelv", "");
  dir_.MakeDirs("outside/dir");
  dir_.WriteFile("outside/dir/o.zelv", "");
  dir_.Symlink("folder/link.zelv", outside_ + "/target.zelv");
  dir_.Symlink("folder/linked_dir", outside_ + "/dir");
  dir_.Symlink("folder/linked_dir.zelv", outside_ + "/dir");

  CaptureLog log;
  EXPECT_TRUE(job->Run());
  EXPECT_TRUE(log.Contains("CLEANUP_JOB[") && log.Contains("]: Cleanup for folder \"" + root_ + "\""));

  for (const char* gone : {"a.zelv", "d.zelv/inner.zelv", "d.zelv/deep/deeper.zelv", "sub/.vavo/nested.zelv"}) {
    EXPECT_FALSE(Exists(gone)) << gone;
  }
  for (const char* kept : {"a.txt", "x.zelv.txt", "d.zelv", "d.zelv/deep", "d.zelv/real.bin", "sub/.vavo",
                           ".vavo/Archive/old.zelv", "link.zelv", "linked_dir", "linked_dir.zelv"}) {
    EXPECT_TRUE(Exists(kept)) << kept;
  }
  EXPECT_TRUE(CleanupTestExists(outside_ + "/target.zelv"));
  EXPECT_TRUE(CleanupTestExists(outside_ + "/dir/o.zelv"));
}

TEST_F(CleanupVavoFolderJobTest, EmptiesThePrefsFolderButForArchiveIgnoreListAndTexts) {
  std::unique_ptr<CleanupVavoFolderJob> job = JobOfGoneController();
  dir_.MakeDirs("folder/.vavo/Archive/sub");
  dir_.WriteFile("folder/.vavo/Archive/sub/kept.bin", "archived");
  dir_.WriteFile("folder/.vavo/IgnoreList", "*.tmp\n");
  dir_.WriteFile("folder/.vavo/transfer_job_status.txt", "status");
  dir_.WriteFile("folder/.vavo/x.zelv.txt", "text");
  dir_.WriteFile("folder/.vavo/ABCDEF.!vavo", "partial");
  dir_.WriteFile("folder/.vavo/state.db", "db");
  dir_.WriteFile("folder/.vavo/Archive.bak", "near miss");
  dir_.MakeDirs("folder/.vavo/cache/inner");
  dir_.WriteFile("folder/.vavo/cache/inner/piece", "data");
  // A directory is no text file, whatever its name.
  dir_.MakeDirs("folder/.vavo/notes.txt");
  dir_.WriteFile("folder/.vavo/notes.txt/n", "n");
  // Links in the prefs folder go; what they point at stays.
  dir_.WriteFile("outside/kept_target", "mine");
  dir_.MakeDirs("outside/kept_dir");
  dir_.WriteFile("outside/kept_dir/file", "mine");
  dir_.Symlink("folder/.vavo/file_link", outside_ + "/kept_target");
  dir_.Symlink("folder/.vavo/dir_link", outside_ + "/kept_dir");
  dir_.Symlink("folder/.vavo/text_link.txt", outside_ + "/kept_target");

  EXPECT_TRUE(job->Run());

  for (const char* kept : {".vavo", ".vavo/Archive/sub/kept.bin", ".vavo/IgnoreList",
                           ".vavo/transfer_job_status.txt", ".vavo/x.zelv.txt"}) {
    EXPECT_TRUE(Exists(kept)) << kept;
  }
  for (const char* gone : {".vavo/ABCDEF.!vavo", ".vavo/state.db", ".vavo/Archive.bak", ".vavo/cache",
                           ".vavo/notes.txt", ".vavo/file_link", ".vavo/dir_link", ".vavo/text_link.txt"}) {
    EXPECT_FALSE(Exists(gone)) << gone;
  }
  EXPECT_TRUE(CleanupTestExists(outside_ + "/kept_target"));
  EXPECT_TRUE(CleanupTestExists(outside_ + "/kept_dir/file"));
}

TEST_F(CleanupVavoFolderJobTest, FolderWithoutPrefsFolderOrGoneAltogetherIsNoFailure) {
  std::unique_ptr<CleanupVavoFolderJob> job = JobOfGoneController();
  std::filesystem::remove_all(In(".vavo"));
  dir_.WriteFile("folder/p.zelv", "");
  EXPECT_TRUE(job->Run());
  EXPECT_FALSE(Exists("p.zelv"));

  std::filesystem::remove_all(root_);
  EXPECT_TRUE(job->Run());
}

TEST(CleanupVavoFolderJobExtension, IsTheTextAfterTheLastDotOfARegularFile) {
  TempDir dir;
  dir.WriteFile("a.zelv", "");
  dir.WriteFile("a.zelv.txt", "");
  dir.WriteFile("zelv", "");
  dir.WriteFile("a.ZELV", "");
  dir.MakeDirs("d.zelv");
  dir.Symlink("l.zelv", dir.Path("a.zelv"));
  struct Case {
    const char* name;
    const char* extension;
    bool expected;
  };
  for (const Case& c : {Case{"a.zelv", ".zelv", true}, Case{"a.zelv.txt", ".zelv", false},
                        Case{"a.zelv.txt", ".txt", true}, Case{"zelv", ".zelv", false},
                        Case{"a.ZELV", ".zelv", false}, Case{"d.zelv", ".zelv", false},
                        Case{"l.zelv", ".zelv", false}, Case{"missing.zelv", ".zelv", false}}) {
    EXPECT_EQ(CleanupVavoFolderJob::IsFileWithExtension(GetVavoFileInfo(dir.Path(c.name), 1), c.extension),
              c.expected)
        << c.name << " " << c.extension;
  }
}

// The receiving transfer job that waits for the clean-up of its destination.
class RecordingCleanupListener : public CleanupSlaveTransferJobListener {
 public:
  void OnCleanupFinished() override { ++finished; }
  int finished = 0;
};

class CleanupSlaveTransferJobTest : public CleanupVavoFolderJobTest {
 protected:
  // A live folder whose tree knows a, d and d/k.
  std::shared_ptr<VavoFilesController> FolderKnowingSomeItems() {
    std::shared_ptr<VavoFilesController> controller = NewController();
    InitNewFolder(*controller, root_);
    WaitUntilControllerIdle(*controller);
    OnCore([&] {
      ASSERT_NE(AddFile(*controller, "a"), nullptr);
      ASSERT_NE(AddFile(*controller, "d", EntryType::kFolder), nullptr);
      ASSERT_NE(AddFile(*controller, "d/k"), nullptr);
    });
    dir_.WriteFile("folder/a", "known");
    dir_.MakeDirs("folder/d/ud");
    dir_.WriteFile("folder/d/k", "known");
    dir_.WriteFile("folder/d/ud/x", "unknown");
    dir_.WriteFile("folder/d/u2", "unknown");
    dir_.WriteFile("folder/u", "unknown");
    dir_.WriteFile("folder/partial.!vavo", "ignored");
    dir_.WriteFile("folder/.vavo/state", "prefs");
    dir_.WriteFile("outside/target", "theirs");
    dir_.Symlink("folder/link", outside_ + "/target");
    return controller;
  }

  // The job on its disk worker, then its completion on the core thread.
  void RunJob(CleanupSlaveTransferJob& job) {
    EXPECT_TRUE(job.Run());
    OnCore([&] { job.Complete(); });
  }

  RecordingCleanupListener listener_;
};

TEST_F(CleanupSlaveTransferJobTest, DeletesWhatTheTreeDoesNotKnowAndTellsTheListener) {
  std::shared_ptr<VavoFilesController> controller = FolderKnowingSomeItems();
  std::unique_ptr<CleanupSlaveTransferJob> job;
  OnCore([&] { job = std::make_unique<CleanupSlaveTransferJob>(*controller, &listener_); });
  CaptureLog log;
  RunJob(*job);

  for (const char* gone : {"u", "d/u2", "d/ud", "link"}) EXPECT_FALSE(Exists(gone)) << gone;
  for (const char* kept : {"a", "d/k", "partial.!vavo", ".vavo/state"}) EXPECT_TRUE(Exists(kept)) << kept;
  EXPECT_TRUE(CleanupTestExists(outside_ + "/target")) << "a link goes, never its target";
  EXPECT_TRUE(log.Contains("]: Will remove unknown entry \"" + In("d/u2") + "\""));
  EXPECT_EQ(listener_.finished, 1);
}

TEST_F(CleanupSlaveTransferJobTest, AStoppedFolderIsLeftAsItIsAndTheListenerNotCalled) {
  std::shared_ptr<VavoFilesController> controller = FolderKnowingSomeItems();
  std::unique_ptr<CleanupSlaveTransferJob> job;
  OnCore([&] { job = std::make_unique<CleanupSlaveTransferJob>(*controller, &listener_); });
  OnCore([&] { controller->Stop(); });
  CaptureLog log;
  RunJob(*job);
  EXPECT_TRUE(log.Contains("]: aborting due to shutdown"));
  EXPECT_TRUE(Exists("u"));
  EXPECT_EQ(listener_.finished, 0);

  // Gone altogether.
  Release(controller);
  RunJob(*job);
  EXPECT_TRUE(Exists("u"));
  EXPECT_EQ(listener_.finished, 0);
}

}  // namespace

}  // namespace zuza
