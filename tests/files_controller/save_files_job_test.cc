// Saving a folder's records: what a SaveFilesJob takes and leaves, what it
// gives back when it ends without having written, a write made to fail, and
// the thresholds that decide when the controller saves.

#include "files_controller/save_files_job.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "archive/vavo_trash_folder.h"
#include "entries/vavo_file_entry.h"
#include "entries/vavo_file_entry_tree.h"
#include "entries/vavo_node.h"
#include "files_controller/files_controller_db_fixture.h"
#include "files_controller/vavo_files_controller.h"
#include "settings/setting_ids.h"
#include "settings/transfer_settings.h"
#include "support/capture_log.h"

namespace zuza {

namespace {

class SaveFilesTest : public FilesControllerDbTest {
 protected:
  // An initialised new folder with `files` changed entries, under settings
  // the test chooses.
  std::shared_ptr<VavoFilesController> FolderWithChanges(
      const std::string& name, int files, const std::function<void(TransferSettings&)>& configure) {
    auto controller = NewController(configure);
    InitNewFolder(*controller, dir_.Path(name));
    OnCore([&] {
      for (int i = 0; i < files; ++i) AddFile(*controller, "f" + std::to_string(i));
    });
    return controller;
  }

  // The entries still marked changed, in tree order; on the core thread.
  static std::vector<std::string> Marked(VavoFilesController& controller) {
    std::vector<std::string> marked;
    for (auto it = controller.GetTree().Begin(); it != controller.GetTree().End(); it.Next()) {
      const VavoFileEntry* entry = it.Get()->GetData();
      if (entry->HasFlag(VavoFileEntry::kChanged)) marked.push_back(entry->GetPath());
    }
    return marked;
  }

};

auto SaveLimit(int32_t limit) {
  return [limit](TransferSettings& settings) { settings.SetByIndex(kDbSaveFilesCountLimit, limit); };
}

TEST_F(SaveFilesTest, AJobTakesTwiceTheLimitAndOneAndTheEndSavesTheRest) {
  CaptureLog log;
  auto controller = FolderWithChanges("limit", 10, SaveLimit(2));
  auto job = std::make_unique<SaveFilesJob>(controller);
  OnCore([&] { EXPECT_EQ(job->Setup(controller.get()), JobState::kPerformDisk); });
  EXPECT_TRUE(job->Perform(controller.get()));
  OnCore([&] {
    job->Complete(controller.get());
    EXPECT_TRUE(job->IsSaved());
    EXPECT_EQ(job->GetLeftOver(), 5u);
    EXPECT_EQ(CountFileRows(*controller), 5);
    // Tree order is name order here: the first five went.
    EXPECT_EQ(Marked(*controller), (std::vector<std::string>{"f5", "f6", "f7", "f8", "f9"}));
  });
  EXPECT_EQ(log.CountLines("SAVE_FILES_JOB: saved 5 records"), 1u);

  // Its end counts the five left over, which reach the limit: another job
  // saves them at once.
  OnCore([&] { job.reset(); });
  WaitUntilControllerIdle(*controller);
  OnCore([&] {
    EXPECT_EQ(CountFileRows(*controller), 10);
    EXPECT_TRUE(Marked(*controller).empty());
    EXPECT_FALSE(controller->IsSaveInFlight());
  });
  EXPECT_EQ(log.CountLines("SAVE_FILES_JOB: saved 5 records"), 2u);
}

TEST_F(SaveFilesTest, AJobThatEndsUnwrittenGivesEverythingBack) {
  auto controller = FolderWithChanges("dropped", 3, nullptr);
  const ByteVector kept(20, 0x11);
  const ByteVector forgotten(20, 0x22);
  OnCore([&] {
    VavoTrashFolder& archive = *controller->GetArchive();
    ASSERT_NE(archive.AddDeletedFile("kept.txt", kept, 100, 1), nullptr);
    ASSERT_NE(archive.AddDeletedFile("forgotten.txt", forgotten, 100, 1), nullptr);
    // Written once, then forgotten: its row is to go at the next save.
    controller->SaveFiles(true, false);
    archive.ForgetDeletedFile(forgotten, archive.ClaimDeletedFile(forgotten));
    ASSERT_NE(archive.AddDeletedFile("new.txt", kept, 200, 1), nullptr);
    for (auto it = controller->GetTree().Begin(); it != controller->GetTree().End(); it.Next())
      it.Get()->GetData()->SetFlag(VavoFileEntry::kChanged, true);
  });
  OnCore([&] {
    auto job = std::make_unique<SaveFilesJob>(controller);
    job->Setup(controller.get());
    EXPECT_TRUE(Marked(*controller).empty());
    EXPECT_TRUE(controller->GetArchive()->TakeUnsaved().IsEmpty()) << "the job holds the archive's changes";
    job.reset();  // never written
    EXPECT_EQ(Marked(*controller), (std::vector<std::string>{"f0", "f1", "f2"}));
    const VavoTrashFolder::UnsavedChanges back = controller->GetArchive()->TakeUnsaved();
    ASSERT_EQ(back.rows.size(), 1u);
    EXPECT_EQ(back.rows[0].path, "new.txt");
    EXPECT_EQ(back.removals, std::vector<std::string>{"forgotten.txt"});
  });
}

TEST_F(SaveFilesTest, AnEntryChangedAgainMeanwhileStaysMarkedForTheNextSave) {
  auto controller = FolderWithChanges("again", 2, nullptr);
  auto job = std::make_unique<SaveFilesJob>(controller);
  OnCore([&] {
    job->Setup(controller.get());
    controller->GetEntryByPath("f1")->SetMTime(1800000000);
  });
  EXPECT_TRUE(job->Perform(controller.get()));
  OnCore([&] {
    job->Complete(controller.get());
    job.reset();
    EXPECT_EQ(Marked(*controller), std::vector<std::string>{"f1"});
  });
}

TEST_F(SaveFilesTest, AFailedWriteLeavesEveryTakenEntryMarkedAndReportsTheDatabaseError) {
  for (const bool async : {true, false}) {
    SCOPED_TRACE(async ? "job" : "at once");
    CaptureLog log;
    auto controller = FolderWithChanges(async ? "refused_job" : "refused_now", 3, nullptr);
    OnCore([&] {
      ASSERT_TRUE(controller->GetDatabase()->GetFilesDb().Exec(
          "CREATE TRIGGER refuse BEFORE INSERT ON files BEGIN SELECT RAISE(ABORT, 'refused'); END"));
      for (int i = 0; i < 3; ++i) controller->MarkChangedAndSave();
      EXPECT_EQ(controller->GetUnsavedChanges(), 3);
      controller->SaveFiles(true, async);
    });
    WaitUntilControllerIdle(*controller);
    EXPECT_FALSE(log.Contains("SAVE_FILES_JOB: saved"));
    OnCore([&] {
      EXPECT_EQ(Marked(*controller), (std::vector<std::string>{"f0", "f1", "f2"}));
      // A save at once keeps its count; a job's count went with it.
      EXPECT_EQ(controller->GetUnsavedChanges(), async ? 0 : 3);
      controller->RecheckDatabaseErrors();
    });
    bool reported = false;
    for (const std::string& call : handler_->Calls()) reported = reported || call.starts_with("set 4 110 ");
    EXPECT_TRUE(reported);
  }
}

TEST_F(SaveFilesTest, TheThresholdsDecideWhenASaveIsDue) {
  struct Case {
    const char* what;
    int32_t limit;
    int32_t interval;
    int changes;
    bool saved;
  };
  const Case cases[] = {
      {"nothing changed, the interval over", 100, 0, 0, false},
      {"below the limit within the interval", 3, 300, 2, false},
      {"the limit reached within the interval", 3, 300, 3, true},
      {"one change, the interval over", 100, 0, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CaptureLog log;
    auto controller = NewController([&](TransferSettings& settings) {
      settings.SetByIndex(kDbSaveFilesCountLimit, c.limit);
      settings.SetByIndex(kDbSaveInterval, c.interval);
    });
    InitNewFolder(*controller, dir_.Path(std::string("due") + std::to_string(&c - cases)));
    OnCore([&] {
      for (int i = 0; i < c.changes; ++i) controller->MarkChangedAndSave();
      if (c.changes == 0) controller->SaveFiles(false, true);
    });
    WaitUntilControllerIdle(*controller);
    EXPECT_EQ(log.Contains("save files, force = 0"), c.saved);
    EXPECT_EQ(log.Contains("SAVE_FILES_JOB: saved 0 records"), c.saved);
  }
}

TEST_F(SaveFilesTest, AForcedSaveWhileAJobIsInFlightSavesAgainWhenItEnds) {
  CaptureLog log;
  auto controller = FolderWithChanges("in_flight", 1, nullptr);
  OnCore([&] {
    controller->SaveFiles(true, true);
    EXPECT_TRUE(controller->IsSaveInFlight());
    // The job cannot end before this call returns: its end runs here.
    controller->SaveFiles(true, true);
  });
  WaitUntilControllerIdle(*controller);
  EXPECT_EQ(log.CountLines("save files, force = 1"), 1u);
  EXPECT_EQ(log.CountLines("save files, force = 0"), 1u);
  EXPECT_EQ(log.CountLines("SAVE_FILES_JOB: saved 1 records"), 1u);
  EXPECT_EQ(log.CountLines("SAVE_FILES_JOB: saved 0 records"), 1u);
}

}  // namespace

}  // namespace zuza
