// Two daemons run whole, in a network namespace of the test's own, each
// starting from a saved state holding one transfer job of one secret, made
// here by the jobs' own saving: on "a" a source saved while working on a
// folder and a file, on "b" a receiver waiting for the commit, whose own
// post-download command writes a marker from its environment variables. The
// jobs find each other through the known hosts in their own settings (no
// LAN search, tracker, relay or port mapping). The source publishes its
// commit and seeds; the receiver takes the commit, gets the data, runs its
// own command (never the commit's) and seeds.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/bytevector.h"
#include "codec/vavo_serializer.h"
#include "core/message_thread_fixture.h"
#include "core/run_context.h"
#include "daemon/daemon_node.h"
#include "daemon/folder_files.h"
#include "diskio/disk_io.h"
#include "files_controller/vavo_files_controller.h"
#include "hashing/hashing_budget.h"
#include "identity/unmanaged_folder_key.h"
#include "jobs/worker_pool.h"
#include "manager/vavo_manager.h"
#include "platform/clock_cache.h"
#include "settings/setting_ids.h"
#include "settings/settings_registry.h"
#include "settings/storage_path.h"
#include "settings/transfer_settings.h"
#include "support/file_checks.h"
#include "support/run_program.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "transfer_jobs/job_test_support.h"
#include "transfer_jobs/transfer_job.h"

namespace zuza {
namespace transfer_job_pair_test {

using namespace daemon_pair;
using job_test::ShellCommand;

// Start-up, indexing, the commit and the download in a sanitizer build on a
// busy machine.
constexpr std::chrono::seconds kArrive(180);
// Any two ports: the namespace the daemons run in is new and empty.
constexpr int kSourcePort = 41001;
constexpr int kReceiverPort = 41002;

std::string NewSecret(const TempDir& dir) {
  const ProgramRun run = RunProgram(kDaemon, {"--generate-secret"}, dir.path());
  return run.status == 0 ? run.output.substr(0, run.output.find('\n')) : std::string();
}

class TransferJobPairTest : public MessageThreadTest {
 protected:
  void SetUp() override {
    RefreshClockCache();
    RegisterSettings(settings_.get());
    settings_->SetByIndex<bool>(kLazyIndexing, false);
    pool_ = std::make_shared<WorkerPool>(2);
    disk_io_ = std::make_shared<DiskIO>(settings_);
    GetVavoMessageThread()->AttachWorkerPool(pool_);
    GetVavoMessageThread()->AttachDiskIO(disk_io_);
    MessageThreadTest::SetUp();
    creator_.set_settings(settings_);
    creator_.set_disk_io(disk_io_);
    creator_.set_worker_pool(pool_);
    creator_.set_next_event_id([this] { return ++event_id_; });
    RunContext budget_context;
    budget_context.set_settings(settings_);
    budget_context.set_worker_pool(pool_);
    budget_context.set_disk_io(disk_io_);
    creator_.set_hashing_budget(std::make_shared<HashingBudget>(MakeRunContext(budget_context), 64));
  }

  void TearDown() override {
    MessageThreadTest::TearDown();
    disk_io_.reset();
    GetVavoMessageThread()->AttachWorkerPool(nullptr);
    SetStoragePath(previous_storage_);
  }

  // The saved state of a daemon whose storage folder is given, holding the
  // one job that prepare shapes (on the core thread) before it is saved.
  // The job reaches the other daemon's port on loopback only.
  void SaveJobState(const std::string& storage, TransferJobType kind, const std::string& secret,
                    const std::string& path, int other_port,
                    const std::function<void(TransferJob&)>& prepare) {
    SetStoragePath(storage);
    std::shared_ptr<TransferJob> job;
    OnCore([&] {
      job = TransferJob::Create(creator_, kind, UnmanagedFolderKey::Create(secret), disk_io_, path, nullptr, {});
      ASSERT_TRUE(job);
      TransferSettings& own = *job->GetSettings();
      own.SetByIndex<std::string>(kFolderDefaultsKnownHosts, "127.0.0.1:" + std::to_string(other_port));
      own.SetByIndex<bool>(kFolderDefaultsUseTracker, false);
      own.SetByIndex<bool>(kFolderDefaultsUseRelay, false);
      own.SetByIndex<int32_t>(kFolderDefaultsLanDiscoveryMode, 0);
      prepare(*job);
    });
    ASSERT_TRUE(job);
    ASSERT_TRUE(WaitOnCore([&] {
      RefreshClockCache();
      return job->GetFilesController() && job->GetFilesController()->IsInitialized() &&
             job->GetFilesController()->IsQueueIdle();
    }));
    std::string state;
    OnCore([&] {
      VavoSerializer out;
      // The counter goes with the state, as the daemon saves it: the
      // daemon's own databases never take a name the job's already has.
      out.AppendRaw("d").AppendString("next_event_id").AppendUInt64(event_id_.load());
      out.AppendString("transfer_jobs").AppendRaw("l");
      ASSERT_TRUE(job->Serialize(out));
      out.AppendRaw("e").AppendString("version").AppendString(VavoManager::kStateVersion).AppendRaw("e");
      ByteVector bytes;
      ASSERT_EQ(out.CopyTo(&bytes), 0);
      state.assign(bytes.begin(), bytes.end());
      job->GetFilesController()->SaveFiles(true, false);
      job.reset();
    });
    ASSERT_FALSE(state.empty());
    dir_.WriteFile(storage.substr(dir_.path().size() + 1) + "/vavo.dat", state);
  }

  TempDir dir_;
  const std::string previous_storage_ = GetStoragePath();
  std::shared_ptr<TransferSettings> settings_ = std::make_shared<TransferSettings>(nullptr);
  std::shared_ptr<WorkerPool> pool_;
  std::shared_ptr<DiskIO> disk_io_;
  RunContext creator_;
  std::atomic<uint64_t> event_id_{0};
};

// What went wrong first, with both logs, or "delivered": every named file
// of a/source arrived in b/job, and, when asked, in rounds that both ends
// logged.
std::string RunJobs(const TempDir& dir, const std::string& folder_secret, const std::string& marker,
                    const std::string& commit_marker, const std::vector<std::string>& names, bool in_rounds) {
  DaemonPair pair(dir, folder_secret, {kSourcePort, kReceiverPort});
  DaemonNode& a = pair.a;
  DaemonNode& b = pair.b;
  auto fail = [&](const std::string& what) { return pair.Fail(what); };
  if (!a.Start()) return fail("a did not start");
  if (!b.Start()) return fail("b did not start");
  auto changed = [](const DaemonNode& node, const char* from, const char* to) {
    return LinesWithAll(node.Log(), 0,
                        {"change state from \"" + std::string(from) + "\" to \"" + std::string(to) + "\""}) > 0;
  };
  if (!WaitUntil([&] { return changed(a, "WORKING", "SEEDING"); }, kArrive)) return fail("a did not seed");
  if (!WaitUntil([&] { return changed(b, "EXECUTING_POST_SCRIPT", "SEEDING"); }, kArrive))
    return fail("b did not seed");
  if (LinesWithAll(b.Log(), 0, {"got commit entry with payload"}) == 0) return fail("b logged no commit");
  if (!changed(b, "WAITING_COMMIT", "WORKING")) return fail("b did not work on the commit");
  const std::string destination = dir.Path("b/job");
  for (const std::string& name : names) {
    const FileState sent = StateOf(dir.Path("a/source/" + name));
    const FileState got = StateOf(destination + "/" + name);
    if (!got.exists || got.sha256 != sent.sha256) return fail(name + " did not reach b");
  }
  if (in_rounds) {
    if (LinesWithAll(a.Log(), 0, {"starting next iteration 2"}) == 0) return fail("a moved no second round");
    if (LinesWithAll(b.Log(), 0, {"master node started next iteration 2"}) == 0)
      return fail("b followed no second round");
  }
  if (ContentsOf(marker) != "from the job") return fail("b's own command wrote no marker");
  if (StateOf(commit_marker).exists) return fail("the commit's command ran on b");
  if (!a.Stop() || !b.Stop()) return fail("a daemon did not stop on SIGTERM");
  return "delivered";
}

TEST_F(TransferJobPairTest, ASavedSourceDeliversToASavedReceiverThatRunsItsOwnCommand) {
  const std::string job_secret = NewSecret(dir_);
  const std::string folder_secret = NewSecret(dir_);
  ASSERT_EQ(job_secret.size(), 33u);
  ASSERT_EQ(folder_secret.size(), 33u);
  dir_.MakeDirs("a/source/sub");
  dir_.WriteFile("a/source/top.txt", "the file at the top");
  dir_.WriteFile("a/source/sub/inner.txt", "a file in the folder, a little longer");
  dir_.MakeDirs("b/job");
  const std::string marker = dir_.Path("marker");
  const std::string commit_marker = dir_.Path("commit_marker");

  ASSERT_NO_FATAL_FAILURE(SaveJobState(dir_.MakeDirs("a/storage"), TransferJobType::kMaster, job_secret, "",
                                       kReceiverPort, [&](TransferJob& source) {
                                         EXPECT_TRUE(source.AddPath(dir_.Path("a/source/sub"), "sub"));
                                         EXPECT_TRUE(source.AddPath(dir_.Path("a/source/top.txt"), "top.txt"));
                                         source.SetCommand(ShellCommand("echo ran > '" + commit_marker + "'"));
                                         source.SetState(TransferJobState::kWorking);
                                       }));
  ASSERT_NO_FATAL_FAILURE(SaveJobState(dir_.MakeDirs("b/storage"), TransferJobType::kSlave, job_secret,
                                       dir_.Path("b/job"), kSourcePort, [&](TransferJob& receiver) {
                                         receiver.AddEnvVar("MARK", "from the job");
                                         receiver.SetCommand(ShellCommand("printf %s \"$MARK\" > '" + marker + "'"));
                                       }));

  ScopedEnv debug_log("QUORVIK_VAVO_DEBUG_LOG", "FFFFFFFF");
  ScopedEnv debug_features("QUORVIK_VAVO_DEBUG_FEATURES", nullptr);
  const std::optional<std::string> told = RunInNetworkNamespace(
      [&] { return RunJobs(dir_, folder_secret, marker, commit_marker, {"top.txt", "sub/inner.txt"}, false); },
      "ip link set lo up");
  if (!told) GTEST_SKIP() << "no network namespace can be made here";
  EXPECT_EQ(*told, "delivered");
}

// Under a files limit of 4 the two folders leave room for two files: the
// source moves the five files of its inner folder in rounds of two, each
// round only once the receiver has it, and commits with the last file.
TEST_F(TransferJobPairTest, UnderAFilesLimitEveryFileArrivesInRounds) {
  const std::string job_secret = NewSecret(dir_);
  const std::string folder_secret = NewSecret(dir_);
  ASSERT_EQ(job_secret.size(), 33u);
  dir_.MakeDirs("a/source/many/deep");
  std::vector<std::string> names;
  for (int i = 1; i <= 5; ++i) {
    names.push_back("many/deep/f" + std::to_string(i));
    dir_.WriteFile("a/source/" + names.back(), std::string(i * 100, static_cast<char>('a' + i)));
  }
  dir_.MakeDirs("b/job");
  const std::string marker = dir_.Path("marker");
  const std::string commit_marker = dir_.Path("commit_marker");
  auto limited = [](TransferJob& job) { job.GetSettings()->SetByIndex<int32_t>(kTransferJobFilesLimit, 4); };
  ASSERT_NO_FATAL_FAILURE(SaveJobState(dir_.MakeDirs("a/storage"), TransferJobType::kMaster, job_secret, "",
                                       kReceiverPort, [&](TransferJob& source) {
                                         limited(source);
                                         EXPECT_TRUE(source.AddPath(dir_.Path("a/source/many"), "many"));
                                         source.SetState(TransferJobState::kWorking);
                                       }));
  ASSERT_NO_FATAL_FAILURE(SaveJobState(dir_.MakeDirs("b/storage"), TransferJobType::kSlave, job_secret,
                                       dir_.Path("b/job"), kSourcePort, [&](TransferJob& receiver) {
                                         limited(receiver);
                                         receiver.AddEnvVar("MARK", "from the job");
                                         receiver.SetCommand(ShellCommand("printf %s \"$MARK\" > '" + marker + "'"));
                                       }));

  ScopedEnv debug_log("QUORVIK_VAVO_DEBUG_LOG", "FFFFFFFF");
  ScopedEnv debug_features("QUORVIK_VAVO_DEBUG_FEATURES", nullptr);
  const std::optional<std::string> told = RunInNetworkNamespace(
      [&] { return RunJobs(dir_, folder_secret, marker, commit_marker, names, true); }, "ip link set lo up");
  if (!told) GTEST_SKIP() << "no network namespace can be made here";
  EXPECT_EQ(*told, "delivered");
}

}  // namespace transfer_job_pair_test
}  // namespace zuza
