// The operations' edges: absent contexts and sockets, options, names, user
// data, statistics, log switches and lines, and overhead reports.
#include <gtest/gtest.h>

#include <netinet/in.h>

#include <cstdio>
#include <string>
#include <vector>

#include "utp2_harness.h"

namespace zuza {
namespace {

TEST(Utp2Interface, AbsentContextsAndSocketsDoNothing) {
  UTP2_SetCallback(nullptr, Utp2CallbackId::UTP2_LOG, {});
  UTP2_SetContextUserData(nullptr, nullptr);
  EXPECT_EQ(UTP2_GetContextUserData(nullptr), nullptr);
  EXPECT_EQ(UTP2_SetContextOption(nullptr, UTP2_SNDBUF, 1), -1);
  EXPECT_EQ(UTP2_GetContextOption(nullptr, UTP2_SNDBUF), -1);
  EXPECT_EQ(UTP2_SetSocketOption(nullptr, UTP2_SNDBUF, 1), -1);
  EXPECT_EQ(UTP2_GetSocketOption(nullptr, UTP2_SNDBUF), -1);
  EXPECT_EQ(UTP2_CreateSocket(nullptr), nullptr);
  EXPECT_EQ(UTP2_Connect(nullptr, nullptr, 0), -1);
  EXPECT_EQ(UTP2_Write(nullptr, std::vector<uint8_t>(10)), 0u);
  UTP2_Close(nullptr);
  EXPECT_EQ(UTP2_ProcessUdp(nullptr, std::vector<uint8_t>(12, 0x03), nullptr, 0), 0);
  EXPECT_EQ(UTP2_CheckTimeouts(nullptr), 0u);
  socklen_t length = 0;
  EXPECT_EQ(UTP2_GetPeerName(nullptr, {}, &length), -1);
  EXPECT_EQ(UTP2_GetStats(nullptr), nullptr);
  EXPECT_EQ(UTP2_GetContext(nullptr), nullptr);
  UTP2_SetUserData(nullptr, nullptr);
  EXPECT_EQ(UTP2_GetUserData(nullptr), nullptr);
}

TEST(Utp2Interface, OptionsNamesUserDataAndLogSwitches) {
  FakeClock clock;
  Utp2Harness engine(Utp2TestAddress(1, 1000));
  Utp2Context* context = engine.context();
  EXPECT_EQ(UTP2_GetContextOption(context, UTP2_SNDBUF), 10485760);
  EXPECT_EQ(UTP2_GetContextOption(context, UTP2_RCVBUF), 10485760);
  EXPECT_EQ(UTP2_GetContextOption(context, UTP2_MAX_RATE), -1);
  EXPECT_EQ(UTP2_SetContextOption(context, 15, 1), -1);
  EXPECT_EQ(UTP2_SetContextOption(context, UTP2_SNDBUF, 4096), 0);
  for (int level : {UTP2_LOG_NORMAL, UTP2_LOG_MTU, UTP2_LOG_DEBUG, UTP2_LOG_FOURTH}) {
    EXPECT_EQ(UTP2_GetLogSwitch(context, level), 0);
    EXPECT_EQ(UTP2_SetContextOption(context, level, 7), 0);
    EXPECT_EQ(UTP2_GetLogSwitch(context, level), 1);
  }
  EXPECT_EQ(UTP2_GetLogSwitch(context, 40), 1);
  int owner = 0;
  UTP2_SetContextUserData(context, &owner);
  EXPECT_EQ(UTP2_GetContextUserData(context), &owner);

  UTP2Socket* socket = UTP2_CreateSocket(context);
  EXPECT_EQ(UTP2_GetContext(socket), context);
  UTP2_SetUserData(socket, &owner);
  EXPECT_EQ(UTP2_GetUserData(socket), &owner);
  EXPECT_EQ(UTP2_GetSocketOption(socket, UTP2_SNDBUF), 4096);
  EXPECT_EQ(UTP2_SetSocketOption(socket, UTP2_RCVBUF, 1234), 0);
  EXPECT_EQ(UTP2_GetSocketOption(socket, UTP2_RCVBUF), 1234);
  EXPECT_EQ(UTP2_SetSocketOption(socket, UTP2_IN_FLIGHT, 1), -1);
  EXPECT_EQ(UTP2_GetSocketOption(socket, 35), -1);
  std::vector<uint8_t> name(64);
  socklen_t length = static_cast<socklen_t>(name.size());
  EXPECT_EQ(UTP2_GetPeerName(socket, name, &length), -1);

  const UtpAddress peer = Utp2TestAddress(2, 2000);
  sockaddr_storage address;
  socklen_t address_length = peer.ToSockaddr(&address);
  ASSERT_EQ(UTP2_Connect(socket, reinterpret_cast<const sockaddr*>(&address), address_length), 0);
  ASSERT_EQ(UTP2_GetPeerName(socket, name, &length), 0);
  EXPECT_EQ(length, sizeof(sockaddr_in));
  EXPECT_EQ(UtpAddress::FromSockaddr(reinterpret_cast<const sockaddr*>(name.data()), length), peer);
  length = 4;
  ASSERT_EQ(UTP2_GetPeerName(socket, name, &length), 0);
  EXPECT_EQ(length, 4u);
  EXPECT_EQ(UTP2_GetSocketOption(socket, UTP2_IN_FLIGHT), 1);
  EXPECT_EQ(UTP2_GetSocketOption(socket, UTP2_SEND_QUEUE), 0);
  EXPECT_EQ(UTP2_GetSocketOption(socket, UTP2_HELD), 0);
  // 1,048,576 B/s over 1,500-byte packets, as 1,000 packets of 1,460 bytes.
  EXPECT_EQ(UTP2_GetSocketOption(socket, UTP2_RATE), 1460000);
  EXPECT_EQ(UTP2_GetStats(socket)->mtu_guess, 1472u);
  EXPECT_EQ(socket->PacketPayload(), 1460u);

  // "%p %s %06d %s": the socket, the peer, the receive id, the message.
  char prefix[64];
  std::snprintf(prefix, sizeof(prefix), "%p 10.0.0.2:2000 %06d ", static_cast<void*>(socket),
                static_cast<int>(socket->conn_id_recv));
  EXPECT_TRUE(engine.Logged(std::string(prefix) + "connecting"));
  EXPECT_TRUE(engine.Logged("MTU [RESET] floor:576 ceiling:1472 current:1472"));
  UTP2_Close(socket);
  clock.AdvanceMilliseconds(200);
  engine.CheckTimeouts();
  EXPECT_TRUE(engine.Logged(std::string(prefix) + "~UTP2Socket sent:1/12 recv:0/0 lost:0"));
  EXPECT_EQ(UTP2_GetContextOption(context, UTP2_SOCKET_COUNT), 0);
}

TEST(Utp2Interface, OverheadIsReportedWithTheUdpHeaders) {
  FakeClock clock;
  Utp2Harness engine(Utp2TestAddress(1, 1000));
  engine.AcceptConnections();
  struct Report {
    bool send;
    size_t length;
    UtpTrafficKind kind;
  };
  std::vector<Report> reports;
  UTP2_SetCallback(engine.context(), Utp2CallbackId::UTP2_ON_OVERHEAD_STATISTICS,
                   [&](const Utp2CallbackArguments& arguments) -> uint64_t {
                     reports.push_back({arguments.send, arguments.length, arguments.traffic_kind});
                     return 0;
                   });
  engine.Receive(BuildUtp2Datagram({.type = UtpPacketType::ST_SYN, .connection_id = 9, .seq_nr = 5}),
                 Utp2TestAddress(2, 2000));
  ASSERT_EQ(reports.size(), 2u);
  // The acknowledgement as it left, then the SYN received.
  EXPECT_TRUE(reports[0].send);
  EXPECT_EQ(reports[0].length, 12u + 28u);
  EXPECT_EQ(reports[0].kind, UtpTrafficKind::ack);
  EXPECT_FALSE(reports[1].send);
  EXPECT_EQ(reports[1].length, 12u + 28u);
  EXPECT_EQ(reports[1].kind, UtpTrafficKind::header);
}

TEST(Utp2Interface, TheSocketCountLimitsAcceptingAndTheFirewallRefuses) {
  FakeClock clock;
  Utp2Harness engine(Utp2TestAddress(1, 1000));
  engine.AcceptConnections();
  bool refuse = true;
  UTP2_SetCallback(engine.context(), Utp2CallbackId::UTP2_ON_FIREWALL,
                   [&](const Utp2CallbackArguments&) -> uint64_t { return refuse ? 1 : 0; });
  auto syn = [](uint16_t id) {
    return BuildUtp2Datagram({.type = UtpPacketType::ST_SYN, .connection_id = id, .seq_nr = 5});
  };
  EXPECT_EQ(engine.Receive(syn(1), Utp2TestAddress(2, 2000)), 1);
  EXPECT_TRUE(engine.accepted.empty());
  EXPECT_TRUE(engine.sent.empty());
  refuse = false;
  for (uint16_t id = 0; id < 3002; ++id) engine.Receive(syn(static_cast<uint16_t>(2 * id)), Utp2TestAddress(2, 2000));
  EXPECT_EQ(engine.accepted.size(), 3001u);
}

}  // namespace
}  // namespace zuza
