#pragma once
// A daemon run whole as a program of its own, with its own storage and
// configuration file keeping one folder of a given secret whose only known
// host is another daemon's loopback port (no LAN search, tracker, relay or
// port mapping): the pieces of the tests that run two of them.

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "daemon/daemon_path.h"
#include "support/background_program.h"
#include "support/net_namespace.h"
#include "support/run_program.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace zuza::daemon_pair {

// Finding the other daemon, and noticing it gone.
inline constexpr std::chrono::seconds kFind(30);
inline constexpr std::chrono::seconds kStop(15);

inline bool Contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// A port no socket of this namespace holds now: the kernel's pick for a
// loopback socket bound to port 0.
inline int FreeLoopbackPort() {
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
inline std::string AfterLabel(const std::string& log, std::string_view label) {
  const size_t at = log.find(label);
  if (at == std::string::npos) return {};
  const size_t start = at + label.size();
  return log.substr(start, log.find('\n', start) - start);
}

// Lines of the log from offset on holding every one of the parts.
inline size_t LinesWithAll(const std::string& log, size_t offset, const std::vector<std::string>& parts) {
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

// The condition, asked at most once a period and false in between: for a
// wait whose every look costs (a log of megabytes read, requests sent).
inline std::function<bool()> Seldom(std::function<bool()> condition, std::chrono::milliseconds period) {
  auto last = std::make_shared<std::chrono::steady_clock::time_point>();
  return [condition = std::move(condition), last, period] {
    const auto now = std::chrono::steady_clock::now();
    if (now - *last < period) return false;
    *last = now;
    return condition();
  };
}

// One daemon: its storage, folder and configuration file, and its runs.
class DaemonNode {
 public:
  // settings: more top-level members of the configuration file, each a
  // line ending in a comma ("  \"key\": value,\n").
  DaemonNode(const TempDir& dir, std::string name, const std::string& secret, int port, int other_port,
             std::string settings = "")
      : dir_(dir),
        name_(std::move(name)),
        secret_(secret),
        port_(port),
        other_port_(other_port),
        settings_(std::move(settings)) {
    storage_ = dir.MakeDirs(name_ + "/storage");
    folder_ = dir.MakeDirs(name_ + "/folder");
    WriteConfig();
  }

  // Rewrites the configuration file: the tracker, relay and LAN search of
  // every folder on or off (all three alike), and folders of further
  // secrets, each at its path, beside the first. A run reads it at its start
  // or at a SIGHUP.
  void SetFinding(bool on) {
    finding_ = on;
    WriteConfig();
  }
  // The LAN search alone, whatever SetFinding says of the other two.
  void SetLanSearch(bool on) {
    lan_search_ = on;
    WriteConfig();
  }
  void SetMoreFolders(std::vector<std::pair<std::string, std::string>> secrets_and_paths) {
    more_folders_ = std::move(secrets_and_paths);
    WriteConfig();
  }
  // More members of the "webui" object (the web server listens on a free
  // loopback port), each with a leading comma.
  void SetWebuiMembers(std::string members) {
    webui_members_ = std::move(members);
    WriteConfig();
  }
  // The web server's address, instead of a free loopback port ("<IP>:0"
  // for a free port at another address).
  void SetWebuiListen(std::string listen) {
    webui_listen_ = std::move(listen);
    WriteConfig();
  }
  // The address at which the known host is asked for, instead of 127.0.0.1.
  void SetKnownHostAddress(std::string address) {
    known_host_address_ = std::move(address);
    WriteConfig();
  }
  // Rewrites the configuration file without its folders: folders come
  // through the API or the web UI then, which a configuration file's
  // folders turn off. The folder stays an empty directory for them.
  void SetNoConfiguredFolders() {
    configured_folders_ = false;
    WriteConfig();
  }

  // Rewrites the configuration file without a device name: one the file
  // names cannot be changed from elsewhere (a management console).
  void SetNoDeviceName() {
    named_ = false;
    WriteConfig();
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

  // SIGTERM once, then `meanwhile` (what the test holds that the shutdown
  // waits for, let go), then the wait: a second SIGTERM would end the run
  // at once. True when the run ended with status 0 within `wait`.
  bool Stop(const std::function<void()>& meanwhile, std::chrono::seconds wait) {
    if (!daemon_) return true;
    const bool signalled = daemon_->Signal(SIGTERM);
    meanwhile();
    const bool stopped = signalled && daemon_->Wait(wait) == 0;
    last_log_ = daemon_->Errors();
    daemon_.reset();
    return stopped;
  }

  // SIGKILL: the run ends at once, saving nothing; true when it ended so.
  bool Kill() {
    if (!daemon_) return true;
    const bool killed = daemon_->Signal(SIGKILL) && daemon_->Wait(kStop) == -1;
    last_log_ = daemon_->Errors();
    daemon_.reset();
    return killed;
  }

  // SIGHUP, repeated (start-up ignores it) until the log shows one more
  // reload of the configuration file than before; false when none came.
  bool Reload() {
    if (!daemon_) return false;
    const size_t before = LinesWithAll(Log(), 0, {"Reloading config file..."});
    for (int attempt = 0; attempt < 30; ++attempt) {
      daemon_->Signal(SIGHUP);
      if (WaitUntil([&] { return LinesWithAll(Log(), 0, {"Reloading config file..."}) > before; },
                    std::chrono::seconds(2))) {
        return true;
      }
    }
    return false;
  }

  // The current run's process; -1 when none runs.
  pid_t pid() const { return daemon_ ? daemon_->pid() : -1; }

  // The current run's log; the last run's once stopped.
  std::string Log() const { return daemon_ ? daemon_->Errors() : last_log_; }
  const std::string& id() const { return id_; }
  const std::string& name() const { return name_; }
  const std::string& storage() const { return storage_; }
  const std::string& folder() const { return folder_; }
  int port() const { return port_; }

  // Waits, up to bound, until the current run's log, from offset on, holds a line saying
  // that the folder found the peer over TCP and one naming a best tunnel.
  bool WaitForPeer(const std::string& peer, size_t offset = 0, std::chrono::seconds bound = kFind) const {
    return WaitUntil(
        [&] {
          const std::string log = Log();
          return LinesWithAll(log, offset, {"Found peer " + peer + " ", "transport:TCP"}) > 0 &&
                 LinesWithAll(log, offset, {"best tunnel now is"}) > 0;
        },
        bound);
  }

 private:
  void WriteConfig() {
    const std::string finding = finding_ ? "true" : "false";
    std::string folders;
    std::vector<std::pair<std::string, std::string>> all = {{secret_, folder_}};
    all.insert(all.end(), more_folders_.begin(), more_folders_.end());
    for (const auto& [secret, path] : all) {
      if (!folders.empty()) folders += ",";
      folders += "{\n";
      folders += "    \"secret\": \"" + secret + "\",\n";
      folders += "    \"dir\": \"" + path + "\",\n";
      folders += "    \"search_lan\": " + std::string(lan_search_.value_or(finding_) ? "true" : "false") + ",\n";
      folders += "    \"use_tracker\": " + finding + ",\n";
      folders += "    \"use_relay_server\": " + finding + ",\n";
      folders += "    \"known_hosts\": [\"" + known_host_address_ + ":" + std::to_string(other_port_) + "\"]\n";
      folders += "  }";
    }
    std::string config = "{\n";
    config += settings_;
    if (named_) config += "  \"device_name\": \"" + name_ + "\",\n";
    config += "  \"storage_path\": \"" + storage_ + "\",\n";
    config += "  \"listening_port\": " + std::to_string(port_) + ",\n";
    config += "  \"use_upnp\": false,\n";
    config += "  \"check_for_updates\": false,\n";
    config += "  \"webui\": {\"listen\": \"" + webui_listen_ + "\"" + webui_members_ + "}";
    config += configured_folders_ ? ",\n  \"shared_folders\": [" + folders + "]\n}\n" : "\n}\n";
    config_ = dir_.WriteFile(name_ + "/vavo.conf", config);
  }

  const TempDir& dir_;
  const std::string name_;
  const std::string secret_;
  const int port_;
  const int other_port_;
  const std::string settings_;
  bool finding_ = false;
  std::optional<bool> lan_search_;
  std::string known_host_address_ = "127.0.0.1";
  std::string webui_listen_ = "127.0.0.1:0";
  std::string webui_members_;
  std::vector<std::pair<std::string, std::string>> more_folders_;
  bool configured_folders_ = true;
  bool named_ = true;
  std::string storage_;
  std::string folder_;
  std::string config_;
  std::unique_ptr<BackgroundProgram> daemon_;
  std::string last_log_;
  std::string id_;
  int runs_ = 0;
};

// Two different ports no socket of this namespace holds now; none when the
// kernel would not give two.
inline std::optional<std::pair<int, int>> TwoFreeLoopbackPorts() {
  const int first = FreeLoopbackPort();
  const int second = FreeLoopbackPort();
  if (first <= 0 || second <= 0 || first == second) return std::nullopt;
  return std::make_pair(first, second);
}

// Two daemons "a" and "b" of one secret, each the other's only known host.
struct DaemonPair {
  // settings: as DaemonNode's, for both.
  DaemonPair(const TempDir& dir, const std::string& secret, std::pair<int, int> ports,
             const std::string& settings = "")
      : a(dir, "a", secret, ports.first, ports.second, settings),
        b(dir, "b", secret, ports.second, ports.first, settings) {}

  // Stops both; what went wrong, with both logs.
  std::string Fail(const std::string& what) {
    a.Stop();
    b.Stop();
    return what + "\n--- a:\n" + a.Log() + "\n--- b:\n" + b.Log();
  }

  DaemonNode a;
  DaemonNode b;
};

// Tells the story of two daemons of a new secret in a network namespace of
// its own, every log category on standard error: what the story answers, a
// "no secret" text when the daemon made none, or none when no namespace can
// be made here.
// The setup command runs in the new namespace before the story.
inline std::optional<std::string> TellPairStory(const TempDir& dir,
                                                const std::function<std::string(const std::string&)>& story,
                                                const char* setup = "ip link set lo up") {
  const ProgramRun secret = RunProgram(kDaemon, {"--generate-secret"}, dir.path());
  const std::string text = secret.output.substr(0, secret.output.find('\n'));
  if (secret.status != 0 || text.size() != 33) return "no secret: " + secret.errors + secret.output;
  ScopedEnv debug_log("QUORVIK_VAVO_DEBUG_LOG", "FFFFFFFF");
  ScopedEnv debug_features("QUORVIK_VAVO_DEBUG_FEATURES", nullptr);
  return RunInNetworkNamespace([&] { return story(text); }, setup);
}

// Tells a story of two daemons in a fresh temporary folder and expects its
// answer; the test is skipped where no network namespace can be made.
inline void ExpectPairStory(const std::function<std::string(const TempDir&, const std::string&)>& story,
                            const std::string& expected, const char* setup = "ip link set lo up") {
  TempDir dir;
  const std::optional<std::string> told =
      TellPairStory(dir, [&](const std::string& secret) { return story(dir, secret); }, setup);
  if (!told) GTEST_SKIP() << "no network namespace can be made here";
  EXPECT_EQ(*told, expected);
}

}  // namespace zuza::daemon_pair
