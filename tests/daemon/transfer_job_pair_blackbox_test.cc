// Two daemons run whole, in a network namespace of the test's own, each
// starting from a saved state holding one transfer job of one secret, made
// here by the jobs' own saving: on "a" a source saved while working on a
// folder and a file, on "b" a receiver waiting for the commit, whose own
// post-download command writes a marker from its environment variables. The
// jobs find each other through the known hosts in their own settings (no
// LAN search, tracker, relay or port mapping). The source publishes its
// commit and seeds; the receiver takes the commit, gets the data, runs its
// own command (never the commit's) and seeds.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "daemon/daemon_node.h"
#include "daemon/folder_files.h"
#include "daemon/saved_job_state.h"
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

class TransferJobPairTest : public SavedJobStateTest {};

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
  if (!WaitUntil([&] { return ChangedState(a, "WORKING", "SEEDING"); }, kArrive)) return fail("a did not seed");
  if (!WaitUntil([&] { return ChangedState(b, "EXECUTING_POST_SCRIPT", "SEEDING"); }, kArrive))
    return fail("b did not seed");
  if (LinesWithAll(b.Log(), 0, {"got commit entry with payload"}) == 0) return fail("b logged no commit");
  if (!ChangedState(b, "WAITING_COMMIT", "WORKING")) return fail("b did not work on the commit");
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
