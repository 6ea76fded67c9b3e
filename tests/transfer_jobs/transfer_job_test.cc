// What every kind of transfer job shares, on a job of no kind of its own
// with the core lock held: the state changes and their log lines, scripts
// that fail or succeed (without running them), completion, expiration on a
// fake clock, the execution window in a fixed time zone, pruning, the
// status file, the activity texts and the service entry test.

#include "settings/settings_view.h"
#include "transfer_jobs/transfer_job.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "core/core_listeners.h"
#include "core/core_lock.h"
#include "core/run_context.h"
#include "core/vavo_core_listener.h"
#include "diskio/disk_io.h"
#include "entries/vavo_file_entry.h"
#include "files/path_vector.h"
#include "history_reporter/transfer_event_handler.h"
#include "identity/unmanaged_folder_key.h"
#include "jobs/worker_pool.h"
#include "platform/clock_cache.h"
#include "settings/setting_ids.h"
#include "settings/storage_path.h"
#include "settings/transfer_settings.h"
#include "support/capture_log.h"
#include "support/fake_clock.h"
#include "support/registered_settings.h"
#include "support/scoped_log_mask.h"
#include "support/scoped_time_zone.h"
#include "support/temp_dir.h"
#include "transfer/folder_state.h"
#include "transfer_errors/transfer_error.h"
#include "transfer_jobs/job_test_support.h"
#include "transfer_jobs/test_transfer_job.h"

namespace zuza {

namespace {

using job_test::kSecret;
using job_test::S;
using job_test::StateRecorder;

class NoTransfers : public TransferEventsHost {
 public:
  bool IsShuttingDown() const override { return false; }
  bool HasTransferWithId(uint64_t /*folder_id*/) const override { return false; }
};

class TransferJobTest : public ::testing::Test {
 protected:
  TransferJobTest() {
    creator_.set_settings(settings_);
    creator_.set_disk_io(disk_io_);
    creator_.set_worker_pool(pool_);
    creator_.set_transfer_events_host(&host_);
    RefreshClockCache();
    job_ = TestTransferJob::Make(creator_, UnmanagedFolderKey::Create(kSecret), TransferJobType::kSlave, false,
                                 listeners_);
    recorder_.states.clear();
    log_.Clear();
  }
  ~TransferJobTest() override { job_->RemoveListener(&recorder_); }

  size_t LinesWith(const std::string& text) const {
    size_t count = 0;
    for (const std::string& line : log_.Lines()) count += line.find(text) != std::string::npos ? 1 : 0;
    return count;
  }
  std::string Tag() const { return "TRANSFER[" + job_->GetLogKey().ToString() + "]: "; }

  CoreLock lock_;
  FakeClock clock_;
  ScopedLogMask mask_{0x8000};
  CaptureLog log_;
  std::shared_ptr<TransferSettings> settings_ = RegisteredSettings();
  RunContext creator_{SettingsView(g_main_settings)};
  StateRecorder recorder_;
  std::vector<CoreListenerEntry> listeners_{CoreListenerEntry(&recorder_, "recorder")};
  NoTransfers host_;
  std::shared_ptr<DiskIO> disk_io_ = std::make_shared<DiskIO>(settings_, SettingsView(g_main_settings));
  std::shared_ptr<WorkerPool> pool_ = std::make_shared<WorkerPool>(1);
  std::shared_ptr<TestTransferJob> job_;
};

TEST_F(TransferJobTest, EachChangeOfStateLogsOnceAndTellsTheListenersOnce) {
  job_->SetState(TransferJobState::kWorking);
  job_->SetState(TransferJobState::kWorking);
  job_->SetState(TransferJobState::kArchivingLogs);
  EXPECT_EQ(recorder_.states, (std::vector<int32_t>{S(TransferJobState::kWorking),
                                                    S(TransferJobState::kArchivingLogs)}));
  EXPECT_EQ(LinesWith("change state from"), 2u);
  EXPECT_EQ(LinesWith(Tag() + "change state from \"WAITING_COMMIT\" to \"WORKING\""), 1u);
  EXPECT_EQ(LinesWith(Tag() + "change state from \"WORKING\" to \"ARCHIVING_LOGS\""), 1u);
  EXPECT_EQ(job_->GetStatusText(), "archiving script logs");
  EXPECT_FALSE(job_->GetEventHandler().IsClosed());
}

TEST_F(TransferJobTest, AFailedScriptGoesThroughCriticalErrorToCompletedWithItsError) {
  struct Case {
    TransferJobState state;
    VAVO_ERROR code;
    const char* text;
  };
  const Case cases[] = {
      {TransferJobState::kExecutingPreScript, VAVO_ERROR::SE_PRE_COMMAND_FAILED,
       "Pre-indexing script failed with error code 3"},
      {TransferJobState::kExecutingPostScript, VAVO_ERROR::SE_POST_COMMAND_FAILED,
       "Post-download script failed with error code 3"},
      {TransferJobState::kExecutingCompleteScript, VAVO_ERROR::SE_COMPLETE_COMMAND_FAILED,
       "Complete script failed with error code 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.code));
    job_->SetState(c.state);
    recorder_.states.clear();
    clock_.AdvanceSeconds(5);
    job_->OnCommandExecuted(3);
    EXPECT_EQ(recorder_.states,
              (std::vector<int32_t>{S(TransferJobState::kCriticalError), S(TransferJobState::kCompleted)}));
    EXPECT_EQ(job_->GetFinishTime(), GetWallClockSeconds());
    // A final state closes the events log.
    EXPECT_TRUE(job_->GetEventHandler().IsClosed());
    const std::shared_ptr<BaseTransferError> error =
        job_->GetFolderState()->FindError(ErrorScope::kPersistent, c.code);
    ASSERT_TRUE(error);
    EXPECT_EQ(static_cast<TransferError&>(*error).GetText(), c.text);
  }
}

TEST_F(TransferJobTest, EveryFailureIsPostedAlsoWithTheSameCode) {
  for (int exit_code : {3, 5}) {
    job_->SetState(TransferJobState::kExecutingPostScript);
    job_->OnCommandExecuted(exit_code);
  }
  ASSERT_EQ(recorder_.errors_added.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    const auto& error = static_cast<const TransferError&>(*recorder_.errors_added[i]);
    EXPECT_EQ(error.GetCode(), VAVO_ERROR::SE_POST_COMMAND_FAILED);
    EXPECT_EQ(error.GetText(), std::string("Post-download script failed with error code ") + (i == 0 ? "3" : "5"));
  }
}

TEST_F(TransferJobTest, ScriptEndsOutsideTheScriptStates) {
  // After expiry: logged and ignored.
  job_->SetState(TransferJobState::kExpired);
  recorder_.states.clear();
  job_->OnCommandExecuted(3);
  EXPECT_TRUE(recorder_.states.empty());
  EXPECT_EQ(LinesWith(Tag() + "executed , exit_code = 3"), 1u);
  EXPECT_EQ(job_->GetFolderState()->GetErrorForScope(ErrorScope::kPersistent), VAVO_ERROR::SE_NO_ERROR);

  // In a state without a script: no code of its own, so nothing recorded,
  // but the job still fails.
  job_->SetState(TransferJobState::kWorking);
  recorder_.states.clear();
  job_->OnCommandExecuted(4);
  EXPECT_EQ(LinesWith(Tag() + "OnCommandExecuted: unexpected job state 3"), 1u);
  EXPECT_EQ(recorder_.states,
            (std::vector<int32_t>{S(TransferJobState::kCriticalError), S(TransferJobState::kCompleted)}));
  EXPECT_EQ(job_->GetFolderState()->GetErrorForScope(ErrorScope::kPersistent), VAVO_ERROR::SE_NO_ERROR);
}

TEST_F(TransferJobTest, CompleteRunsOnlyFromSeedingAndAnEmptyScriptCompletesAtOnce) {
  job_->SetState(TransferJobState::kWorking);
  recorder_.states.clear();
  job_->Complete();
  EXPECT_EQ(LinesWith(Tag() + "Can't complete transfer in state WORKING"), 1u);
  EXPECT_EQ(job_->GetState(), TransferJobState::kWorking);
  EXPECT_TRUE(recorder_.states.empty());

  BencodedDict command;
  command.AddDict("linux")->SetText("script", "");
  job_->SetCompleteCommand(command);
  job_->SetState(TransferJobState::kSeeding);
  recorder_.states.clear();
  job_->Complete();
  EXPECT_EQ(recorder_.states, (std::vector<int32_t>{S(TransferJobState::kExecutingCompleteScript),
                                                    S(TransferJobState::kCompleted)}));
  EXPECT_EQ(job_->GetFinishTime(), GetWallClockSeconds());
  EXPECT_TRUE(job_->GetFolderState()->IsStopped());
  EXPECT_EQ(job_->GetStatusText(), "successfully finished");
}

TEST_F(TransferJobTest, ACommandWithoutThisSystemCountsAsASucceededScript) {
  BencodedDict command;
  command.AddDict("win")->SetText("script", "exit 3");
  job_->SetCompleteCommand(command);
  job_->SetState(TransferJobState::kSeeding);
  job_->Complete();
  EXPECT_EQ(LinesWith(Tag() + "no command for my os \"linux\""), 1u);
  EXPECT_EQ(job_->GetState(), TransferJobState::kCompleted);
}

TEST_F(TransferJobTest, ExpiresOnTheFirstTickPastItsExpirationAndNeverWithZero) {
  job_->SetExpiration(0);
  clock_.AdvanceSeconds(1000000);
  job_->ScheduleStateVavoWithPeers();
  EXPECT_EQ(job_->GetState(), TransferJobState::kWaitingCommit);

  job_->SetExpiration(10);
  EXPECT_EQ(job_->GetExpiration(), GetWallClockSeconds() + 10);
  clock_.AdvanceSeconds(10);
  job_->ScheduleStateVavoWithPeers();
  EXPECT_EQ(job_->GetState(), TransferJobState::kWaitingCommit);
  clock_.AdvanceSeconds(1);
  job_->ScheduleStateVavoWithPeers();
  EXPECT_EQ(job_->GetState(), TransferJobState::kExpired);
  EXPECT_TRUE(job_->GetFolderState()->IsStopped());
  recorder_.states.clear();
  job_->ScheduleStateVavoWithPeers();
  EXPECT_TRUE(recorder_.states.empty());
}

TEST_F(TransferJobTest, ATimeToLiveBeyondTheLastTimeNeverExpires) {
  job_->SetExpiration(std::numeric_limits<int64_t>::max());
  EXPECT_EQ(job_->GetExpiration(), std::numeric_limits<int64_t>::max());
  clock_.AdvanceSeconds(1000000);
  job_->ScheduleStateVavoWithPeers();
  EXPECT_EQ(job_->GetState(), TransferJobState::kWaitingCommit);
}

TEST_F(TransferJobTest, ACompletedJobStillExpiresAndStartsNoMore) {
  job_->SetState(TransferJobState::kExecutingCompleteScript);
  job_->OnCommandExecuted(0);
  ASSERT_EQ(job_->GetState(), TransferJobState::kCompleted);
  job_->GetFolderState()->SetStopped();
  job_->Start(false);
  EXPECT_TRUE(job_->GetFolderState()->IsStopped());
  job_->SetExpirationTime(GetWallClockSeconds() - 1);
  job_->ScheduleStateVavoWithPeers();
  EXPECT_EQ(job_->GetState(), TransferJobState::kExpired);
}

TEST_F(TransferJobTest, TheWindowOpensAtItsStartAndShutsAtMidnight) {
  ScopedTimeZone zone("UTC0");
  // 2023-11-15 00:00:00 UTC.
  constexpr int64_t kMidnight = 1700006400;
  job_->SetScriptExecutionWindow(79200, 14400);
  struct Case {
    int64_t time_of_day;
    bool open;
  };
  const Case cases[] = {{0, false},     {7199, false},  {7200, false},  {79199, false},
                        {79200, true},  {82800, true},  {86399, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.time_of_day);
    clock_.SetWallClockSeconds(kMidnight + c.time_of_day);
    EXPECT_EQ(job_->IsInScriptExecutionWindow(), c.open);
  }
  job_->SetScriptExecutionWindow(-1, 14400);
  EXPECT_FALSE(job_->HasScriptExecutionWindow());
  EXPECT_FALSE(job_->IsInScriptExecutionWindow());
}

TEST_F(TransferJobTest, AWaitingScriptRunsOnTheFirstTickInsideTheWindow) {
  ScopedTimeZone zone("UTC0");
  constexpr int64_t kMidnight = 1700006400;
  job_->SetScriptExecutionWindow(79200, 14400);
  job_->SetState(TransferJobState::kWaitingScriptExecution);
  clock_.SetWallClockSeconds(kMidnight + 3600);
  job_->ScheduleStateVavoWithPeers();
  EXPECT_EQ(job_->scheduled_runs, 0);
  clock_.SetWallClockSeconds(kMidnight + 79200);
  job_->ScheduleStateVavoWithPeers();
  EXPECT_EQ(job_->scheduled_runs, 1);
}

TEST_F(TransferJobTest, OnlyShareFilesJobsExpiredLongEnoughAreRemoved) {
  struct Case {
    TransferJobType kind;
    int32_t days;
    TransferJobState state;
    int64_t expired_ago;
    bool removed;
  };
  const Case cases[] = {
      {TransferJobType::kMasterShareFiles, 2, TransferJobState::kExpired, 2 * 86400, true},
      {TransferJobType::kSlaveShareFiles, 2, TransferJobState::kExpired, 2 * 86400 + 1, true},
      {TransferJobType::kSlaveShareFiles, 2, TransferJobState::kExpired, 2 * 86400 - 1, false},
      {TransferJobType::kMasterShareFiles, 0, TransferJobState::kExpired, 100 * 86400, false},
      {TransferJobType::kMasterShareFiles, 2, TransferJobState::kCompleted, 100 * 86400, false},
      {TransferJobType::kSlave, 2, TransferJobState::kExpired, 100 * 86400, false},
      {TransferJobType::kScriptOnly, 2, TransferJobState::kExpired, 100 * 86400, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    auto job = TestTransferJob::Make(creator_, UnmanagedFolderKey::Create(kSecret), c.kind);
    job->GetSettings()->SetByIndex<int32_t>(kKeepExpiredTransferDays, c.days);
    job->SetState(c.state);
    job->SetExpirationTime(GetWallClockSeconds() - c.expired_ago);
    EXPECT_EQ(job->ShouldBeRemoved(), c.removed);
    EXPECT_EQ(job->IsExpired(), c.removed);
  }
}

TEST_F(TransferJobTest, TheStatusFileTextBecomesTheStatusUntilItIsEmptyOrGone) {
  TempDir dir;
  job_->SetPath(dir.path());
  const std::string path = job_->GetStatusFilePath();
  EXPECT_EQ(path, dir.path() + "/.vavo/transfer_job_status.txt");
  // No file: done, nothing changes.
  EXPECT_TRUE(job_->ReadStatus());
  ASSERT_EQ(mkdir((dir.path() + "/.vavo").c_str(), 0700), 0);
  std::ofstream(path) << "copying 3 of 5\n";
  EXPECT_FALSE(job_->ReadStatus());
  EXPECT_EQ(job_->GetStatusText(), "copying 3 of 5\n");
  // An empty file stops the reading and keeps the text.
  std::ofstream(path, std::ios::trunc).flush();
  EXPECT_TRUE(job_->ReadStatus());
  EXPECT_EQ(job_->GetStatusText(), "copying 3 of 5\n");
  // An expired job reads nothing more.
  std::ofstream(path) << "later";
  job_->SetState(TransferJobState::kExpired);
  EXPECT_TRUE(job_->ReadStatus());
  EXPECT_EQ(job_->GetStatusText(), "copying 3 of 5\n");

  job_->SetPath("");
  EXPECT_EQ(job_->GetStatusFilePath(), "");
}

TEST_F(TransferJobTest, ActivityTextsFollowTheStateAndTheRole) {
  EXPECT_EQ(job_->GetStatusText(), "no peers");
  job_->SetState(TransferJobState::kWorking);
  EXPECT_EQ(job_->GetStatusText(), "downloading");
  auto source = TestTransferJob::Make(creator_, UnmanagedFolderKey::Create(kSecret), TransferJobType::kMaster, true);
  source->SetState(TransferJobState::kWorking);
  EXPECT_EQ(source->GetStatusText(), "seeding");
  struct Case {
    TransferJobState state;
    const char* text;
  };
  const Case cases[] = {
      {TransferJobState::kExecutingPreScript, "executing pre-indexing script"},
      {TransferJobState::kCleaningUp, "cleaning up destination folder"},
      {TransferJobState::kWaitingScriptExecution, "waiting for scheduled script"},
      {TransferJobState::kExecutingPostScript, "executing post-download script"},
      {TransferJobState::kSeeding, "seeding"},
      {TransferJobState::kExecutingCompleteScript, "executing complete script"},
      {TransferJobState::kExpired, "expired"},
      {TransferJobState::kCriticalError, "error"},
  };
  for (const Case& c : cases) {
    job_->SetState(c.state);
    EXPECT_EQ(job_->GetStatusText(), c.text);
  }
}

TEST_F(TransferJobTest, ScriptNamesFollowTheState) {
  const std::pair<TransferJobState, const char*> cases[] = {
      {TransferJobState::kExecutingPreScript, "Pre-indexing script"},
      {TransferJobState::kExecutingPostScript, "Post-download script"},
      {TransferJobState::kExecutingCompleteScript, "Complete script"},
      {TransferJobState::kSeeding, ""},
  };
  for (const auto& [state, name] : cases) {
    job_->SetState(state);
    EXPECT_EQ(job_->GetScriptName(), name);
  }
}

TEST_F(TransferJobTest, TheEventsLogTakesTheJobsNameAndId) {
  TempDir storage;
  const std::string saved_storage = GetStoragePath();
  SetStoragePath(storage.path());
  job_->SetUiName("nightly");
  job_->SetJobId("agent-job-3");
  EXPECT_EQ(job_->GetEventHandler().folderName(), "nightly");
  EXPECT_EQ(job_->GetEventHandler().jobId(), "agent-job-3");
  EXPECT_EQ(job_->GetJobId(), "agent-job-3");
  const int64_t hour = GetWallClockSeconds() / 3600 * 3600;
  EXPECT_EQ(job_->GetScriptLogPath(),
            storage.path() + "/events/nightly/events_log_agent-job-3_" + std::to_string(hour) + ".txt");
  SetStoragePath(saved_storage);
}

TEST(TransferJobServiceEntryTest, OnlySymbolicLinksWithTheTwoNamesAreServiceEntries) {
  struct Case {
    const char* name;
    EntryType type;
    bool service;
  };
  const Case cases[] = {
      {"transfer_job_commit", EntryType::kSymlink, true},
      {"transfer_job_prefs.!vavo", EntryType::kSymlink, true},
      {"transfer_job_commit", EntryType::kFile, false},
      {"transfer_job_commit2", EntryType::kSymlink, false},
      {"transfer_job_prefs", EntryType::kSymlink, false},
  };
  const std::shared_ptr<FolderKey> key = UnmanagedFolderKey::Create(kSecret);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VavoFileEntry entry = VavoFileEntry::ConstructForPath(*key, PathVector(c.name), "/root", c.type);
    EXPECT_EQ(IsTransferJobServiceEntry(entry), c.service);
  }
}

}  // namespace

}  // namespace zuza
