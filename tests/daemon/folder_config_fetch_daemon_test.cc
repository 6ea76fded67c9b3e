// A daemon whose folder's secret names a configuration host of its own
// fetches that host's servers over HTTPS and uses them: a daemon in the
// test's network namespace, whose hosts file names the configuration host
// and whose trust store is the test's own CA, asks a stand-in behind a TLS
// front. The tracker the answer names is the one the folder announces to;
// failed answers (a 500, a cut body, JSON that is no object) keep the
// servers it had; after a restart the servers saved in vavo.dat serve while
// the host answers nothing useful; two daemons allowed no tunnel but through
// a relay meet through the relay the host names; and folders with tracker
// and relay off ask the host nothing.

#include <sys/mount.h>

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "codec/benc_dict.h"
#include "codec/benc_entity.h"
#include "codec/benc_list.h"
#include "daemon/daemon_node.h"
#include "daemon/daemon_path.h"
#include "daemon/state_file.h"
#include "daemon/tracker_stand_in.h"
#include "support/http_stand_in.h"
#include "support/network_namespace_test.h"
#include "support/relay_stand_in.h"
#include "support/run_program.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/tls_front_stand_in.h"
#include "support/tls_test_certificates.h"

namespace zuza {
namespace {

using namespace daemon_pair;

constexpr char kConfigHost[] = "cfg.zuza.test";
// The file the TLS library of the daemon reads its trusted CAs from.
constexpr char kTrustStore[] = "/etc/ssl/certs/ca-certificates.crt";

// The compact form of 127.0.0.1 and the port, as the cache keeps it.
std::string CompactLoopback(uint16_t port) {
  return std::string{'\x7f', '\0', '\0', '\x01', static_cast<char>(port >> 8), static_cast<char>(port & 0xff)};
}

// The "addr" values of one list of the host's cached configuration in the
// saved state; none when the state or the host's entry is missing.
std::optional<std::vector<std::string>> CachedAddresses(const std::string& storage, const std::string& host,
                                                        const char* list_name) {
  BencEntity state;
  if (!PeekBencodedFile(storage + "/vavo.dat", &state)) return std::nullopt;
  const BencodedList* configs = state.AsDict()->GetListConst("folder_configs");
  if (!configs) return std::nullopt;
  for (size_t i = 0; i < configs->Size(); ++i) {
    const BencodedDict* entry = configs->GetDictConst(i);
    if (!entry || entry->GetString("host") != host) continue;
    const BencodedDict* config = entry->GetDictConst("config");
    const BencodedList* list = config ? config->GetListConst(list_name) : nullptr;
    if (!list) return std::nullopt;
    std::vector<std::string> addresses;
    for (size_t j = 0; j < list->Size(); ++j) {
      const BencodedDict* pair = list->GetDictConst(j);
      size_t length = 0;
      const char* bytes = pair ? pair->GetStringPtr("addr", &length) : nullptr;
      addresses.push_back(bytes ? std::string(bytes, length) : std::string());
    }
    return addresses;
  }
  return std::nullopt;
}

class FolderConfigFetchDaemonTest : public NetworkNamespaceTest {
 protected:
  FolderConfigFetchDaemonTest() : NetworkNamespaceTest({kConfigHost}) {}

  // A CA of the test's own, trusted by whatever the test's thread starts
  // (the thread has a mount namespace of its own), and a server certificate
  // for the configuration host signed by it.
  void SetUp() override {
    NetworkNamespaceTest::SetUp();
    if (IsSkipped()) return;
    const std::optional<std::string> failed = WriteCaAndServerFiles(certs_.path(), kConfigHost);
    ASSERT_FALSE(failed) << *failed;
    ASSERT_EQ(mount(certs_.Path("ca.pem").c_str(), kTrustStore, nullptr, MS_BIND, nullptr), 0)
        << "cannot put the test's CA in place of the trust store";
    mounted_ = true;
  }
  void TearDown() override {
    if (mounted_) umount2(kTrustStore, MNT_DETACH);
  }

  // The secret of a new folder, naming the configuration host at the port.
  std::string SecretNaming(uint16_t port) const {
    const ProgramRun secret = RunProgram(kDaemon, {"--generate-secret"}, dir_.path());
    const std::string text = secret.output.substr(0, secret.output.find('\n'));
    EXPECT_EQ(text.size(), 33u) << secret.errors << secret.output;
    return text + "@" + kConfigHost + ":" + std::to_string(port);
  }

  // What a host answers: the tracker and the relay, at the refresh.
  static std::string Servers(uint16_t tracker_port, uint16_t relay_port, const char* refresh) {
    return R"({"trackers": [{"addr": "127.0.0.1:)" + std::to_string(tracker_port) +
           R"("}], "relays": [{"addr": "127.0.0.1:)" + std::to_string(relay_port) + R"("}], "refresh": )" +
           refresh + "}";
  }

  TempDir certs_;
  TempDir dir_;
  bool mounted_ = false;
  ScopedEnv debug_log_{"QUORVIK_VAVO_DEBUG_LOG", "FFFFFFFF"};
  ScopedEnv debug_features_{"QUORVIK_VAVO_DEBUG_FEATURES", nullptr};
};

TEST_F(FolderConfigFetchDaemonTest, AnswersAreUsedFailuresKeepTheServersAndTheCacheServesAfterARestart) {
  TrackerStandIn tracker;
  ASSERT_NE(tracker.port(), 0);
  const uint16_t relay_port = 3001;
  const std::string good = Servers(tracker.port(), relay_port, "1");
  // The first answer names the servers and asks for a request every
  // second; the next three fail each in its own way (the last, a JSON text
  // that is no object, also sets the refresh back to the hour of the
  // setting). After the restart the host answers only 500.
  std::atomic<bool> broken{false};
  HttpStandIn host([&](const StandInRequest& request) {
    if (broken.load()) return StandInReply{500, {}, "down"};
    if (request.path != "/vavo.conf") return StandInReply{404, {}, ""};
    return StandInReply{200, {}, request.number == 3 ? "[1]" : good};
  });
  host.AddFault({StandInFault::Kind::kStatus, 500, "busy", [](const StandInRequest& r) { return r.number == 1; }});
  host.AddFault({StandInFault::Kind::kCutBody, 0, "", [](const StandInRequest& r) { return r.number == 2; }});
  TlsFrontStandIn front(host.port(), certs_.Path("server.pem"), certs_.Path("server.key"));
  ASSERT_NE(front.port(), 0);
  const std::string host_port = std::string(kConfigHost) + ":" + std::to_string(front.port());

  const int port = FreeLoopbackPort();
  const int other_port = FreeLoopbackPort();
  ASSERT_GT(port, 0);
  DaemonNode node(dir_, "a", SecretNaming(front.port()), port, other_port);
  node.SetFinding(true);
  node.SetLanSearch(false);
  ASSERT_TRUE(node.Start()) << node.Log();

  ASSERT_TRUE(WaitUntil([&] { return host.requests().size() >= 4; }, kFind)) << node.Log();
  ASSERT_TRUE(WaitUntil([&] { return tracker.announces() > 0; }, kFind))
      << "the folder did not announce to the tracker the host named\n"
      << node.Log();
  ASSERT_TRUE(node.Stop()) << node.Log();
  const std::vector<StandInRequest> first_run = host.requests();
  ASSERT_EQ(first_run.size(), 4u) << "the hour's refresh of the last answer stops the requests";
  for (const StandInRequest& request : first_run) {
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.target, "/vavo.conf");
    EXPECT_EQ(request.Header("Host"), host_port);
  }
  EXPECT_EQ(front.handshakes(), first_run.size()) << "each answer ends its connection";
  EXPECT_EQ(LinesWithAll(node.Log(), 0, {"Requesting folder config https://" + host_port + "/vavo.conf"}),
            first_run.size())
      << "a request is logged when it goes out, not on every tick";
  EXPECT_EQ(LinesWithAll(node.Log(), 0, {"Failed to get trackers from folder config"}), 1u) << node.Log();
  using Addresses = std::optional<std::vector<std::string>>;
  EXPECT_EQ(CachedAddresses(node.storage(), host_port, "trackers"),
            Addresses(std::vector<std::string>{CompactLoopback(tracker.port())}))
      << "the failures kept the servers of the first answer";
  EXPECT_EQ(CachedAddresses(node.storage(), host_port, "relays"),
            Addresses(std::vector<std::string>{CompactLoopback(relay_port)}));

  // The cached servers serve at once; the host is asked again right away.
  broken.store(true);
  const size_t announced = tracker.announces();
  ASSERT_TRUE(node.Start()) << node.Log();
  ASSERT_TRUE(WaitUntil([&] { return host.requests().size() > first_run.size(); }, kFind)) << node.Log();
  ASSERT_TRUE(WaitUntil([&] { return tracker.announces() > announced; }, kFind))
      << "the cached tracker was not used after the restart\n"
      << node.Log();
  ASSERT_TRUE(node.Stop()) << node.Log();
  EXPECT_EQ(CachedAddresses(node.storage(), host_port, "trackers"),
            Addresses(std::vector<std::string>{CompactLoopback(tracker.port())}))
      << "a 500 keeps the cached servers";
}

TEST_F(FolderConfigFetchDaemonTest, SwitchedOffFoldersAskNothingAndSwitchedOnOnesMeetThroughTheHostsRelay) {
  TrackerStandIn tracker;
  RelayStandIn relay;
  ASSERT_NE(tracker.port(), 0);
  ASSERT_NE(relay.port(), 0);
  const std::string servers = Servers(tracker.port(), relay.port(), "3600");
  HttpStandIn host([&](const StandInRequest&) { return StandInReply{200, {}, servers}; });
  TlsFrontStandIn front(host.port(), certs_.Path("server.pem"), certs_.Path("server.key"));
  ASSERT_NE(front.port(), 0);
  const std::string secret = SecretNaming(front.port());

  // Tracker and relay off: the daemons meet as each other's known host,
  // which takes discovery past its first tick, where a request would go.
  {
    const std::optional<std::pair<int, int>> ports = TwoFreeLoopbackPorts();
    ASSERT_TRUE(ports);
    TempDir off;
    DaemonPair pair(off, secret, *ports);
    ASSERT_TRUE(pair.a.Start()) << pair.a.Log();
    ASSERT_TRUE(pair.b.Start()) << pair.b.Log();
    EXPECT_TRUE(pair.a.WaitForPeer(pair.b.id())) << pair.a.Log();
    EXPECT_TRUE(pair.b.WaitForPeer(pair.a.id())) << pair.b.Log();
    ASSERT_TRUE(pair.a.Stop() && pair.b.Stop()) << pair.a.Log() << pair.b.Log();
    EXPECT_TRUE(host.requests().empty());
    for (const DaemonNode* node : {&pair.a, &pair.b}) {
      EXPECT_EQ(LinesWithAll(node->Log(), 0, {"Requesting folder config"}), 0u) << node->Log();
    }
  }

  // Allowed no tunnel but through a relay: only the host's servers bring
  // the two together.
  const std::optional<std::pair<int, int>> ports = TwoFreeLoopbackPorts();
  ASSERT_TRUE(ports);
  DaemonPair pair(dir_, secret, *ports, "  \"tunnel_protocols\": \"relay\",\n");
  for (DaemonNode* node : {&pair.a, &pair.b}) {
    node->SetFinding(true);
    node->SetLanSearch(false);
  }
  ASSERT_TRUE(pair.a.Start()) << pair.a.Log();
  ASSERT_TRUE(pair.b.Start()) << pair.b.Log();
  const std::string relay_address = "127.0.0.1:" + std::to_string(relay.port());
  for (const DaemonNode* node : {&pair.a, &pair.b}) {
    EXPECT_TRUE(WaitUntil(
        [&] { return LinesWithAll(node->Log(), 0, {"Relay: created relay[" + relay_address + "] connection"}) > 0; },
        kStartUp))
        << node->Log();
  }
  EXPECT_TRUE(WaitUntil([&] { return relay.hellos() >= 2; }, kFind));
  EXPECT_TRUE(WaitUntil([&] { return tracker.announces() >= 2; }, kFind));
  ASSERT_TRUE(pair.a.Stop() && pair.b.Stop()) << pair.a.Log() << pair.b.Log();
  EXPECT_EQ(host.requests().size(), 2u) << "one request from each daemon, then the hour of the answer's refresh";
}

}  // namespace
}  // namespace zuza
