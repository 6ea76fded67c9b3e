// Two daemons run whole, each with storage of its own, keeping one folder of
// one secret that names the other daemon's listening port as its only known
// host (no LAN search, tracker, relay or port mapping): they find each other
// over TCP, keep a tunnel, notice when the other stops, and find it again
// when it comes back. Both run in a network namespace of the test's own, so
// nothing they send can leave the machine.

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/daemon_path.h"
#include "support/background_program.h"
#include "support/net_namespace.h"
#include "support/run_program.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace zuza {
namespace known_hosts_pair_test {

// Start-up of a sanitizer build on a busy machine.
constexpr std::chrono::seconds kStartUp(60);
// Finding the other daemon, and noticing it gone.
constexpr std::chrono::seconds kFind(30);
constexpr std::chrono::seconds kStop(15);

bool Contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// A port no socket of this namespace holds now: the kernel's pick for a
// loopback socket bound to port 0.
int FreeLoopbackPort() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = -1;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  close(fd);
  return port;
}

// The text that follows the label on the log's first line holding it, up to
// the line's end.
std::string AfterLabel(const std::string& log, std::string_view label) {
  const size_t at = log.find(label);
  if (at == std::string::npos) return {};
  const size_t start = at + label.size();
  return log.substr(start, log.find('\n', start) - start);
}

// Lines of the log from offset on holding every one of the parts.
size_t LinesWithAll(const std::string& log, size_t offset, const std::vector<std::string>& parts) {
  size_t count = 0;
  size_t start = offset;
  while (start < log.size()) {
    size_t end = log.find('\n', start);
    if (end == std::string::npos) end = log.size();
    const std::string_view line(log.data() + start, end - start);
    bool all = true;
    for (const std::string& part : parts) all = all && Contains(line, part);
    count += all ? 1 : 0;
    start = end + 1;
  }
  return count;
}

// One daemon: its storage, folder and configuration file, and its runs.
class Node {
 public:
  Node(const TempDir& dir, std::string name, const std::string& secret, int port, int other_port)
      : dir_(dir), name_(std::move(name)) {
    const std::string storage = dir.MakeDirs(name_ + "/storage");
    const std::string folder = dir.MakeDirs(name_ + "/folder");
    std::string config = "{\n";
    config += "  \"device_name\": \"" + name_ + "\",\n";
    config += "  \"storage_path\": \"" + storage + "\",\n";
    config += "  \"listening_port\": " + std::to_string(port) + ",\n";
    config += "  \"use_upnp\": false,\n";
    config += "  \"check_for_updates\": false,\n";
    config += "  \"shared_folders\": [{\n";
    config += "    \"secret\": \"" + secret + "\",\n";
    config += "    \"dir\": \"" + folder + "\",\n";
    config += "    \"search_lan\": false,\n";
    config += "    \"use_tracker\": false,\n";
    config += "    \"use_relay_server\": false,\n";
    config += "    \"known_hosts\": [\"127.0.0.1:" + std::to_string(other_port) + "\"]\n";
    config += "  }]\n}\n";
    config_ = dir.WriteFile(name_ + "/vavo.conf", config);
  }

  // Starts a run in the foreground, logging to its standard error; false
  // when it does not log its device id within the start-up time.
  bool Start() {
    daemon_ = std::make_unique<BackgroundProgram>(kDaemon,
                                                  std::vector<std::string>{"--nodaemon", "--config", config_},
                                                  dir_.path(), dir_.Path(name_ + "/run" + std::to_string(++runs_)));
    if (!WaitUntil([&] { return AfterLabel(Log(), "PeerID: ").size() >= 40; }, kStartUp)) return false;
    id_ = AfterLabel(Log(), "PeerID: ").substr(0, 40);
    return true;
  }

  // SIGTERM; true when the run ended with status 0 in time.
  bool Stop() {
    if (!daemon_) return true;
    const bool stopped = daemon_->Signal(SIGTERM) && daemon_->Wait(kStop) == 0;
    last_log_ = daemon_->Errors();
    daemon_.reset();
    return stopped;
  }

  // The current run's log; the last run's once stopped.
  std::string Log() const { return daemon_ ? daemon_->Errors() : last_log_; }
  const std::string& id() const { return id_; }
  const std::string& name() const { return name_; }

  // Waits until the current run's log, from offset on, holds a line saying
  // that the folder found the peer over TCP and one naming a best tunnel.
  bool WaitForPeer(const std::string& peer, size_t offset = 0) const {
    return WaitUntil(
        [&] {
          const std::string log = Log();
          return LinesWithAll(log, offset, {"Found peer " + peer + " ", "transport:TCP"}) > 0 &&
                 LinesWithAll(log, offset, {"best tunnel now is"}) > 0;
        },
        kFind);
  }

 private:
  const TempDir& dir_;
  const std::string name_;
  std::string config_;
  std::unique_ptr<BackgroundProgram> daemon_;
  std::string last_log_;
  std::string id_;
  int runs_ = 0;
};

// The pair's story, told as the first thing that went wrong (with both
// logs), or "found, lost, found again".
std::string RunPair(const TempDir& dir, const std::string& secret) {
  const int port_a = FreeLoopbackPort();
  const int port_b = FreeLoopbackPort();
  if (port_a <= 0 || port_b <= 0 || port_a == port_b) return "no free loopback ports";
  Node a(dir, "a", secret, port_a, port_b);
  Node b(dir, "b", secret, port_b, port_a);
  auto fail = [&](const std::string& what) {
    a.Stop();
    b.Stop();
    return what + "\n--- a:\n" + a.Log() + "\n--- b:\n" + b.Log();
  };
  if (!a.Start()) return fail("a did not start");
  if (!b.Start()) return fail("b did not start");
  if (a.id() == b.id()) return fail("both daemons have one id");
  if (!a.WaitForPeer(b.id())) return fail("a did not find b");
  if (!b.WaitForPeer(a.id())) return fail("b did not find a");

  const size_t before_stop = a.Log().size();
  if (!b.Stop()) return fail("b did not stop on SIGTERM");
  if (!WaitUntil([&] { return LinesWithAll(a.Log(), before_stop, {"Lost best tunnel"}) > 0; }, kFind)) {
    return fail("a did not lose its tunnel to b");
  }

  const size_t before_restart = a.Log().size();
  if (!b.Start()) return fail("b did not start again");
  if (!a.WaitForPeer(b.id(), before_restart)) return fail("a did not find b again");
  if (!b.WaitForPeer(a.id())) return fail("b did not find a again");
  if (!a.Stop() || !b.Stop()) return fail("a daemon did not stop on SIGTERM");
  return "found, lost, found again";
}

TEST(KnownHostsPairTest, TwoDaemonsFindEachOtherThroughTheirKnownHosts) {
  TempDir dir;
  const ProgramRun secret = RunProgram(kDaemon, {"--generate-secret"}, dir.path());
  ASSERT_EQ(secret.status, 0) << secret.errors;
  const std::string text = secret.output.substr(0, secret.output.find('\n'));
  ASSERT_EQ(text.size(), 33u) << secret.output;
  // Every log category, on standard error.
  ScopedEnv debug_log("QUORVIK_VAVO_DEBUG_LOG", "FFFFFFFF");
  ScopedEnv debug_features("QUORVIK_VAVO_DEBUG_FEATURES", nullptr);
  const std::optional<std::string> story =
      RunInNetworkNamespace([&] { return RunPair(dir, text); }, "ip link set lo up");
  if (!story) GTEST_SKIP() << "no network namespace can be made here";
  EXPECT_EQ(*story, "found, lost, found again");
}

}  // namespace known_hosts_pair_test
}  // namespace zuza
