// Datagram-transport stacks between two UDP socket managers on loopback:
// the process's IPv4 manager (the one the connection builder uses) and a
// second one of the test's, joined through a lossy forwarder.

#include <gtest/gtest.h>
#include <netinet/in.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <future>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "base/random_generator.h"
#include "base/strfmt.h"
#include "net/tcp_stack_fixture.h"
#include "net/udp_log.h"
#include "netconfig/network_lock.h"
#include "settings/setting_ids.h"
#include "settings/settings_registry.h"
#include "settings/settings_view.h"
#include "settings/transfer_settings.h"
#include "support/capture_log.h"
#include "support/global_settings_defaults.h"
#include "support/run_program.h"
#include "support/scoped_log_mask.h"
#include "udp_transport/udp_socket_manager.h"
#include "udp_transport/udp_stack.h"
#include "udp_transport/udp_stream_socket.h"
#include "utp/utp_context.h"
#include "utp2/utp2.h"
#include "utp3/context.h"
#include "utp3/sock_addr.h"
#include "utp3_loopback/udp_forwarder.h"

namespace zuza {
namespace udp_stack_test {

constexpr std::chrono::seconds kTransferPatience{180};

Utp3::SockAddr EngineAddress(uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  return Utp3::SockAddr(address);
}

std::shared_ptr<TransferSettings> UdpSettings() {
  SeedRandomGeneratorWord(0x5eed);
  auto settings = std::make_shared<TransferSettings>(nullptr);
  RegisterSettings(settings.get());
  settings->SetByIndex<bool>(kNetEnableUtp3, true);
  return settings;
}

// The connection sockets in manager's engine for transport, counted on the
// manager's thread, which alone drives the engines.
size_t TransportSockets(UDPSocketManager& manager, TRANSPORT transport) {
  auto counted = std::make_shared<std::promise<size_t>>();
  std::future<size_t> count = counted->get_future();
  manager.PostTask([&manager, transport, counted] {
    size_t sockets = 0;
    switch (transport) {
      case TRANSPORT::uTP:
        sockets = manager.utp_context()->sockets.size();
        break;
      case TRANSPORT::uTP2:
        sockets = static_cast<size_t>(UTP2_GetContextOption(manager.utp2_context(), UTP2_SOCKET_COUNT));
        break;
      default: {
        // The manager's engine context is always the engine's own.
        auto& context = static_cast<Utp3::Context&>(*manager.utp3().context);
        for (const std::shared_ptr<Utp3::Socket>& socket : context.socket_list().sockets())
          sockets += socket->IsListening() ? 0 : 1;
        break;
      }
    }
    counted->set_value(sockets);
  });
  if (count.wait_for(kPatience) != std::future_status::ready) {
    ADD_FAILURE() << "the manager did not count its sockets";
    return SIZE_MAX;
  }
  return count.get();
}

// transport, drop chance.
class UdpStackTest : public TcpStackTest, public ::testing::WithParamInterface<std::tuple<TRANSPORT, double>> {
 protected:
  void SetUp() override {
    // The second generation's rate control reads the process-wide settings,
    // which a daemon starts with at their defaults.
    ResetGlobalSettingsToDefaults();
    // Made once per process, as the session does before the network thread.
    MakeUdpSocketManagers(settings_, SettingsView(g_main_settings));
    TcpStackTest::SetUp();
    // The managers' sockets share the network thread's socket table: they
    // are bound and closed under the network lock, as the session does.
    {
      NetworkLockGuard lock;
      near_ = Network_GetUdpSocketManager(false);
      ASSERT_NE(near_, nullptr);
      ASSERT_EQ(near_->Listen(Loopback(0)), 0);
      far_ = std::make_unique<UDPSocketManager>(settings_, SettingsView(g_main_settings),
                                                UdpStreamAcceptOptions());
      ASSERT_EQ(far_->Listen(Loopback(0)), 0);
    }
    ASSERT_TRUE(PollUntil([&] { return near_->running() && far_->running(); }));
    // The near manager is the process's own: a socket an earlier test
    // closed may still be saying goodbye in it.
    ASSERT_TRUE(PollUntil([&] { return TransportSockets(*near_, transport()) == 0; }, kTransferPatience))
        << "an earlier test's transport socket lingers";
    Utp3::UdpForwarder::Options options;
    options.faults.drop = std::get<1>(GetParam());
    options.faults.duplicate = options.faults.drop;
    options.faults.reorder = options.faults.drop;
    std::string failure;
    forwarder_ = Utp3::UdpForwarder::Start(EngineAddress(static_cast<uint16_t>(near_->GetLocalPort())),
                                          EngineAddress(static_cast<uint16_t>(far_->GetLocalPort())), options,
                                          failure);
    ASSERT_NE(forwarder_, nullptr) << failure;
    InstallHandler(false);
  }

  // The stacks stop while both managers still run their threads.
  void TearDown() override {
    TcpStackTest::TearDown();
    NetworkLockGuard lock;
    if (far_) far_->Close();
    if (near_) near_->Close();
    if (forwarder_) forwarder_->Stop();
  }

  TRANSPORT transport() const { return std::get<0>(GetParam()); }
  SockAddr ForwarderAddress() const { return SockAddr::FromSockaddr(forwarder_->address().get()); }

  std::shared_ptr<TransferSettings> settings_ = UdpSettings();
  UDPSocketManager* near_ = nullptr;
  std::unique_ptr<UDPSocketManager> far_;
  std::unique_ptr<Utp3::UdpForwarder> forwarder_;
};

TEST_P(UdpStackTest, SixteenMebibytesCrossEachWayAndAStopClosesThePeer) {
  ScopedLogMask mask(kLogUdp);
  CaptureLog log;
  WatchingTop* outgoing = Build([&](OutgoingConnectionBuilder& builder) {
    builder.SetAddress(ForwarderAddress(), transport());
  });
  ASSERT_NE(outgoing, nullptr);
  ASSERT_TRUE(outgoing->WaitForState(1));
  WatchingTop* incoming = WaitForAccepted(0);
  ASSERT_NE(incoming, nullptr);
  EXPECT_EQ(incoming->GetTransport(), transport());
  EXPECT_FALSE(incoming->IsOutgoing());
  if (transport() == TRANSPORT::uTP3) {
    // Outgoing engine sockets are named "O<n>", accepted ones "I<n>".
    EXPECT_TRUE(log.WaitFor(" accepted from "));
    bool connected = false;
    bool accepted = false;
    for (const std::string& line : log.Lines()) {
      connected |= line.find("UDP: UTP3 socket=") != std::string::npos && line.find(" O") != std::string::npos &&
                   line.find(" connected to ") != std::string::npos && line.find(", pipe=") != std::string::npos;
      accepted |= line.find("UDP: UTP3 socket=") != std::string::npos && line.find(" I") != std::string::npos &&
                  line.find(" accepted from ") != std::string::npos;
    }
    EXPECT_TRUE(connected);
    EXPECT_TRUE(accepted);
  }

  const std::string there = Pattern(16 << 20);
  std::string back = there;
  std::reverse(back.begin(), back.end());
  WriteFromCore(outgoing, there, 1 << 20);
  WriteFromCore(incoming, back, 1 << 20);
  // Loss on a loaded machine can hold a rate controller at its floor
  // (256 KiB/s for the second generation): 16 MiB then take about a minute.
  ASSERT_TRUE(PollUntil([&] { return incoming->received().size() >= there.size(); }, kTransferPatience));
  ASSERT_TRUE(PollUntil([&] { return outgoing->received().size() >= back.size(); }, kTransferPatience));
  EXPECT_TRUE(incoming->received() == there);
  EXPECT_TRUE(outgoing->received() == back);
  // Both ends have timed the path's round trip by now (whole milliseconds
  // for the first generation: on loopback that may be 0). The timer step
  // publishes it, a little after the data.
  for (WatchingTop* top : {outgoing, incoming}) {
    EXPECT_TRUE(PollUntil([&] { return top->GetRoundTripTime().has_value(); }));
    EXPECT_LT(top->GetRoundTripTime().value_or(0), uint64_t{5000000});
  }

  // Stopping one stack closes its transport socket; the other end ends.
  Discard(std::move(tops_[0]));
  EXPECT_TRUE(incoming->WaitForState(3));
}

TEST_P(UdpStackTest, AStackStoppedMidTransferRemovesItsTransportSocket) {
  WatchingTop* outgoing = Build([&](OutgoingConnectionBuilder& builder) {
    builder.SetAddress(ForwarderAddress(), transport());
  });
  ASSERT_NE(outgoing, nullptr);
  ASSERT_TRUE(outgoing->WaitForState(1));
  WatchingTop* incoming = WaitForAccepted(0);
  ASSERT_NE(incoming, nullptr);
  EXPECT_EQ(TransportSockets(*near_, transport()), 1u);

  const std::string there = Pattern(16 << 20);
  WriteFromCore(outgoing, there, 1 << 20);
  ASSERT_TRUE(incoming->WaitForBytes(1 << 20));
  Discard(std::move(tops_[0]));
  EXPECT_TRUE(PollUntil([&] { return TransportSockets(*near_, transport()) == 0; }, kTransferPatience));
  // What arrived before the end is the start of what was sent.
  EXPECT_TRUE(incoming->WaitForState(3));
  const std::string received = incoming->received();
  EXPECT_EQ(there.compare(0, received.size(), received), 0);
}

// The engine sockets' names count connects and accepts over the whole
// process; run alone in a process of its own (below).
class Utp3NamesTest : public UdpStackTest {};

std::string RegexQuoted(const std::string& text) {
  return std::regex_replace(text, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
}

TEST_P(Utp3NamesTest, DISABLED_TheSecondOutgoingSocketIsO2AndTheFirstAcceptedI1) {
  ScopedLogMask mask(kLogUdp);
  CaptureLog log;
  for (size_t n = 0; n < 2; ++n) {
    WatchingTop* outgoing = Build([&](OutgoingConnectionBuilder& builder) {
      builder.SetAddress(ForwarderAddress(), TRANSPORT::uTP3);
    });
    ASSERT_NE(outgoing, nullptr);
    ASSERT_TRUE(outgoing->WaitForState(1));
    ASSERT_NE(WaitForAccepted(n), nullptr);
  }
  ASSERT_TRUE(log.WaitFor(" I2 accepted from "));
  const SockAddr forwarder = ForwarderAddress();
  const std::string pointer = "0x[0-9a-f]{16}";
  const std::string pipe = "0x(?!0{16})[0-9a-f]{16}";
  const std::regex connected("UDP: UTP3 socket=" + pointer + " O2 connected to " +
                             RegexQuoted(FormatString("%A", &forwarder)) + ", pipe=" + pipe + "$");
  const std::regex accepted("UDP: UTP3 socket=" + pointer + " I1 accepted from 127\\.0\\.0\\.1:[0-9]+, pipe=" + pipe +
                            "$");
  size_t connected_lines = 0;
  size_t accepted_lines = 0;
  for (std::string line : log.Lines()) {
    while (!line.empty() && line.back() == '\n') line.pop_back();
    connected_lines += std::regex_search(line, connected) ? 1 : 0;
    accepted_lines += std::regex_search(line, accepted) ? 1 : 0;
  }
  EXPECT_EQ(connected_lines, 1u);
  EXPECT_EQ(accepted_lines, 1u);
  EXPECT_FALSE(log.Contains(" O3 "));
}

INSTANTIATE_TEST_SUITE_P(Utp3, Utp3NamesTest, ::testing::Values(std::make_tuple(TRANSPORT::uTP3, 0.0)));

// The run's sharding, if any, is not the child's.
bool Unsharded(void*) {
  return unsetenv("GTEST_TOTAL_SHARDS") == 0 && unsetenv("GTEST_SHARD_INDEX") == 0;
}

TEST(Utp3SocketNames, CountFromOneInAProcess) {
  const ProgramRun run = RunProgram(
      "/proc/self/exe", {"--gtest_also_run_disabled_tests", "--gtest_filter=Utp3/Utp3NamesTest.DISABLED_*"}, ".",
      Unsharded);
  EXPECT_EQ(run.status, 0) << run.output << run.errors;
  EXPECT_NE(run.output.find("[  PASSED  ] 1 test."), std::string::npos) << run.output;
}

INSTANTIATE_TEST_SUITE_P(Transports, UdpStackTest,
                         ::testing::Combine(::testing::Values(TRANSPORT::uTP, TRANSPORT::uTP2, TRANSPORT::uTP3),
                                            ::testing::Values(0.0, 0.02)));

}  // namespace udp_stack_test
}  // namespace zuza
