#include <gtest/gtest.h>

#include <vector>

#include "utp/utp_peer_fixture.h"

namespace zuza {
namespace {

TEST(UtpInterface, OptionsAndNullArguments) {
  std::unique_ptr<UtpContext> context = UTP_CreateContext();
  EXPECT_EQ(UTP_GetContextOption(context.get(), UTP_TARGET_DELAY), 100000);
  EXPECT_EQ(UTP_GetContextOption(context.get(), UTP_SNDBUF), 1048576);
  EXPECT_EQ(UTP_SetContextOption(context.get(), UTP_RCVBUF, 5000), 0);
  EXPECT_EQ(UTP_SetContextOption(context.get(), 22, 1), -1);
  UTPSocket* socket = UTP_CreateSocket(context.get());
  EXPECT_EQ(UTP_GetSocketOption(socket, UTP_RCVBUF), 5000);
  EXPECT_EQ(UTP_SetSocketOption(socket, UTP_LOG_NORMAL, 1), -1);
  EXPECT_EQ(UTP_GetContext(socket), context.get());
  EXPECT_EQ(UTP_Connect(nullptr, nullptr, 0), -1);
  EXPECT_EQ(UTP_Write(nullptr, {}), 0u);
  EXPECT_EQ(UTP_CheckTimeouts(nullptr), 0u);
  EXPECT_EQ(UTP_GetStats(nullptr), nullptr);
  EXPECT_EQ(UTP_ProcessUdp(nullptr, {}, nullptr, 0, nullptr, 0), 0);
  // An address of no known family: the socket is given up.
  sockaddr bad{};
  EXPECT_EQ(UTP_Connect(socket, &bad, sizeof(bad)), -1);
  EXPECT_EQ(socket->state, UtpSocketState::DESTROY);
}

TEST(UtpInterface, ConnectTwiceGivesTheSocketUp) {
  UtpHarness engine(TestAddress(1, 1));
  UTPSocket* socket = engine.Connect(TestAddress(2, 2));
  sockaddr_storage storage;
  socklen_t length = TestAddress(2, 2).ToSockaddr(&storage);
  EXPECT_EQ(UTP_Connect(socket, reinterpret_cast<const sockaddr*>(&storage), length), -1);
  EXPECT_EQ(socket->state, UtpSocketState::DESTROY);
  engine.AdvanceMs(600);
  EXPECT_EQ(engine.CheckTimeouts(), 0u);
}

TEST(UtpInterface, ConnectsToOnePeerGetDistinctIdsEvenFromAFixedRandomSource) {
  UtpHarness engine(TestAddress(1, 1));
  UTP_SetCallback(engine.context(), UtpCallbackId::UTP_GET_RANDOM,
                  [](const UtpCallbackArguments&) -> uint64_t { return 0xabcd; });
  std::vector<uint32_t> ids;
  for (int i = 0; i < 3; ++i) ids.push_back(engine.Connect(TestAddress(2, 2))->conn_id_recv);
  EXPECT_EQ(ids, (std::vector<uint32_t>{0xabcd, 0xabce, 0xabcf}));
}

TEST(UtpInterface, Ipv6PeerGetsTheSmallerDefaultMtu) {
  UtpAddress self;
  self.address[15] = 1;
  self.port = 1;
  UtpAddress peer = self;
  peer.address[15] = 2;
  UtpHarness engine(self);
  UTPSocket* socket = engine.Connect(peer);
  EXPECT_EQ(socket->mtu_ceiling, 1232u);
  EXPECT_EQ(socket->PacketPayload(), 1212u);
  EXPECT_EQ(engine.sent.back().to, peer);
}

TEST(UtpInterface, DestroyingTheContextReportsOnlyOpenSockets) {
  UtpHarness engine(TestAddress(1, 1));
  UTPSocket* open = engine.Connect(TestAddress(2, 2));
  UTPSocket* closed = engine.Connect(TestAddress(3, 3));
  UTP_Close(closed);
  std::vector<UTPSocket*> destroying;
  UTP_SetCallback(engine.context(), UtpCallbackId::UTP_ON_STATE_CHANGE, [&](const UtpCallbackArguments& arguments) -> uint64_t {
    if (arguments.state == UtpStateEvent::UTP_STATE_DESTROYING) destroying.push_back(arguments.socket);
    return 0;
  });
  UTP_DestroyContext(engine.TakeContext());
  EXPECT_EQ(destroying, std::vector<UTPSocket*>{open});
}

}  // namespace
}  // namespace zuza
