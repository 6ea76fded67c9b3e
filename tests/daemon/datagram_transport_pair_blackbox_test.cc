// Two daemons run whole, each the other's only known host, in a network
// namespace of the test's own, with one datagram transport as the folders'
// only tunnel protocol: A's files reach B, a change on B reaches A and a
// deletion on A reaches B (bytes, modification times, permission bits);
// every tunnel either logs is of that transport; no TCP connection between
// the two daemons' ports ever shows in the namespace's TCP tables; SIGTERM
// ends both with status 0.

#include <sys/stat.h>
#include <utime.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "daemon/daemon_node.h"
#include "daemon/folder_files.h"
#include "support/background_program.h"
#include "support/temp_dir.h"

namespace zuza {
namespace datagram_transport_pair_test {

using namespace daemon_pair;

// A change noticed, carried by a state sync and downloaded by the other
// side, in a sanitizer build on a busy machine.
constexpr std::chrono::seconds kConverge(150);

struct Transport {
  // The token of "tunnel_protocols" and the name the tunnels log.
  std::string token;
  std::string logged;
  // More top-level settings of both configuration files.
  std::string settings;
};

void PrintTo(const Transport& transport, std::ostream* out) { *out << transport.token; }

std::string Write(const std::string& path, const std::string& bytes, time_t mtime, mode_t mode) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return "cannot write " + path;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  if (std::fclose(file) != 0 || !written) return "cannot write " + path;
  utimbuf times{mtime, mtime};
  if (chmod(path.c_str(), mode) != 0 || utime(path.c_str(), &times) != 0) return "cannot set up " + path;
  return "";
}

// Watches the namespace's TCP table for a connection that has either
// daemon's port at one end and the other's at the other, or is towards
// either port from anywhere: the transport under test carries everything,
// so no TCP connection between the daemons may ever exist. Listening
// sockets do not count.
class TcpWatch {
 public:
  TcpWatch(int first_port, int second_port) : ports_{first_port, second_port} {}

  void Sample() {
    for (const char* path : {"/proc/net/tcp", "/proc/net/tcp6"}) SampleTable(path);
  }

  // The first offending line of the tables, empty when none was seen.
  const std::string& seen() const { return seen_; }

 private:
  void SampleTable(const char* path) {
    std::ifstream table(path);
    std::string line;
    std::getline(table, line);  // the heading
    while (std::getline(table, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state;
      fields >> slot >> local >> remote >> state;
      if (state == "0A") continue;  // listening
      const int local_port = PortOf(local);
      const int remote_port = PortOf(remote);
      for (const int port : ports_) {
        if (remote_port == port || (local_port == port && remote_port != 0)) {
          if (seen_.empty()) seen_ = line;
        }
      }
    }
  }

  // "0100007F:1F90" → 8080.
  static int PortOf(const std::string& address) {
    const size_t colon = address.find(':');
    if (colon == std::string::npos) return -1;
    return static_cast<int>(std::stoul(address.substr(colon + 1), nullptr, 16));
  }

  const int ports_[2];
  std::string seen_;
};

// What went wrong first, with both logs, or "synced over <transport>".
std::string RunOver(const Transport& transport, const TempDir& dir, const std::string& secret) {
  const std::optional<std::pair<int, int>> ports = TwoFreeLoopbackPorts();
  if (!ports) return "no free loopback ports";
  DaemonPair pair(dir, secret, *ports, "  \"tunnel_protocols\": \"" + transport.token + "\",\n" + transport.settings);
  DaemonNode& a = pair.a;
  DaemonNode& b = pair.b;
  auto fail = [&](const std::string& what) { return pair.Fail(what); };
  TcpWatch watch(ports->first, ports->second);
  // Every wait looks at the TCP table too.
  auto converge = [&](const FolderSnapshot& expected) {
    return WaitUntil(
        [&] {
          watch.Sample();
          return FolderSnapshot::Of(a.folder()) == expected && FolderSnapshot::Of(b.folder()) == expected;
        },
        kConverge);
  };
  auto differs = [&](const std::string& what, const FolderSnapshot& expected) {
    return fail(what + ": folders differ\n--- expected:\n" + expected.Describe() + "--- a:\n" +
                FolderSnapshot::Of(a.folder()).Describe() + "--- b:\n" + FolderSnapshot::Of(b.folder()).Describe());
  };

  for (const std::string& failed :
       {Write(a.folder() + "/plain.txt", "made on a", 1600000000, 0644),
        Write(a.folder() + "/tool.sh", "#!/bin/sh\necho hi\n", 1600000001, 0755),
        Write(a.folder() + "/large.bin", RandomBytes(3 << 20, 11), 1600000002, 0644),
        Write(a.folder() + "/doomed.txt", "deleted on a", 1600000003, 0644)}) {
    if (!failed.empty()) return failed;
  }
  const FolderSnapshot start = FolderSnapshot::Of(a.folder());
  if (!a.Start()) return fail("a did not start");
  if (!b.Start()) return fail("b did not start");
  if (!converge(start)) return differs("a's files", start);

  if (std::string failed = Write(b.folder() + "/plain.txt", "changed on b", 1700000000, 0755); !failed.empty()) {
    return fail(failed);
  }
  const FolderSnapshot changed = FolderSnapshot::Of(b.folder());
  if (!converge(changed)) return differs("the change on b", changed);

  std::error_code error;
  if (!std::filesystem::remove(a.folder() + "/doomed.txt", error)) return fail("cannot delete on a");
  const FolderSnapshot deleted = FolderSnapshot::Of(a.folder());
  if (!converge(deleted)) return differs("the deletion on a", deleted);

  watch.Sample();
  if (!a.Stop()) return fail("a did not stop with status 0 on SIGTERM");
  if (!b.Stop()) return fail("b did not stop with status 0 on SIGTERM");
  if (!watch.seen().empty()) return fail("a TCP connection between the daemons: " + watch.seen());
  for (const DaemonNode* node : {&a, &b}) {
    const std::string log = node->Log();
    const size_t tunnels = LinesWithAll(log, 0, {"Got tunnel["});
    if (tunnels == 0) return fail(node->name() + " logged no tunnel");
    if (LinesWithAll(log, 0, {"Got tunnel[", "/" + transport.logged + ", enc: "}) != tunnels) {
      return fail(node->name() + " logged a tunnel of another transport");
    }
  }
  return "synced over " + transport.logged;
}

class DatagramTransportPairTest : public testing::TestWithParam<Transport> {};

TEST_P(DatagramTransportPairTest, FilesChangesAndDeletionsCrossWithNoOtherTransport) {
  const Transport& transport = GetParam();
  ExpectPairStory([&](const TempDir& dir, const std::string& secret) { return RunOver(transport, dir, secret); },
                  "synced over " + transport.logged);
}

INSTANTIATE_TEST_SUITE_P(Transports, DatagramTransportPairTest,
                         testing::Values(Transport{"utp", "uTP", ""}, Transport{"utp2", "uTP2", ""},
                                         Transport{"utp3", "uTP3", "  \"net.enable_utp3\": true,\n"}),
                         [](const testing::TestParamInfo<Transport>& info) { return info.param.token; });

}  // namespace datagram_transport_pair_test
}  // namespace zuza
