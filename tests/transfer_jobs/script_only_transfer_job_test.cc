// The script-only job: created and begun with or without a window, its saved
// form (key order, the window's -1, the refused records) read back by Load,
// and, on the real core message thread with the script launcher, its script
// run: exit codes, environment, working folder, and every output line
// reported as a history event from the script's own thread.

#include "settings/settings_view.h"
#include "transfer_jobs/script_only_transfer_job.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/bytevector.h"
#include "codec/benc_entity.h"
#include "codec/bencoding.h"
#include "codec/vavo_serializer.h"
#include "core/core_listeners.h"
#include "core/core_lock.h"
#include "core/message_thread_fixture.h"
#include "core/run_context.h"
#include "core/vavo_core_listener.h"
#include "diskio/disk_io.h"
#include "history_reporter/history_event.h"
#include "history_reporter/history_reporter.h"
#include "identity/unmanaged_folder_key.h"
#include "jobs/job_test_support.h"
#include "platform/clock_cache.h"
#include "scripts/script_launcher.h"
#include "settings/settings_registry.h"
#include "settings/transfer_settings.h"
#include "support/capture_log.h"
#include "support/fake_clock.h"
#include "support/scoped_env.h"
#include "support/scoped_log_mask.h"
#include "support/scoped_time_zone.h"
#include "support/temp_dir.h"
#include "transfer/folder_state.h"
#include "transfer_errors/transfer_error.h"
#include "transfer_jobs/job_test_support.h"
#include "transfer_jobs/transfer_job.h"

namespace zuza {

namespace {

using job_test::kSecret;
using job_test::ParseDict;
using job_test::S;
using job_test::SavedText;
using job_test::ShellCommand;
using job_test::StateRecorder;

// With the core lock held and a fake clock: no script runs.
class ScriptOnlyJobFixture : public ::testing::Test {
 protected:
  ScriptOnlyJobFixture() {
    RegisterSettings(settings_.get());
    creator_.set_settings(settings_);
    RefreshClockCache();
  }

  std::shared_ptr<TransferJob> NewJob() {
    return TransferJob::Create(creator_, TransferJobType::kScriptOnly, UnmanagedFolderKey::Create(kSecret), nullptr,
                               dir_.path(), nullptr, listeners_);
  }

  CoreLock lock_;
  FakeClock clock_;
  ScopedLogMask mask_{0x8000};
  CaptureLog log_;
  TempDir dir_;
  std::shared_ptr<TransferSettings> settings_ = std::make_shared<TransferSettings>(nullptr);
  RunContext creator_{SettingsView(g_main_settings)};
  StateRecorder recorder_;
  std::vector<CoreListenerEntry> listeners_{CoreListenerEntry(&recorder_, "recorder")};
};

TEST_F(ScriptOnlyJobFixture, CreationMakesThePrefsFolderAndLeavesNoPeersOrController) {
  std::shared_ptr<TransferJob> job = NewJob();
  ASSERT_TRUE(job);
  EXPECT_EQ(job->GetState(), TransferJobState::kWaitingCommit);
  EXPECT_EQ(job->GetJobType(), 3);
  EXPECT_EQ(job->GetJobTypeName(), "slave");
  EXPECT_FALSE(job->GetFilesController());
  EXPECT_EQ(job->GetDiscovery(), nullptr);
  struct stat info {};
  EXPECT_EQ(stat((dir_.path() + "/.vavo").c_str(), &info), 0);
  EXPECT_EQ(job->GetStatusText(), "executing script");
  EXPECT_EQ(job->GetScriptName(), "");
  EXPECT_FALSE(job->AddPath("/x", "x"));
  job->RemoveListener(&recorder_);
}

TEST_F(ScriptOnlyJobFixture, EverySetterSetsTheOneScript) {
  std::shared_ptr<TransferJob> job = NewJob();
  job->SetCommand(ShellCommand("a"));
  EXPECT_EQ(job->GetCompleteCommand().ToJson(), ShellCommand("a").ToJson());
  job->SetMasterCommand(ShellCommand("b"));
  EXPECT_EQ(job->GetCompleteCommand().ToJson(), ShellCommand("b").ToJson());
  EXPECT_EQ(job->GetCommand().Size(), 0u);
  job->RemoveListener(&recorder_);
}

TEST_F(ScriptOnlyJobFixture, WithoutAWindowBeginRunsTheScriptAtOnce) {
  std::shared_ptr<TransferJob> job = NewJob();
  recorder_.states.clear();
  job->BeginJob();
  EXPECT_EQ(recorder_.states, (std::vector<int32_t>{S(TransferJobState::kSeeding),
                                                    S(TransferJobState::kExecutingCompleteScript),
                                                    S(TransferJobState::kCompleted)}));
  EXPECT_EQ(job->GetStatusText(), "successfully finished");
  job->RemoveListener(&recorder_);
}

TEST_F(ScriptOnlyJobFixture, AFailedScriptRecordsTheCompleteScriptsError) {
  std::shared_ptr<TransferJob> job = NewJob();
  job->SetState(TransferJobState::kExecutingCompleteScript);
  job->OnCommandExecuted(3);
  const std::shared_ptr<BaseTransferError> error =
      job->GetFolderState()->FindError(ErrorScope::kPersistent, VAVO_ERROR::SE_COMPLETE_COMMAND_FAILED);
  ASSERT_TRUE(error);
  EXPECT_EQ(static_cast<TransferError&>(*error).GetText(), "Script failed with error code 3");
  job->RemoveListener(&recorder_);
}

TEST_F(ScriptOnlyJobFixture, WithAWindowItWaitsForTheFirstTickInsideIt) {
  ScopedTimeZone zone("UTC0");
  constexpr int64_t kMidnight = 1700006400;
  std::shared_ptr<TransferJob> job = NewJob();
  job->SetScriptExecutionWindow(79200, 14400);
  job->BeginJob();
  EXPECT_EQ(job->GetState(), TransferJobState::kWaitingScriptExecution);
  EXPECT_EQ(job->GetStatusText(), "executing script");
  for (int64_t time_of_day : {0, 3600, 7199, 79199}) {
    clock_.SetWallClockSeconds(kMidnight + time_of_day);
    job->ScheduleStateVavoWithPeers();
    EXPECT_EQ(job->GetState(), TransferJobState::kWaitingScriptExecution) << time_of_day;
  }
  clock_.SetWallClockSeconds(kMidnight + 79200);
  job->ScheduleStateVavoWithPeers();
  EXPECT_EQ(job->GetState(), TransferJobState::kCompleted);
  job->RemoveListener(&recorder_);
}

TEST_F(ScriptOnlyJobFixture, WithoutAControllerItExpiresDirectly) {
  std::shared_ptr<TransferJob> job = NewJob();
  job->SetExpiration(5);
  clock_.AdvanceSeconds(6);
  job->ScheduleStateVavoWithPeers();
  EXPECT_EQ(job->GetState(), TransferJobState::kExpired);
  EXPECT_EQ(job->GetStatusText(), "executing script");
  job->RemoveListener(&recorder_);
}

TEST_F(ScriptOnlyJobFixture, TheSavedFormKeepsItsOrderAndReadsBackWhole) {
  std::shared_ptr<TransferJob> job = NewJob();
  job->SetCompleteCommand(ShellCommand("exit 0"));
  job->AddEnvVar("MARK", "one");
  job->AddEnvVar("OTHER", "two");
  job->SetExpiration(100);
  job->SetState(TransferJobState::kWaitingScriptExecution);
  const std::string text = SavedText(*job);
  // The job's keys in their order, the base keys, then the path.
  const char* ordered[] = {"11:finish_time", "7:command", "16:complete_command", "8:job_type", "9:job_state",
                           "17:job_state_version", "10:expiration", "29:script_execution_window_start",
                           "32:script_execution_window_duration", "8:env_vars", "9:folder_id", "4:path"};
  size_t at = 0;
  for (const char* key : ordered) {
    const size_t found = text.find(key, at);
    ASSERT_NE(found, std::string::npos) << key;
    at = found;
  }
  EXPECT_NE(text.find("8:job_typei3e9:job_statei5e17:job_state_versioni13e"), std::string::npos);
  EXPECT_NE(text.find("29:script_execution_window_starti4294967295e32:script_execution_window_durationi4294967295e"),
            std::string::npos);
  EXPECT_NE(text.find("8:env_varsld4:name4:MARK5:value3:oneed4:name5:OTHER5:value3:twoee"), std::string::npos);

  std::shared_ptr<TransferJob> loaded = TransferJob::Load(creator_, ParseDict(text), nullptr, {});
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->GetJobType(), 3);
  EXPECT_EQ(loaded->GetState(), TransferJobState::kWaitingScriptExecution);
  EXPECT_EQ(loaded->GetScriptExecutionWindow(), (std::pair<int64_t, int64_t>{-1, -1}));
  EXPECT_EQ(loaded->GetExpiration(), job->GetExpiration());
  EXPECT_EQ(loaded->GetCompleteCommand().ToJson(), ShellCommand("exit 0").ToJson());
  EXPECT_EQ(loaded->GetEnvVars(), job->GetEnvVars());
  EXPECT_EQ(loaded->GetPath(), dir_.path());
  EXPECT_EQ(loaded->GetId(), job->GetId());
  EXPECT_EQ(SavedText(*loaded), text);

  job->SetScriptExecutionWindow(79200, 14400);
  std::shared_ptr<TransferJob> windowed = TransferJob::Load(creator_, ParseDict(SavedText(*job)), nullptr, {});
  ASSERT_TRUE(windowed);
  EXPECT_EQ(windowed->GetScriptExecutionWindow(), (std::pair<int64_t, int64_t>{79200, 14400}));
  job->RemoveListener(&recorder_);
}

TEST_F(ScriptOnlyJobFixture, RecordsNoJobCanHaveAreRefusedAndBadCommandsIgnored) {
  std::shared_ptr<TransferJob> job = NewJob();
  const BencodedDict saved = ParseDict(SavedText(*job));
  struct Case {
    const char* key;
    int32_t value;
    bool loads;
  };
  const Case cases[] = {{"job_type", 6, false}, {"job_type", -1, false}, {"job_state", 0, false},
                        {"job_state", 13, false}, {"job_state", 12, true}, {"job_state", 1, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + "=" + std::to_string(c.value));
    BencodedDict changed = saved;
    changed.Remove(c.key);
    changed.SetInt(c.key, c.value);
    EXPECT_EQ(TransferJob::Load(creator_, changed, nullptr, {}) != nullptr, c.loads);
  }
  BencodedDict bad_command = saved;
  bad_command.Remove("complete_command");
  bad_command.SetText("complete_command", "exit 3");
  std::shared_ptr<TransferJob> loaded = TransferJob::Load(creator_, bad_command, nullptr, {});
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->GetCompleteCommand().Size(), 0u);
  job->RemoveListener(&recorder_);
}

class HistoryRecorder : public HistoryEventHandler {
 public:
  void OnHistoryEvent(const std::shared_ptr<const HistoryEvent>& event, uint64_t folder_id) override {
    std::lock_guard<std::mutex> lock(mutex);
    events.push_back(event);
    folders.push_back(folder_id);
    threads.push_back(std::this_thread::get_id());
  }
  std::mutex mutex;
  std::vector<std::shared_ptr<const HistoryEvent>> events;
  std::vector<uint64_t> folders;
  std::vector<std::thread::id> threads;
};

// The real core message thread, disk I/O and script launcher.
class ScriptOnlyJobRunTest : public MessageThreadTest {
 protected:
  void SetUp() override {
    // Errors are stamped with the cached clock: a reading of 0 makes them
    // invalid.
    RefreshClockCache();
    RegisterSettings(settings_.get());
    disk_io_ = std::make_shared<DiskIO>(settings_, SettingsView(g_main_settings));
    GetVavoMessageThread()->AttachDiskIO(disk_io_);
    MessageThreadTest::SetUp();
    creator_.set_settings(settings_);
    creator_.set_disk_io(disk_io_);
    creator_.set_history_reporter(reporter_);
    launcher_ = std::make_shared<ScriptLauncher>(MakeRunContext(creator_));
    ASSERT_TRUE(reporter_->AddHandler(&events_));
    OnCore([&] { core_thread_ = std::this_thread::get_id(); });
  }

  void TearDown() override {
    OnCore([&] {
      if (job_) job_->RemoveListener(&recorder_);
      job_.reset();
      launcher_.reset();
    });
    MessageThreadTest::TearDown();
    disk_io_.reset();
  }

  // Makes the job on the core thread with the script and begins it.
  void Begin(const std::string& script) {
    OnCore([&] {
      job_ = TransferJob::Create(creator_, TransferJobType::kScriptOnly, UnmanagedFolderKey::Create(kSecret),
                                 disk_io_, dir_.path(), nullptr, listeners_);
      ASSERT_TRUE(job_);
      job_->SetScriptLauncher(launcher_);
      job_->SetMetadata("{\"job\":7}");
      job_->AddEnvVar("MARK", "from env");
      job_->SetCompleteCommand(ShellCommand(script));
      job_->BeginJob();
    });
  }
  bool WaitForCompletion() {
    return WaitOnCore([&] { return job_->GetState() == TransferJobState::kCompleted; });
  }

  ScopedLogMask mask_{0x8000};
  CaptureLog log_;
  TempDir dir_;
  TempDir tmp_;
  ScopedEnv tmpdir_env_{"TMPDIR", tmp_.path().c_str()};
  std::shared_ptr<TransferSettings> settings_ = std::make_shared<TransferSettings>(nullptr);
  std::shared_ptr<DiskIO> disk_io_;
  RunContext creator_{SettingsView(g_main_settings)};
  std::shared_ptr<ScriptLauncher> launcher_;
  std::shared_ptr<HistoryReporter> reporter_ = std::make_shared<HistoryReporter>();
  HistoryRecorder events_;
  StateRecorder recorder_;
  std::vector<CoreListenerEntry> listeners_{CoreListenerEntry(&recorder_, "recorder")};
  std::shared_ptr<TransferJob> job_;
  std::thread::id core_thread_;
};

TEST_F(ScriptOnlyJobRunTest, ASucceedingScriptRunsInTheJobFolderWithTheJobsEnvironment) {
  Begin("printf '%s' \"$MARK\" > marker");
  ASSERT_TRUE(WaitForCompletion());
  std::ifstream marker(dir_.path() + "/marker");
  std::stringstream content;
  content << marker.rdbuf();
  EXPECT_EQ(content.str(), "from env");
  OnCore([&] {
    EXPECT_EQ(recorder_.states, (std::vector<int32_t>{S(TransferJobState::kWaitingCommit),
                                                      S(TransferJobState::kSeeding),
                                                      S(TransferJobState::kExecutingCompleteScript),
                                                      S(TransferJobState::kCompleted)}));
    EXPECT_EQ(recorder_.started, 1);
    EXPECT_EQ(recorder_.exit_codes, (std::vector<int32_t>{0}));
    EXPECT_EQ(job_->GetFolderState()->GetErrorForScope(ErrorScope::kPersistent), VAVO_ERROR::SE_NO_ERROR);
  });
}

TEST_F(ScriptOnlyJobRunTest, AFailingScriptLeavesItsErrorAndCompletes) {
  Begin("exit 3");
  ASSERT_TRUE(WaitForCompletion());
  OnCore([&] {
    EXPECT_EQ(recorder_.exit_codes, (std::vector<int32_t>{3}));
    const std::vector<int32_t> tail(recorder_.states.end() - 2, recorder_.states.end());
    EXPECT_EQ(tail, (std::vector<int32_t>{S(TransferJobState::kCriticalError), S(TransferJobState::kCompleted)}));
    const std::shared_ptr<BaseTransferError> error =
        job_->GetFolderState()->FindError(ErrorScope::kPersistent, VAVO_ERROR::SE_COMPLETE_COMMAND_FAILED);
    ASSERT_TRUE(error);
    EXPECT_EQ(static_cast<TransferError&>(*error).GetText(), "Script failed with error code 3");
  });
  EXPECT_TRUE(log_.Contains("executed Script, exit_code = 3"));
}

TEST_F(ScriptOnlyJobRunTest, EachOutputLineIsOneHistoryEventFromTheScriptsThread) {
  Begin("echo first; echo second >&2; echo third");
  ASSERT_TRUE(WaitForCompletion());
  uint64_t folder_id = 0;
  OnCore([&] { folder_id = job_->GetId(); });
  std::lock_guard<std::mutex> lock(events_.mutex);
  ASSERT_EQ(events_.events.size(), 3u);
  std::vector<std::string> texts;
  for (size_t i = 0; i < events_.events.size(); ++i) {
    const HistoryEvent& event = *events_.events[i];
    texts.push_back(event.text);
    EXPECT_EQ(event.type, 31);
    EXPECT_EQ(event.level, 4);
    EXPECT_EQ(event.code, 4);
    EXPECT_EQ(event.source, "Script");
    EXPECT_EQ(event.meta, "{\"job\":7}");
    EXPECT_EQ(event.Data().Size(), 1u);
    EXPECT_EQ(event.Data().GetBool("isError"), event.text == "second");
    EXPECT_EQ(events_.folders[i], folder_id);
    EXPECT_NE(events_.threads[i], core_thread_);
  }
  std::sort(texts.begin(), texts.end());
  EXPECT_EQ(texts, (std::vector<std::string>{"first", "second", "third"}));
}

}  // namespace

}  // namespace zuza
