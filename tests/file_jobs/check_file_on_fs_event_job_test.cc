// The disk check of an event's path, run through the folder's real queue on
// real files: one check per burst of events for an entry, rename guesses
// whose other side is no rename, the drive test before a top-level file
// counts as removed, and events of an abandoned scan.

#include "file_jobs/check_file_on_fs_event_job.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "entries/vavo_file_entry.h"
#include "entries/vavo_node.h"
#include "file_jobs/file_location.h"
#include "file_jobs/indexing_job.h"
#include "file_jobs/scan_options.h"
#include "files/vavo_file_info.h"
#include "files_controller/job_queue_fixture.h"
#include "files_controller/local_changes_fixture.h"
#include "files_controller/vavo_files_controller.h"
#include "support/capture_log.h"

namespace zuza {

namespace {

class CheckFileOnFSEventJobTest : public LocalChangesTest {
 protected:
  // Holds the queue: a job on the folder root runs alone, so every job
  // queued meanwhile waits.
  Gate* HoldQueue() {
    Gate* gate = NewGate();
    OnCore([&] {
      folder_->QueueJobNormal(VavoFilesController::EntryJobPtr(new LoggingJob("hold", "", &log_, gate)));
    });
    EXPECT_TRUE(log_.WaitFor("hold perform"));
    return gate;
  }

  // Queues the check of the path as an event with the request would.
  void Check(const std::string& path, const PathCheckRequest& request) {
    OnCore([&] { EXPECT_TRUE(folder_->QueueFsCheck(FileLocation(Abs(path), *folder_), request)); });
  }

  bool IsPendingCheck(const std::string& path) {
    bool pending = false;
    OnCore([&] { pending = folder_->GetEntryByPath(path)->node->IsPendingCheck(); });
    return pending;
  }
};

TEST_F(CheckFileOnFSEventJobTest, ABurstOfEventsForAnEntryMakesOneCheckUnlessPendingMarksAreIgnored) {
  struct Case {
    const char* what;
    bool ignore_pending;
    size_t waiting;
    bool marked;
  };
  const Case cases[] = {
      {"marks kept", false, 1, true},
      {"marks ignored", true, 3, false},
  };
  AddIndexed("busy.txt", "often written");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Gate* gate = HoldQueue();
    PathCheckRequest request;
    request.force_check = true;
    request.options.ignore_pending = c.ignore_pending;
    for (int i = 0; i < 3; ++i) Check("busy.txt", request);
    size_t waiting = 0;
    OnCore([&] { waiting = folder_->GetCounter(1); });
    EXPECT_EQ(waiting, c.waiting);
    EXPECT_EQ(IsPendingCheck("busy.txt"), c.marked);
    gate->Open();
    WaitUntilControllerIdle(*folder_);
    // Once the check started, the next event is taken again.
    EXPECT_FALSE(IsPendingCheck("busy.txt"));
    gate = HoldQueue();
    Check("busy.txt", request);
    OnCore([&] { waiting = folder_->GetCounter(1); });
    EXPECT_EQ(waiting, 1u);
    gate->Open();
    WaitUntilControllerIdle(*folder_);
    EXPECT_EQ(StateOf("busy.txt"), EntryState::kCreated);
  }
}

// A scan queues one of these for every item it finds, a million for a
// million files: a waiting job holds no entry of its own, and copies its
// parent's only when it starts.
TEST(CheckFileOnFSEventJobSize, AQueuedCheckHoldsNoEntry) {
  EXPECT_LT(sizeof(CheckFileOnFSEventJob), sizeof(IndexingJob) + sizeof(FileLocation) + sizeof(VavoFileEntry));
}

TEST_F(CheckFileOnFSEventJobTest, ARenameGuessWhoseOtherSideIsNoRenameLeavesTheSourceWhereItIs) {
  const std::string outside = dir_.WriteFile("elsewhere/outside.txt", "not in the folder");
  struct Case {
    const char* what;
    std::string other;  // absolute
    std::string logged;
  };
  const Case cases[] = {
      // The new path is examined on its own.
      {"both sides exist", Abs("second.txt"), "fs event for entry \"" + Abs("second.txt") + "\""},
      {"the same path", Abs("first.txt"), "Will ignore rename into the same path for file \"" + Abs("first.txt")},
      {"outside the folder", outside, "Will ignore rename outside of shared folder for file \"" + Abs("first.txt")},
  };
  AddIndexed("first.txt", "still here");
  dir_.WriteFile("folder/second.txt", "a new file");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CaptureLog log;
    OnCore([&] {
      FileLocation source(Abs("first.txt"), *folder_);
      PathCheckRequest request;
      request.force_check = true;
      auto job = std::make_unique<CheckFileOnFSEventJob>(*folder_, source, GetVavoFileInfo(c.other, 1), request);
      folder_->QueueEntryJob(Worker::Job::kDetectStuck, VavoFilesController::EntryJobPtr(job.release()), {});
    });
    WaitUntilControllerIdle(*folder_);
    EXPECT_TRUE(log.Contains(c.logged)) << c.logged;
    EXPECT_FALSE(log.Contains("processing file renaming"));
    EXPECT_FALSE(log.Contains("VerifyRenameJob"));
    EXPECT_EQ(StateOf("first.txt"), EntryState::kCreated);
  }
}

TEST_F(CheckFileOnFSEventJobTest, ATopLevelFileCountsAsRemovedOnlyWhileTheDriveIsThere) {
  struct Case {
    const char* what;
    bool drive_gone;
    EntryState after;
  };
  const Case cases[] = {
      {"drive there", false, EntryState::kDeleted},
      {"drive gone", true, EntryState::kCreated},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = std::string(c.what) + ".txt";
    AddIndexed(path, "on the drive");
    ASSERT_EQ(unlink(Abs(path).c_str()), 0);
    // The ID file's folder stands for the drive.
    if (c.drive_gone) {
      ASSERT_EQ(system(("rm -rf '" + Abs(".vavo") + "'").c_str()), 0);
    }
    CaptureLog log;
    // Not from the notifier: no full check, so the drive is tested.
    EXPECT_TRUE(Event(path, 0));
    if (c.after == EntryState::kDeleted) {
      WaitUntilOnCore([&] { return folder_->GetEntryByPath(path)->state == EntryState::kDeleted; });
    }
    EXPECT_EQ(StateOf(path), c.after);
    EXPECT_EQ(log.Contains("Failed to check mutex file for removal for \"" + Abs(path) + "\""), c.drive_gone);
  }
}

TEST_F(CheckFileOnFSEventJobTest, EventsOfAnAbandonedScanChangeNothing) {
  AddIndexed("gone.txt", "removed during the scan");
  ASSERT_EQ(unlink(Abs("gone.txt").c_str()), 0);
  PathCheckRequest request;
  request.force_check = true;
  request.options.state = std::make_shared<SharedScanState>();
  request.options.state->status = SharedScanState::kAbandoned;
  CaptureLog log;
  Check("gone.txt", request);
  request.options.state.reset();
  WaitUntilControllerIdle(*folder_);
  EXPECT_EQ(StateOf("gone.txt"), EntryState::kCreated);
  EXPECT_FALSE(log.Contains("processing removal"));
}

}  // namespace

}  // namespace zuza
