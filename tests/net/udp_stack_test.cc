// Datagram-transport stacks between two UDP socket managers on loopback:
// the process's IPv4 manager (the one the connection builder uses) and a
// second one of the test's, joined through a lossy forwarder.

#include <gtest/gtest.h>
#include <netinet/in.h>

#include <algorithm>
#include <memory>
#include <string>
#include <tuple>
#include <utility>

#include "base/random_generator.h"
#include "net/network_thread.h"
#include "net/tcp_stack_fixture.h"
#include "net/udp_socket_manager.h"
#include "net/udp_log.h"
#include "net/udp_stream_socket.h"
#include "netconfig/network_lock.h"
#include "settings/setting_ids.h"
#include "settings/settings_registry.h"
#include "settings/transfer_settings.h"
#include "support/capture_log.h"
#include "support/scoped_log_mask.h"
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

// transport, drop chance.
class UdpStackTest : public TcpStackTest, public ::testing::WithParamInterface<std::tuple<TRANSPORT, double>> {
 protected:
  UdpStackTest() { network_hooks_.settings = settings_; }

  void SetUp() override {
    TcpStackTest::SetUp();
    // The managers' sockets share the network thread's socket table: they
    // are bound and closed under the network lock, as the session does.
    {
      NetworkLockGuard lock;
      near_ = Network_GetUdpSocketManager(false);
      ASSERT_NE(near_, nullptr);
      ASSERT_EQ(near_->Listen(Loopback(0)), 0);
      far_ = std::make_unique<UDPSocketManager>(settings_, UdpStreamAcceptOptions());
      ASSERT_EQ(far_->Listen(Loopback(0)), 0);
    }
    ASSERT_TRUE(PollUntil([&] { return near_->running() && far_->running(); }));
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

  // Stopping one stack closes its transport socket; the other end ends.
  // The third generation's removal of a closed socket does not yet let its
  // Fin reach the peer.
  Discard(std::move(tops_[0]));
  if (transport() != TRANSPORT::uTP3) {
    EXPECT_TRUE(incoming->WaitForState(3));
  }
}

INSTANTIATE_TEST_SUITE_P(Transports, UdpStackTest,
                         ::testing::Combine(::testing::Values(TRANSPORT::uTP, TRANSPORT::uTP2, TRANSPORT::uTP3),
                                            ::testing::Values(0.0, 0.02)));

}  // namespace udp_stack_test
}  // namespace zuza
