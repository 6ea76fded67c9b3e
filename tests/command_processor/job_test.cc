// The command processor's jobs in process: the dispatcher, a workflow run's
// transfer with its job, the real core message thread, disk I/O, script
// launcher and /bin/sh, and the response cache in a temporary storage
// folder. The console is a recording stand-in for the management client's
// face; what it was sent is compared as JSON text.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "command_processor/db_response_cache.h"
#include "command_processor/job_impl.h"
#include "command_processor/recording_server.h"
#include "command_processor/request_dispatcher.h"
#include "command_processor/response_cache.h"
#include "command_processor/transfer_pending.h"
#include "core/message_thread_fixture.h"
#include "core/run_context.h"
#include "diskio/disk_io.h"
#include "identity/folder_key.h"
#include "identity/unmanaged_folder_key.h"
#include "platform/clock_cache.h"
#include "platform/path_macros.h"
#include "scripts/execute_script_job.h"
#include "scripts/script_launcher.h"
#include "settings/settings_view.h"
#include "settings/storage_path.h"
#include "settings/transfer_settings.h"
#include "support/capture_log.h"
#include "support/fake_clock.h"
#include "support/file_checks.h"
#include "support/json_dict.h"
#include "support/registered_settings.h"
#include "support/scoped_env.h"
#include "support/scoped_log_mask.h"
#include "support/temp_dir.h"
#include "transfer/fake_transfer_host.h"
#include "transfer/vostrel_cpu_job.h"

namespace zuza {
namespace VostrelCpu {
namespace job_test {

using Strings = std::vector<std::string>;

constexpr char kSecret[] = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";

class CommandProcessorTest : public MessageThreadTest {
 protected:
  void SetUp() override {
    disk_io_ = std::make_shared<DiskIO>(settings_, SettingsView(g_main_settings));
    GetVavoMessageThread()->AttachDiskIO(disk_io_);
    MessageThreadTest::SetUp();
    creator_.set_settings(settings_);
    creator_.set_disk_io(disk_io_);
    launcher_ = std::make_unique<ScriptLauncher>(MakeRunContext(creator_));
    SetStoragePath(storage_.path());
    SetFoldersStoragePathValue(storage_.path());
    OpenCache();
    MakeDispatcher();
  }

  void TearDown() override {
    std::weak_ptr<CacheBase> weak = cache_;
    OnCore([&] {
      dispatcher_.reset();
      jobs_.clear();
      launcher_.reset();
      cache_.reset();
    });
    // The cache's last jobs hold it, and it holds disk I/O.
    EXPECT_TRUE(WaitOnCore([&] { return weak.expired(); }));
    MessageThreadTest::TearDown();
    disk_io_.reset();
    SetStoragePath("");
    SetFoldersStoragePathValue(previous_folders_storage_);
  }

  // As the process ends and starts again: the jobs, the dispatcher and the
  // cache go (once its last jobs are done), and come back empty but for
  // the cache's database.
  void Restart() {
    std::weak_ptr<CacheBase> weak = cache_;
    OnCore([&] {
      dispatcher_.reset();
      jobs_.clear();
      cache_.reset();
    });
    ASSERT_TRUE(WaitOnCore([&] { return weak.expired(); }));
    OpenCache();
    MakeDispatcher();
  }
  void MakeDispatcher() {
    DispatcherServices services;
    services.cache = [this] { return cache_; };
    services.find_transfer = [this](std::string_view id) -> BaseTransfer* {
      const auto found = jobs_.find(std::string(id));
      return found == jobs_.end() ? nullptr : found->second.get();
    };
    dispatcher_ = std::make_unique<DispatcherImpl>(std::move(services));
  }
  void OpenCache() {
    OnCore([&] {
      cache_ = std::make_shared<DbResponseCache>(storage_.Path(DbResponseCache::kFileName), *settings_, 1 << 20,
                                                 disk_io_);
    });
  }
  JobServices Services() {
    JobServices services;
    services.server = &server_;
    services.cache = cache_;
    services.launch_script = [this](ExecuteScriptJobPtr& job) { launcher_->LaunchScript(std::move(job)); };
    return services;
  }
  // A workflow run's transfer with its job, registered with the dispatcher
  // as the management client does.
  std::shared_ptr<JobImpl> AddJob(const std::string& id) {
    std::shared_ptr<JobImpl> impl;
    OnCore([&] {
      impl = std::make_shared<JobImpl>(id, Services());
      auto job = std::make_shared<Job>(creator_, impl);
      jobs_[id] = job;
      dispatcher_->RegisterJob(job.get());
    });
    return impl;
  }
  void Send(const std::string& json) {
    const BencodedDict message = JsonDict(json);
    OnCore([&] { dispatcher_->ProcessCommand(message); });
  }
  bool WaitForReplies(size_t count) {
    return WaitOnCore([&] { return server_.Sent().size() >= count; });
  }
  // Every script started so far has ended and delivered its end.
  bool WaitForScripts() {
    const bool ended = WaitOnCore([&] { return launcher_->running() == 0 && launcher_->pending() == 0; });
    SyncWithMessageThread();
    return ended;
  }
  // A "runfunction" command with the script and the members given.
  static std::string RunFunction(const std::string& n, const std::string& script,
                                 const std::string& extra = R"("args":[],"shell":"/bin/sh")") {
    BencodedDict command = JsonDict(R"({"m":"vostrelCpu","cmd":"runfunction","lang":"sh","name":"test",)" + extra + "}");
    command.SetCopy("id", BencView(JsonDict(R"({"job":"J","n":)" + n + "}")));
    command.SetText("text", script);
    return command.ToJson();
  }

  std::shared_ptr<TransferSettings> settings_ = RegisteredSettings();
  std::shared_ptr<DiskIO> disk_io_;
  RunContext creator_{SettingsView(g_main_settings)};
  FakeTransferHost host_;
  TempDir storage_;
  TempDir tmp_;
  ScopedEnv tmpdir_env_{"TMPDIR", tmp_.path().c_str()};
  const std::string previous_folders_storage_ = GetFoldersStoragePath();
  RecordingServer server_;
  std::unique_ptr<ScriptLauncher> launcher_;
  std::shared_ptr<CacheBase> cache_;
  std::unique_ptr<DispatcherImpl> dispatcher_;
  std::map<std::string, std::shared_ptr<Job>> jobs_;
  ScopedLogMask mask_{0xFFFFFFFF};
  CaptureLog log_;
};

constexpr char kCancelNothing[] = R"({"m":"vostrelCpu","id":{"job":"J","n":1},"cmd":"cancel","cancel":[]})";
constexpr char kOk[] = R"({"reqId":{"job":"J","n":1},"value":"ok"})";

TEST_F(CommandProcessorTest, ACommandWaitsForItsJobAndIsAnsweredFromTheCacheWhenSentAgain) {
  Send(kCancelNothing);
  EXPECT_TRUE(log_.Contains("Request queued and will be executed on policy arrival"));
  OnCore([&] { EXPECT_EQ(dispatcher_->CountPending(), 1u); });
  EXPECT_TRUE(server_.Sent().empty());

  AddJob("J");
  EXPECT_EQ(server_.Sent(), Strings{kOk});
  OnCore([&] { EXPECT_EQ(dispatcher_->CountPending(), 0u); });

  log_.Clear();
  Send(R"({"m":"vostrelCpu","cmd":"cancel","cancel":[],"id":{"n":1,"job":"J"}})");
  ASSERT_TRUE(WaitForReplies(2));
  EXPECT_EQ(server_.Sent(), (Strings{kOk, kOk}));
  EXPECT_TRUE(log_.Contains("Request completed from cache"));
  EXPECT_FALSE(log_.Contains("restarting request"));

  // After a restart the reply comes from vcpuCache.db.
  Restart();
  OnCore([&] { EXPECT_EQ(cache_->GetEntryCount(), 1u); });
  log_.Clear();
  Send(kCancelNothing);
  AddJob("J");
  ASSERT_TRUE(WaitForReplies(3));
  EXPECT_EQ(server_.Sent().back(), kOk);
  EXPECT_TRUE(log_.Contains("Request completed from cache"));
  EXPECT_FALSE(log_.Contains("restarting request"));

  // A job that goes takes its replies with it.
  OnCore([&] { dispatcher_->UnregisterJob(jobs_["J"].get()); });
  Restart();
  OnCore([&] { EXPECT_EQ(cache_->GetEntryCount(), 0u); });
}

TEST_F(CommandProcessorTest, CommandsThatCannotRunAreLoggedAndGetNoReply) {
  AddJob("J");
  struct Case {
    const char* message;
    const char* logged;
  };
  const Case cases[] = {
      {R"({"m":"vostrelCpu","id":{"job":"J","n":1},"cmd":"x"})",
       "VostrelCPU: error processing command: unknown command `x`"},
      {R"({"m":"vostrelCpu","cmd":"cancel","cancel":[]})", "VostrelCPU: error processing command: missing request id"},
      {R"({"m":"vostrelCpu","id":"J","cmd":"cancel","cancel":[]})",
       "VostrelCPU: error processing command: missing request id"},
  };
  for (const Case& c : cases) {
    log_.Clear();
    Send(c.message);
    EXPECT_TRUE(log_.Contains(c.logged)) << c.message;
  }
  SyncWithMessageThread();
  EXPECT_TRUE(server_.Sent().empty());
}

TEST_F(CommandProcessorTest, ACancelListWithANonIdEndsTheRequestsBeforeItAndAnswersAnError) {
  AddJob("J");
  Send(RunFunction("1", "sleep 100"));
  Send(RunFunction("2", "sleep 100"));
  Send(R"({"m":"vostrelCpu","id":{"job":"J","n":3},"cmd":"cancel","cancel":[{"job":"J","n":1},5,{"job":"J","n":2}]})");
  ASSERT_TRUE(WaitForReplies(1));
  EXPECT_EQ(server_.Sent(),
            Strings{R"({"error":"cancel function is incorrectly formatted","reqId":{"job":"J","n":3}})"});
  EXPECT_TRUE(log_.Contains("VostrelCPU: error processing command: cancel function is incorrectly formatted"));
  // The second still runs; ending it lets every script go.
  OnCore([&] { EXPECT_EQ(jobs_["J"]->GetImpl()->GetJobId(), "J"); });
  Send(R"({"m":"vostrelCpu","id":{"job":"J","n":4},"cmd":"cancel","cancel":[{"job":"J","n":2}]})");
  ASSERT_TRUE(WaitForReplies(2));
  EXPECT_EQ(server_.Sent().back(), R"({"reqId":{"job":"J","n":4},"value":"ok"})");
  ASSERT_TRUE(WaitForScripts());
  EXPECT_EQ(server_.Sent().size(), 2u);
  // An error is not kept: the same cancel runs again.
  log_.Clear();
  Send(R"({"m":"vostrelCpu","id":{"job":"J","n":3},"cmd":"cancel"})");
  ASSERT_TRUE(WaitForReplies(3));
  EXPECT_FALSE(log_.Contains("Request completed from cache"));
}

TEST_F(CommandProcessorTest, AQueuedCommandOlderThanADayGoesAtAnotherJobsRegistration) {
  FakeClock clock;
  Send(R"({"m":"vostrelCpu","id":{"job":"OLD","n":1},"cmd":"cancel","cancel":[]})");
  clock.AdvanceSeconds(DispatcherImpl::kQueuedCommandSeconds);
  Send(R"({"m":"vostrelCpu","id":{"job":"NEW","n":1},"cmd":"cancel","cancel":[]})");
  AddJob("OTHER");
  OnCore([&] { EXPECT_EQ(dispatcher_->CountPending(), 2u); });
  clock.AdvanceSeconds(1);
  AddJob("ANOTHER");
  OnCore([&] { EXPECT_EQ(dispatcher_->CountPending(), 1u); });
  AddJob("OLD");
  AddJob("NEW");
  EXPECT_EQ(server_.Sent(), Strings{R"({"reqId":{"job":"NEW","n":1},"value":"ok"})"});
}

TEST_F(CommandProcessorTest, APolicyTransferReachesOnlyAnExistingJob) {
  std::shared_ptr<FolderKey> key = UnmanagedFolderKey::Create(kSecret);
  ASSERT_TRUE(key);
  const BencodedDict entry = JsonDict(R"({"type":"workflowTransfer","workflowTransferId":"J","path":"/p"})");
  OnCore([&] { EXPECT_FALSE(dispatcher_->ProcessPolicyTransfer(key, entry)); });
  EXPECT_TRUE(log_.Contains("Policy specifies VCPU transfer for non-existing VCPU job=J"));

  std::shared_ptr<JobImpl> job = AddJob("J");
  OnCore([&] {
    EXPECT_THROW(job->GetOrCreateVavoFolder(kSecret, "/p", nullptr), TransferPending);
    EXPECT_TRUE(dispatcher_->ProcessPolicyTransfer(key, entry));
    // The job makes the folder from the policy, completed by the request.
    EXPECT_THROW(job->GetOrCreateVavoFolder(kSecret, "/p", [](BencodedDict& policy) { policy.SetText("path", "/p"); }),
                 std::runtime_error);
    EXPECT_THROW(job->GetOrCreateVavoFolder("not a secret", "/p", nullptr), std::runtime_error);
  });
  EXPECT_TRUE(log_.Contains("VCPU Job=J requesting new sync at /p"));
  EXPECT_EQ(server_.Asked(), Strings{key->GetKeyIdHex() + " " + entry.ToJson()});
}

TEST_F(CommandProcessorTest, TheSameCommandSentWhileItRunsGetsOneReply) {
  AddJob("J");
  const std::string gate = storage_.Path("gate");
  Send(RunFunction("1", "while [ ! -e '" + gate + "' ]; do sleep 0.05; done; echo done"));
  log_.Clear();
  Send(RunFunction("1", "echo other"));
  EXPECT_TRUE(log_.Contains("Request is already in progress, skip"));
  FILE* file = fopen(gate.c_str(), "w");
  ASSERT_NE(file, nullptr);
  fclose(file);
  ASSERT_TRUE(WaitForScripts());
  EXPECT_EQ(server_.Sent(), Strings{R"({"reqId":{"job":"J","n":1},"value":"done"})"});
}

TEST_F(CommandProcessorTest, ARunFunctionAnswersWithWhatItsScriptPrinted) {
  AddJob("J");
  struct Case {
    const char* script;
    std::string reply;
  };
  const Case cases[] = {
      {R"(echo '{"a":1}')", R"({"a":1})"},
      {"echo hello", R"("hello")"},
      {"true", R"("")"},
      {"echo line; exit 3", R"(null)"},
      {"echo oops >&2", R"(null)"},
  };
  const Strings errors = {"", "", "", R"("Failed to execute script, err=3\nline\n\n")", R"("oops\n\n")"};
  int n = 0;
  for (const Case& c : cases) {
    ++n;
    Send(RunFunction(std::to_string(n), c.script));
    ASSERT_TRUE(WaitForReplies(n)) << c.script;
    const BencodedDict reply = JsonDict(server_.Sent().back());
    if (errors[n - 1].empty()) {
      ASSERT_NE(reply.Find("value"), nullptr) << c.script;
      EXPECT_EQ(reply.Find("value")->ToJson(), c.reply) << c.script;
    } else {
      ASSERT_NE(reply.Find("error"), nullptr) << c.script << " " << server_.Sent().back();
      EXPECT_EQ(reply.Find("error")->ToJson(), errors[n - 1]) << c.script;
    }
  }
}

TEST_F(CommandProcessorTest, ARunFunctionsArgumentsAndThePathMacrosAreItsEnvironment) {
  AddJob("J");
  Send(RunFunction("1", R"(printf '%s|%s|%s|%s|%s|%s' "$_1" "$P" "$DOWNLOADS" "$FOLDERS_STORAGE" "$HOME" "$USERPROFILE")",
                   R"("shell":"/bin/sh","args":[{"value":5},{"name":"P","value":{"k":[1,"x"]}}])"));
  ASSERT_TRUE(WaitForReplies(1));
  const PathMacros macros = GetPathMacros(PathMacros());
  const std::string expected = R"(5|{"k":[1,"x"]}|)" + macros.at("%DOWNLOADS%") + "|" + storage_.path() + "|" +
                               macros.at("%HOME%") + "|" + macros.at("%USERPROFILE%");
  BencodedDict value;
  value.SetText("value", expected);
  EXPECT_EQ(JsonDict(server_.Sent().back()).Find("value")->ToJson(), value.Find("value")->ToJson());
}

TEST_F(CommandProcessorTest, ArgumentTransformsApplyInTheirOrder) {
  AddJob("J");
  const std::string folder = storage_.MakeDirs("real");
  // Expanded first, then made canonical: the macro leads to the folder.
  Send(RunFunction("1", R"(printf '%s' "$V")",
                   R"("shell":"/bin/sh","args":[{"name":"V","value":"%FOLDERS_STORAGE%//real/../real/",)"
                   R"("transforms":["expandVars","normalizePath"]}])"));
  ASSERT_TRUE(WaitForReplies(1));
  EXPECT_EQ(JsonDict(server_.Sent().back()).GetString("value"), folder);
}

TEST_F(CommandProcessorTest, AMalformedRunFunctionIsAnsweredWithItsError) {
  AddJob("J");
  struct Case {
    std::string extra;
    std::string error;
  };
  const Case cases[] = {
      {R"("shell":"","args":[])", "This agent does not support scripts in sh, shell="},
      {R"("shell":"/bin/sh","args":[{"value":"v","transforms":["x"]}])", "Unsupported transformation function: x"},
      {R"("shell":"/bin/sh")", "runfunction is incorrectly formatted"},
      {R"("shell":"/bin/sh","args":[7])", "runfunction is incorrectly formatted"},
  };
  int n = 0;
  for (const Case& c : cases) {
    ++n;
    Send(RunFunction(std::to_string(n), "echo never", c.extra));
    ASSERT_TRUE(WaitForReplies(n)) << c.extra;
    EXPECT_EQ(JsonDict(server_.Sent().back()).GetString("error"), c.error) << c.extra;
  }
  ASSERT_TRUE(WaitForScripts());
  EXPECT_EQ(server_.Sent().size(), std::size(cases));
}

TEST_F(CommandProcessorTest, ACancelledScriptIsStoppedAndNeverAnsweredAndItsIdRunsAgain) {
  std::shared_ptr<JobImpl> job = AddJob("J");
  const std::string marker = storage_.Path("terminated");
  const std::string ready = storage_.Path("ready");
  // Short sleeps in a loop: a signal that reaches a sleep's process before
  // it runs the sleep is lost to it, so the shell's trap runs at the latest
  // when that sleep ends, a second later.
  Send(RunFunction("1", "trap 'echo term > \"" + marker + "\"; exit 1' TERM; : > '" + ready +
                            "'; while :; do sleep 1; done"));
  ASSERT_TRUE(WaitOnCore([&] { return job->CountInProgress() == 1 && EntryExists(ready); }));
  Send(R"({"m":"vostrelCpu","id":{"job":"J","n":2},"cmd":"cancel","cancel":[{"job":"J","n":1}]})");
  ASSERT_TRUE(WaitForScripts());
  EXPECT_EQ(server_.Sent(), Strings{R"({"reqId":{"job":"J","n":2},"value":"ok"})"});
  EXPECT_TRUE(EntryExists(marker));
  OnCore([&] { EXPECT_EQ(job->CountInProgress(), 0u); });
  Send(RunFunction("1", "echo again"));
  ASSERT_TRUE(WaitForReplies(2));
  EXPECT_EQ(server_.Sent().back(), R"({"reqId":{"job":"J","n":1},"value":"again"})");
}

TEST_F(CommandProcessorTest, AGoingWorkflowCancelsEveryRunningScriptWithoutReplies) {
  std::shared_ptr<JobImpl> job = AddJob("J");
  Send(RunFunction("1", "sleep 100"));
  Send(RunFunction("2", "sleep 100"));
  ASSERT_TRUE(WaitOnCore([&] { return job->CountInProgress() == 2; }));
  OnCore([&] { EXPECT_TRUE(jobs_["J"]->Remove(false, false)); });
  ASSERT_TRUE(WaitForScripts());
  OnCore([&] { EXPECT_EQ(job->CountInProgress(), 0u); });
  EXPECT_TRUE(server_.Sent().empty());
}

}  // namespace job_test
}  // namespace VostrelCpu
}  // namespace zuza
