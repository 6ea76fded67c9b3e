// Two daemons in a network namespace of the test's own, each the other's
// only known host, keeping folders of different secrets: neither gets a
// tunnel, and the line that says an attempt failed names the cause, the
// refused SRP handshake, not "no error".

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

#include "daemon/daemon_node.h"
#include "support/background_program.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace zuza {
namespace mismatched_secrets_pair_test {

using namespace daemon_pair;

// What went wrong first, with both logs, or "refused with the cause".
std::string RunMismatched(const TempDir& dir, const std::string& secret) {
  const ProgramRun made = RunProgram(kDaemon, {"--generate-secret"}, dir.path());
  const std::string other_secret = made.output.substr(0, made.output.find('\n'));
  if (made.status != 0 || other_secret.size() != 33 || other_secret == secret) return "no second secret";
  const std::optional<std::pair<int, int>> ports = TwoFreeLoopbackPorts();
  if (!ports) return "no free loopback ports";
  DaemonNode a(dir, "a", secret, ports->first, ports->second);
  DaemonNode b(dir, "b", other_secret, ports->second, ports->first);
  auto fail = [&](const std::string& what) {
    a.Stop();
    b.Stop();
    return what + "\n--- a:\n" + a.Log() + "\n--- b:\n" + b.Log();
  };
  if (!a.Start()) return fail("a did not start");
  if (!b.Start()) return fail("b did not start");
  const std::string failed = "failed to open tunnel[";
  // The first to start may first meet a closed port (a refused connection,
  // with its own cause): each must go on to an attempt the handshake refuses.
  for (DaemonNode* node : {&a, &b}) {
    if (!WaitUntil([&] {
          return LinesWithAll(node->Log(), 0, {failed, "/TCP - error: SE_ENC_SRP_ERROR ", "enc: SRP"}) > 0;
        }, kFind)) {
      return fail(node->name() + " did not name the SRP failure");
    }
  }
  if (!a.Stop() || !b.Stop()) return fail("a daemon did not stop on SIGTERM");
  for (DaemonNode* node : {&a, &b}) {
    const std::string log = node->Log();
    if (LinesWithAll(log, 0, {failed, "SE_NO_ERROR"}) > 0) return fail(node->name() + " logged a failure without cause");
    if (LinesWithAll(log, 0, {"best tunnel now is"}) > 0) return fail(node->name() + " got a tunnel");
  }
  return "refused with the cause";
}

TEST(MismatchedSecretsPairTest, AFailedAttemptNamesTheRefusedHandshake) {
  ExpectPairStory(RunMismatched, "refused with the cause");
}

}  // namespace mismatched_secrets_pair_test
}  // namespace zuza
