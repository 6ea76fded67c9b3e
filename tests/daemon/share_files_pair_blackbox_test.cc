// Two daemons run whole, in a network namespace of the test's own, each
// starting from a saved state holding one share-files job of one secret,
// made here by the jobs' own saving: on "a" a sending job saved while
// working on a folder and a file, on "b" a receiving job for an empty
// destination. The sender publishes its commit and seeds; the receiver
// places what arrives below its destination, seeds, and leaves nothing
// outside it.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "daemon/daemon_node.h"
#include "daemon/folder_files.h"
#include "daemon/saved_job_state.h"
#include "support/file_checks.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "transfer_jobs/transfer_job.h"

namespace zuza {
namespace share_files_pair_test {

using namespace daemon_pair;

// Start-up, indexing, the commit and the download in a sanitizer build on a
// busy machine.
constexpr std::chrono::seconds kArrive(180);
// Any two ports: the namespace the daemons run in is new and empty.
constexpr int kSenderPort = 41011;
constexpr int kReceiverPort = 41012;

class ShareFilesPairTest : public SavedJobStateTest {};

// What went wrong first, with both logs, or "delivered".
std::string RunShare(const TempDir& dir, const std::string& folder_secret) {
  DaemonPair pair(dir, folder_secret, {kSenderPort, kReceiverPort});
  DaemonNode& a = pair.a;
  DaemonNode& b = pair.b;
  auto fail = [&](const std::string& what) { return pair.Fail(what); };
  if (!a.Start()) return fail("a did not start");
  if (!b.Start()) return fail("b did not start");
  if (!WaitUntil([&] { return ChangedState(a, "WORKING", "SEEDING"); }, kArrive)) return fail("a did not seed");
  if (!WaitUntil([&] { return ChangedState(b, "EXECUTING_POST_SCRIPT", "SEEDING"); }, kArrive))
    return fail("b did not seed");
  const std::string destination = dir.Path("b/inbox");
  for (const char* name : {"top.txt", "sub/inner.txt"}) {
    const FileState sent = StateOf(dir.Path(std::string("a/share/") + name));
    const FileState got = StateOf(destination + "/" + name);
    if (!got.exists || got.sha256 != sent.sha256) return fail(std::string(name) + " did not reach b's destination");
  }
  // Nothing of the share landed next to the destination or in the
  // daemon's own folders.
  for (const char* stray : {"b/top.txt", "b/sub", "b/storage/top.txt", "b/storage/sub"})
    if (StateOf(dir.Path(stray)).exists) return fail(std::string(stray) + " was written");
  if (!a.Stop() || !b.Stop()) return fail("a daemon did not stop on SIGTERM");
  // Finishing the run deleted none of the shared files.
  if (!StateOf(dir.Path("a/share/top.txt")).exists) return fail("the shared file went");
  return "delivered";
}

TEST_F(ShareFilesPairTest, ASavedSenderDeliversBelowTheDestinationOfASavedReceiver) {
  const std::string job_secret = NewSecret(dir_);
  const std::string folder_secret = NewSecret(dir_);
  ASSERT_EQ(job_secret.size(), 33u);
  ASSERT_EQ(folder_secret.size(), 33u);
  dir_.MakeDirs("a/share/sub");
  dir_.WriteFile("a/share/top.txt", "the file at the top");
  dir_.WriteFile("a/share/sub/inner.txt", "a file in the folder, a little longer");
  dir_.MakeDirs("b/inbox");

  ASSERT_NO_FATAL_FAILURE(SaveJobState(dir_.MakeDirs("a/storage"), TransferJobType::kMasterShareFiles, job_secret,
                                       "", kReceiverPort, [&](TransferJob& sender) {
                                         EXPECT_TRUE(sender.AddPath(dir_.Path("a/share/sub"), "sub"));
                                         EXPECT_TRUE(sender.AddPath(dir_.Path("a/share/top.txt"), ""));
                                         sender.SetState(TransferJobState::kWorking);
                                       }));
  ASSERT_NO_FATAL_FAILURE(SaveJobState(dir_.MakeDirs("b/storage"), TransferJobType::kSlaveShareFiles, job_secret,
                                       dir_.Path("b/inbox"), kSenderPort, [](TransferJob&) {}));

  ScopedEnv debug_log("QUORVIK_VAVO_DEBUG_LOG", "FFFFFFFF");
  ScopedEnv debug_features("QUORVIK_VAVO_DEBUG_FEATURES", nullptr);
  const std::optional<std::string> told =
      RunInNetworkNamespace([&] { return RunShare(dir_, folder_secret); }, "ip link set lo up");
  if (!told) GTEST_SKIP() << "no network namespace can be made here";
  EXPECT_EQ(*told, "delivered");
}

}  // namespace share_files_pair_test
}  // namespace zuza
