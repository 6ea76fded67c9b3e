// TcpSocket on the real network thread: name connects through the resolver
// and the loop's services for throttled sockets.

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "base/localized_text_table.h"
#include "net/bandwidth_channel.h"
#include "net/dns_resolver.h"
#include "net/network_thread.h"
#include "net/tcp_socket.h"
#include "netconfig/network_lock.h"
#include "platform/thread_record.h"
#include "settings/settings_values.h"
#include "settings/settings_view.h"
#include "support/net_namespace.h"
#include "tcp_test_support.h"

namespace zuza {
namespace {

using tcp_test::LoopbackPeer;
using tcp_test::Outcome;
using tcp_test::Probe;

class TcpSocketThreadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    resolver_ = std::make_unique<DnsResolver>();
    Network_SetSettings(SettingsView(settings_));
    Network_Initialize(&record_, resolver_.get());
  }
  void TearDown() override {
    Network_Stop(&record_);
    Network_SetSettings(std::nullopt);
    resolver_.reset();
  }

  // Runs the check on the network thread once per loop iteration until it
  // holds; false after a bounded number of iterations.
  bool WaitOnNetworkThread(const std::function<bool()>& check) {
    for (int iteration = 0; iteration < 800; ++iteration) {
      std::promise<bool> result;
      if (!Network_PostTask([&] { result.set_value(check()); })) return false;
      if (result.get_future().get()) return true;
    }
    return false;
  }

  MainSettings settings_;  // the sockets'
  ThreadRecord record_;
  std::unique_ptr<DnsResolver> resolver_;
};

TEST_F(TcpSocketThreadTest, ConnectsByNameThroughTheResolver) {
  LoopbackPeer peer;
  auto outcome = std::make_shared<Outcome>();
  Probe* probe = nullptr;
  {
    NetworkLockGuard lock;
    probe = new Probe(outcome);
    probe->connect("localhost", peer.address().port);
    EXPECT_EQ(probe->state(), TcpState::kResolving);
  }
  ASSERT_TRUE(WaitOnNetworkThread([&] { return outcome->connected; }));
  {
    NetworkLockGuard lock;
    EXPECT_TRUE(probe->remote_address().Equals(peer.address()));
    EXPECT_TRUE(probe->Write("by name", 7));
  }
  Network_Wakeup(true);
  ASSERT_TRUE(WaitOnNetworkThread([&] {
    peer.Poll();
    return peer.got() == "by name";
  }));
  {
    NetworkLockGuard lock;
    probe->Close();
  }
  Network_Wakeup(true);
  ASSERT_TRUE(WaitOnNetworkThread([&] { return outcome->destroyed; }));
}

// A socket throttled by its download allowance is unblocked by the loop's
// periodic service once the channel has refilled the allowance.
TEST_F(TcpSocketThreadTest, ThrottledReadsResumeFromTheLoop) {
  // Loopback is limited only with rate_limit_local_peers; both go back to
  // their defaults whatever the outcome.
  struct Limits {
    explicit Limits(MainSettings& settings) : settings(settings) {
      settings.rate_limit_local_peers.store(1);
      GetNetworkBandwidthChannel()->SetLimits(0, 256 * 1024);
    }
    ~Limits() {
      GetNetworkBandwidthChannel()->SetLimits(0, 0);
      settings.rate_limit_local_peers.store(0);
    }
    MainSettings& settings;
  } limits(settings_);
  LoopbackPeer peer;
  auto outcome = std::make_shared<Outcome>();
  {
    NetworkLockGuard lock;
    auto* probe = new Probe(outcome);
    probe->ConnectTo(peer.address());
  }
  ASSERT_TRUE(WaitOnNetworkThread([&] {
    peer.Poll();
    return outcome->connected && peer.accepted();
  })) << "connected " << outcome->connected << ", accepted " << peer.accepted() << ", error "
      << outcome->error_code << " " << outcome->error_text;
  const std::string data(40000, 't');
  peer.Send(data);
  ASSERT_TRUE(WaitOnNetworkThread([&] { return outcome->received.size() == data.size(); }));
  peer.CloseConnection();
  ASSERT_TRUE(WaitOnNetworkThread([&] { return outcome->destroyed; }));
}

// A name that does not resolve fails with code 1 ("hostname not found"). In
// a network namespace of its own no query leaves the machine.
TEST(TcpSocketLookupTest, UnresolvableNameFailsWithCodeOne) {
  std::optional<std::string> findings = RunInNetworkNamespace(
      [] {
        LocalizedTextTable::BuildDefaultStrings();  // the child's own table
        ThreadRecord record;
        DnsResolver resolver;
        Network_Initialize(&record, &resolver);
        auto outcome = std::make_shared<Outcome>();
        {
          NetworkLockGuard lock;
          auto* probe = new Probe(outcome);
          probe->connect("no-such-host.invalid", 80);
        }
        std::string result = "timeout";
        for (int iteration = 0; iteration < 800; ++iteration) {
          std::promise<bool> done;
          Network_PostTask([&] { done.set_value(outcome->destroyed); });
          if (done.get_future().get()) {
            result = std::to_string(outcome->error_code) + " " + outcome->error_text;
            break;
          }
        }
        Network_Stop(&record);
        return result;
      },
      "ip link set lo up");
  if (!findings) GTEST_SKIP() << "no network namespace here";
  EXPECT_EQ(*findings, "1 hostname not found");
}

}  // namespace
}  // namespace zuza
