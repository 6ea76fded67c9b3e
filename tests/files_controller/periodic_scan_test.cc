// Full scans of a folder: periodic and forced ones, the record each scan
// shares with its jobs, the history of finished scans and the periodic
// cycle they drive, on a real folder with a fake clock.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/scheduled_task.h"
#include "file_jobs/scheduled_job.h"
#include "files_controller/scan_holding_controller.h"
#include "settings/setting_ids.h"
#include "settings/transfer_settings.h"
#include "support/capture_log.h"

namespace zuza {

namespace {

using PeriodicScanTest = ScanHoldingTest;

TEST_F(PeriodicScanTest, APeriodicScanStartsAtTheRootAndItsEndClosesThePeriodicCycle) {
  CaptureLog log;
  bool initial = false;
  OnCore([&] { initial = folder_->IsInitialPeriodic(); });
  ASSERT_TRUE(initial);  // a new folder's first periodic scan is its initial one
  const int64_t start = Now();
  Do([&] { folder_->StartPeriodicScan(false); });
  ASSERT_EQ(Held(), 1u);
  OnCore([&] {
    const ScanHoldingController::HeldScan& scan = folder_->held[0];
    EXPECT_EQ(scan.path, root_);
    EXPECT_FALSE(scan.options.ignore_pending);
    EXPECT_FALSE(scan.options.has_queue_class);
    const SharedScanState& state = *scan.options.state;
    EXPECT_TRUE(state.periodic);
    EXPECT_FALSE(state.user);
    EXPECT_EQ(state.status.load(), SharedScanState::kRunning);
    EXPECT_EQ(state.root, "");
    EXPECT_EQ(state.start_monotonic, start);
    EXPECT_EQ(state.start_time, CachedWallClockSeconds.load());
    EXPECT_FALSE(state.priority.has_value());
    EXPECT_TRUE(folder_->IsPeriodicScanRunning());
    EXPECT_FALSE(folder_->IsUserScanRunning());
    EXPECT_EQ(folder_->GetNextPeriodicScanTime(), -1);
    EXPECT_TRUE(folder_->IsScanEverStarted());
    EXPECT_TRUE(folder_->GetCheckMutexTask()->task()->IsArmed());
    EXPECT_EQ(folder_->GetCheckMutexTask()->task()->GetReason(), "periodic");
  });
  EXPECT_TRUE(log.Contains("started periodic scan for \"" + root_ + "\""));
  EXPECT_TRUE(Heard("OnPeriodicScanStarted true"));

  Advance(30);
  OnCore([&] {
    SharedScanState& state = *folder_->held[0].options.state;
    state.files = 3;
    state.folders = 2;
    state.bytes = 300;
  });
  Finish(0);
  const std::vector<ScanRecord> history = History();
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0].status, SharedScanState::kFinished);
  EXPECT_EQ(history[0].duration, 30);
  EXPECT_TRUE(history[0].periodic);
  EXPECT_EQ(history[0].files, 3u);
  EXPECT_EQ(history[0].folders, 2u);
  EXPECT_EQ(history[0].size, 300u);
  EXPECT_TRUE(log.Contains("finished periodic scan for \"" + root_ + "\", duration = 30"));
  EXPECT_TRUE(Heard("OnPeriodicScanFinished"));
  OnCore([&] {
    EXPECT_FALSE(folder_->IsInitialPeriodic());
    EXPECT_FALSE(folder_->IsPeriodicActive());
    EXPECT_FALSE(folder_->IsPeriodicScanRunning());
    EXPECT_TRUE(folder_->GetLiveScans().empty());
    EXPECT_EQ(folder_->GetLastScanEndTime(), start + 30);
    EXPECT_EQ(folder_->GetNextPeriodicScanTime(), start + 30 + 600);
  });
}

TEST_F(PeriodicScanTest, AnotherPeriodicStartWhileOneRunsDoesNothing) {
  Do([&] { folder_->StartPeriodicScan(false); });
  ASSERT_EQ(Held(), 1u);
  // Marks the ID-file check's reason: a second start must not re-arm it.
  Do([&] { folder_->ScheduleCheckMutex("marker"); });
  CaptureLog log;
  Do([&] { folder_->StartPeriodicScan(false); });
  EXPECT_EQ(Held(), 1u);
  OnCore([&] {
    EXPECT_EQ(folder_->GetLiveScans().size(), 1u);
    EXPECT_EQ(folder_->held[0].options.state->status.load(), SharedScanState::kRunning);
    EXPECT_EQ(folder_->GetCheckMutexTask()->task()->GetReason(), "marker");
  });
  EXPECT_FALSE(log.Contains("started periodic scan"));
  EXPECT_FALSE(Heard("OnPeriodicScanStarted false"));
}

TEST_F(PeriodicScanTest, AForcedWholeFolderScanCancelsTheRunningPeriodicScan) {
  Do([&] { folder_->StartPeriodicScan(false); });
  CaptureLog log;
  Do([&] { folder_->ForceScan(""); });
  EXPECT_TRUE(log.Contains("force scan for path \"\""));
  ASSERT_EQ(Held(), 2u);
  OnCore([&] {
    EXPECT_EQ(folder_->held[0].options.state->status.load(), SharedScanState::kAbandoned);
    const ScanOptions& forced = folder_->held[1].options;
    EXPECT_TRUE(forced.ignore_pending);
    EXPECT_TRUE(forced.state->periodic);
    EXPECT_TRUE(forced.state->user);
    EXPECT_EQ(forced.state->status.load(), SharedScanState::kRunning);
    EXPECT_FALSE(folder_->IsRescanRequested());  // the start consumed it
    EXPECT_TRUE(folder_->IsUserScanRunning());
  });

  // The cancelled scan's jobs end: recorded as cancelled, the cycle stays
  // open.
  Finish(0);
  std::vector<ScanRecord> history = History();
  ASSERT_EQ(history.size(), 2u);  // the cancelled one, then the one in flight
  EXPECT_EQ(history[0].status, SharedScanState::kAbandoned);
  EXPECT_TRUE(history[0].periodic);
  EXPECT_FALSE(log.Contains("finished periodic scan"));
  EXPECT_FALSE(Heard("OnPeriodicScanFinished"));
  OnCore([&] {
    EXPECT_TRUE(folder_->IsInitialPeriodic());
    EXPECT_TRUE(folder_->IsPeriodicScanRunning());
  });
  std::string fc;
  OnCore([&] { fc = SavedFc(*folder_); });
  // A cancelled record carries neither duration nor counts.
  EXPECT_NE(fc.find("6:statusi3e8:periodici1e10:start_timei" + std::to_string(history[0].start_time) + "ee"),
            std::string::npos)
      << fc;

  Finish(0);
  EXPECT_TRUE(log.Contains("finished periodic scan for \"" + root_ + "\""));
  EXPECT_TRUE(Heard("OnPeriodicScanFinished"));
  history = History();
  ASSERT_EQ(history.size(), 2u);
  EXPECT_EQ(history[0].status, SharedScanState::kFinished);
  EXPECT_TRUE(history[0].user);
}

TEST_F(PeriodicScanTest, AForcedScanOfASubfolderIsRecordedAndMovesTheNextPeriodicScan) {
  dir_.MakeDirs("folder/sub");
  OnCore([&] { ASSERT_NE(AddFile(*folder_, "sub", EntryType::kFolder), nullptr); });
  CaptureLog log;
  const int64_t start = Now();
  Do([&] { folder_->ForceScan("sub"); });
  ASSERT_EQ(Held(), 1u);
  OnCore([&] {
    const ScanHoldingController::HeldScan& scan = folder_->held[0];
    EXPECT_EQ(scan.path, root_ + "/sub");
    EXPECT_TRUE(scan.options.ignore_pending);
    EXPECT_TRUE(scan.options.has_queue_class);
    EXPECT_EQ(scan.options.queue_class, 3);
    const SharedScanState& state = *scan.options.state;
    EXPECT_EQ(state.root, "sub");
    EXPECT_TRUE(state.user);
    EXPECT_FALSE(state.periodic);
    EXPECT_EQ(state.priority, 3);
    EXPECT_FALSE(folder_->IsPeriodicScanRunning());
    EXPECT_FALSE(folder_->IsUserScanRunning());
    EXPECT_EQ(folder_->GetNextPeriodicScanTime(), 0);  // no history yet
  });

  Advance(10);
  Finish(0);
  const std::vector<ScanRecord> history = History();
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0].root, "sub");
  EXPECT_FALSE(history[0].periodic);
  EXPECT_TRUE(history[0].user);
  EXPECT_EQ(history[0].status, SharedScanState::kFinished);
  EXPECT_EQ(history[0].duration, 10);
  EXPECT_FALSE(log.Contains("finished periodic scan"));
  EXPECT_FALSE(Heard("OnPeriodicScanFinished"));
  OnCore([&] {
    EXPECT_TRUE(folder_->IsInitialPeriodic());
    EXPECT_EQ(folder_->GetNextPeriodicScanTime(), start + 10 + 600);
  });
}

TEST_F(PeriodicScanTest, AForcedScanOfAnUnknownPathIndexesItWithinTheScan) {
  dir_.WriteFile("folder/new.txt", "new contents");
  Do([&] { folder_->ForceScan("new.txt"); });
  EXPECT_EQ(Held(), 0u);  // examined as a path, not scanned as a folder
  const std::vector<ScanRecord> history = History();
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0].root, "new.txt");
  EXPECT_EQ(history[0].status, SharedScanState::kFinished);
  EXPECT_EQ(TreeEntryCopy(*folder_, "new.txt").state, EntryState::kCreated);
}

TEST_F(PeriodicScanTest, AForcedScanNeverLeavesTheFolder) {
  dir_.WriteFile("outside.txt", "not the folder's");
  CaptureLog log;
  for (const char* path : {"..", "../outside.txt", "sub/../../outside.txt"}) {
    SCOPED_TRACE(path);
    Do([&] { folder_->ForceScan(path); });
    EXPECT_TRUE(log.Contains(std::string("refusing to scan path \"") + path + "\""));
  }
  EXPECT_EQ(Held(), 0u);
  EXPECT_TRUE(History().empty());
  EXPECT_EQ(TreeEntryCopy(*folder_, "outside.txt").state, EntryState::kInvalid);
}

TEST_F(PeriodicScanTest, TheHistoryKeepsTheNewestScansUpToItsLimit) {
  dir_.MakeDirs("folder/sub");
  OnCore([&] { ASSERT_NE(AddFile(*folder_, "sub", EntryType::kFolder), nullptr); });
  for (uint64_t seconds = 1; seconds <= 6; ++seconds) {
    Do([&] { folder_->ForceScan("sub"); });
    Advance(seconds);
    Finish(0);
  }
  std::vector<ScanRecord> history = History();
  ASSERT_EQ(history.size(), 5u);
  EXPECT_EQ(history.front().duration, 6);
  EXPECT_EQ(history.back().duration, 2);

  // With no history kept, a periodic scan is due as soon as one ends.
  OnCore([&] { folder_->settings()->SetByIndex(kTransferJobRescanHistoryLimit, 0); });
  Do([&] { folder_->StartPeriodicScan(false); });
  Advance(5);
  Finish(0);
  EXPECT_TRUE(History().empty());
  OnCore([&] { EXPECT_EQ(folder_->GetNextPeriodicScanTime(), 0); });
}

TEST_F(PeriodicScanTest, TheSavedHistoryComesBackAndARestartScansAtOnce) {
  dir_.MakeDirs("folder/sub");
  OnCore([&] { ASSERT_NE(AddFile(*folder_, "sub", EntryType::kFolder), nullptr); });
  Do([&] { folder_->ForceScan("sub"); });
  Advance(10);
  OnCore([&] {
    SharedScanState& state = *folder_->held[0].options.state;
    state.files = 4;
    state.streams = 1;
    state.hashed_bytes = 40;
  });
  Finish(0);
  Do([&] { folder_->StartPeriodicScan(false); });
  Advance(7);
  std::string fc;
  OnCore([&] { fc = SavedFc(*folder_); });
  // Finished first, then the one in flight with the time it has run.
  const size_t finished = fc.find("4:root3:sub");
  const size_t running = fc.find("6:statusi1e8:periodici1e");
  ASSERT_NE(finished, std::string::npos) << fc;
  ASSERT_NE(running, std::string::npos) << fc;
  EXPECT_LT(finished, running);
  EXPECT_NE(fc.find("8:durationi7e", running), std::string::npos) << fc;
  EXPECT_NE(fc.find("8:durationi10e5:filesi4e7:foldersi0e7:streamsi1e4:sizei0e12:size_indexedi40ee"),
            std::string::npos)
      << fc;

  OnCore([&] { folder_->held.clear(); });
  StopAndWait(folder_);
  std::shared_ptr<FolderKey> key = folder_->GetFolderKey();
  folder_.reset();
  auto restored = NewController();
  InitRestoredFolder(*restored, root_, DecodeDict(fc), false, key);
  OnCore([&] {
    const std::vector<ScanRecord> history = restored->GetScanHistory();
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(history[0].root, "sub");
    EXPECT_EQ(history[0].status, SharedScanState::kFinished);
    EXPECT_EQ(history[0].duration, 10);
    EXPECT_EQ(history[0].files, 4u);
    EXPECT_EQ(history[0].streams, 1u);
    EXPECT_EQ(history[0].size_indexed, 40u);
    EXPECT_EQ(history[0].start_monotonic, 0);
    EXPECT_TRUE(history[1].periodic);
    EXPECT_EQ(history[1].status, SharedScanState::kAbandoned);  // it was running
    EXPECT_FALSE(history[1].priority.has_value());
    // A restored history ends near monotonic 0: the next scan is due.
    EXPECT_LE(restored->GetNextPeriodicScanTime(), Now());
    // The initial scan was cut short: the next one is the initial one again.
    EXPECT_TRUE(restored->IsInitialPeriodic());
  });
}

TEST_F(PeriodicScanTest, DisabledPeriodicScanningStaysOffAfterARestart) {
  CaptureLog log;
  OnCore([&] { folder_->DisablePeriodicScan(); });
  EXPECT_TRUE(log.Contains("periodic scan disabled"));
  std::string fc;
  OnCore([&] {
    EXPECT_FALSE(folder_->IsInitialPeriodic());
    EXPECT_FALSE(folder_->IsPeriodicActive());
    EXPECT_FALSE(folder_->IsPeriodicScanEnabled());
    EXPECT_EQ(folder_->GetNextPeriodicScanTime(), -1);
    fc = SavedFc(*folder_);
  });
  EXPECT_NE(fc.find("16:periodic_enabledi0e"), std::string::npos);
  StopAndWait(folder_);
  std::shared_ptr<FolderKey> key = folder_->GetFolderKey();
  folder_.reset();
  auto restored = NewController();
  InitRestoredFolder(*restored, root_, DecodeDict(fc), false, key);
  OnCore([&] {
    EXPECT_FALSE(restored->IsPeriodicScanEnabled());
    EXPECT_FALSE(restored->IsPeriodicActive());
    EXPECT_EQ(restored->GetNextPeriodicScanTime(), -1);
  });
}

TEST_F(PeriodicScanTest, NoRescanIntervalTurnsPeriodicScanningOffForEveryFolder) {
  g_main_settings.folder_rescan_interval.store(0);
  OnCore([&] {
    EXPECT_FALSE(folder_->IsPeriodicScanEnabled());
    EXPECT_EQ(folder_->GetNextPeriodicScanTime(), -1);
    EXPECT_FALSE(folder_->InitPeriodicScan(false));
    EXPECT_FALSE(folder_->IsInitialPeriodic());
  });
  g_main_settings.folder_rescan_interval.store(600);
  OnCore([&] {
    // Restored: the saved flag stands.
    EXPECT_TRUE(folder_->InitPeriodicScan(true));
    EXPECT_FALSE(folder_->IsInitialPeriodic());
    EXPECT_TRUE(folder_->InitPeriodicScan(false));
    EXPECT_TRUE(folder_->IsInitialPeriodic());
    EXPECT_EQ(folder_->GetNextPeriodicScanTime(), 0);
  });
  // The folder setting turns it off for this folder alone.
  OnCore([&] {
    folder_->settings()->SetByIndex(kTransferJobRescanEnabled, false);
    EXPECT_FALSE(folder_->IsPeriodicScanEnabled());
    EXPECT_EQ(folder_->GetNextPeriodicScanTime(), -1);
  });
}

}  // namespace

}  // namespace zuza
