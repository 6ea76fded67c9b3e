// The daemon's peer port carries both TCP and UDP: the UDP socket managers
// bind the port the TCP listeners took, and a SIGTERM still ends the run
// with status 0 once they are closed.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

#include "daemon/daemon_node.h"
#include "daemon/daemon_path.h"
#include "support/network_namespace_test.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace zuza {

namespace {

using namespace daemon_pair;

class DaemonUdpListener : public NetworkNamespaceTest {};

// The sockets ss lists (its options: -l and the protocol) as text.
std::string ListSockets(const char* options) {
  const ProgramRun run = RunProgram("/usr/bin/ss", {options, "-n", "-H"}, "/");
  return run.status == 0 ? run.output : std::string();
}

TEST_F(DaemonUdpListener, TcpAndUdpListenOnThePeerPort) {
  TempDir dir;
  const std::optional<std::pair<int, int>> ports = TwoFreeLoopbackPorts();
  ASSERT_TRUE(ports);
  const int kPort = ports->first;
  const ProgramRun secret = RunProgram(kDaemon, {"--generate-secret"}, dir.path());
  ASSERT_EQ(secret.status, 0) << secret.errors;
  // Its only known host is a port where nobody listens.
  DaemonNode node(dir, "a", secret.output.substr(0, secret.output.find('\n')), kPort, ports->second);
  node.SetFinding(false);
  ASSERT_TRUE(node.Start()) << node.Log();
  const std::string port = ":" + std::to_string(kPort) + " ";
  ASSERT_TRUE(WaitUntil([&] { return ListSockets("-lun").find(port) != std::string::npos; }))
      << ListSockets("-lun") << node.Log();
  EXPECT_NE(ListSockets("-ltn").find(port), std::string::npos) << ListSockets("-ltn");
  EXPECT_TRUE(node.Stop()) << node.Log();
}

}  // namespace

}  // namespace zuza
