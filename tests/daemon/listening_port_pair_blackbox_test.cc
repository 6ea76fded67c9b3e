// Two daemons of one user given the same listening_port, in a network
// namespace of the test's own: the port stays the first one's alone (the
// kernel would otherwise split incoming peers between the two), and the
// second listens on the next free port and says so in its log. The first,
// whose known host is now its own address, never dials it, and the two
// still meet through the second's attempts.

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "daemon/daemon_node.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace zuza {
namespace listening_port_pair_test {

using namespace daemon_pair;

// The pids that hold a listening TCP socket on the port, as ss shows them.
std::optional<std::set<std::string>> ListeningPids(int port) {
  const ProgramRun run = RunProgram("/usr/bin/ss", {"-Htlnp", "sport = :" + std::to_string(port)}, "/");
  if (run.status != 0) return std::nullopt;
  std::set<std::string> pids;
  for (size_t at = run.output.find("pid="); at != std::string::npos; at = run.output.find("pid=", at + 1)) {
    const size_t start = at + 4;
    pids.insert(run.output.substr(start, run.output.find_first_not_of("0123456789", start) - start));
  }
  return pids;
}

// The log's lines that hold the text.
std::vector<std::string> LinesWith(const std::string& log, const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) {
    if (Contains(line, text)) lines.push_back(line);
  }
  return lines;
}

// What went wrong first, with both logs, or "one owner".
std::string RunSamePort(const TempDir& dir, const std::string& secret) {
  const int port = FreeLoopbackPort();
  if (port <= 0) return "no free loopback port";
  // Each names the other's port, which is its own too.
  DaemonPair pair(dir, secret, {port, port});
  DaemonNode& a = pair.a;
  DaemonNode& b = pair.b;
  auto fail = [&](const std::string& what) { return pair.Fail(what); };
  const std::string bound = "bound listening socket";
  if (!a.Start()) return fail("a did not start");
  if (!WaitUntil([&] { return LinesWithAll(a.Log(), 0, {bound, ":" + std::to_string(port)}) > 0; }, kStartUp)) {
    return fail("a did not listen on its port");
  }
  if (!b.Start()) return fail("b did not start");
  if (!WaitUntil([&] { return LinesWithAll(b.Log(), 0, {bound}) > 0; }, kStartUp)) return fail("b listens nowhere");

  const std::optional<std::set<std::string>> owners = ListeningPids(port);
  if (!owners) return fail("ss did not run");
  if (*owners != std::set<std::string>{std::to_string(a.pid())}) {
    std::string text;
    for (const std::string& pid : *owners) text += " " + pid;
    return fail("the port's owners are" + text + ", not a's " + std::to_string(a.pid()) + " alone");
  }
  // b's log names the port it took instead, and no other.
  const std::string next = ":" + std::to_string(port + 1);
  for (const std::string& line : LinesWith(b.Log(), bound)) {
    if (line.size() < next.size() || line.compare(line.size() - next.size(), next.size(), next) != 0) {
      return fail("b's log says it listens elsewhere than on the next port: " + line);
    }
  }
  const std::optional<std::set<std::string>> next_owners = ListeningPids(port + 1);
  if (!next_owners || *next_owners != std::set<std::string>{std::to_string(b.pid())}) {
    return fail("b does not hold the next port alone");
  }
  const std::string moved = "Listening port " + std::to_string(port) + " is taken, listening on port " +
                            std::to_string(port + 1) + " instead";
  if (LinesWithAll(b.Log(), 0, {moved}) != 1) return fail("b does not say once which port it took instead");
  if (LinesWithAll(a.Log(), 0, {"is taken, listening on port"}) != 0) return fail("a says it moved");

  if (!b.WaitForPeer(a.id())) return fail("b did not find a");
  if (!a.WaitForPeer(b.id())) return fail("a did not find b");
  const std::string own = "127.0.0.1:" + std::to_string(port);
  if (LinesWithAll(a.Log(), 0, {"Known host " + own + " is this device's own address, skipped"}) != 1) {
    return fail("a does not say once that its known host is its own address");
  }
  if (LinesWithAll(a.Log(), 0, {"connection to " + own + "/"}) != 0) return fail("a dialled its own address");
  if (LinesWithAll(a.Log(), 0, {"Remote's peerid equals to our peerid"}) != 0) return fail("a reached itself");
  if (LinesWithAll(a.Log(), 0, {"tunnel[", "SE_NO_ERROR"}) != 0 ||
      LinesWithAll(b.Log(), 0, {"tunnel[", "SE_NO_ERROR"}) != 0) {
    return fail("a tunnel line names a code of no error");
  }
  if (!a.Stop() || !b.Stop()) return fail("a daemon did not stop on SIGTERM");
  return "one owner";
}

TEST(ListeningPortPairTest, ASecondDaemonWithTheSamePortDoesNotShareIt) {
  ExpectPairStory(RunSamePort, "one owner");
}

}  // namespace listening_port_pair_test
}  // namespace zuza
