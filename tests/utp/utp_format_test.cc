#include <gtest/gtest.h>

#include <netinet/in.h>

#include <cstring>

#include "base/byte_copy.h"
#include "utp/utp_peer_fixture.h"

namespace zuza {
namespace {

TEST(UtpAddressText, Ipv4AndIpv6) {
  EXPECT_EQ(UtpAddress::FromIPv4(0x01020304, 6881).ToString(), "1.2.3.4:6881");
  UtpAddress loopback6;
  loopback6.address[15] = 1;
  loopback6.port = 6881;
  EXPECT_EQ(loopback6.ToString(), "[::1]:6881");
  sockaddr_storage storage;
  EXPECT_EQ(loopback6.ToSockaddr(&storage), static_cast<socklen_t>(sizeof(sockaddr_in6)));
  EXPECT_EQ(UtpAddress::FromSockaddr(reinterpret_cast<sockaddr*>(&storage), sizeof(sockaddr_in6)), loopback6);
  UtpAddress v4 = UtpAddress::FromIPv4(0x7f000001, 80);
  EXPECT_EQ(v4.ToSockaddr(&storage), static_cast<socklen_t>(sizeof(sockaddr_in)));
  EXPECT_EQ(UtpAddress::FromSockaddr(reinterpret_cast<sockaddr*>(&storage), sizeof(sockaddr_in)), v4);
  EXPECT_FALSE(UtpAddress::FromSockaddr(reinterpret_cast<sockaddr*>(&storage), 8).has_value());
}

TEST(UtpSocketHashTable, AddFindDeleteAndGrow) {
  UtpSocketHash<int> table;
  std::vector<int> values(100);
  for (int i = 0; i < 100; ++i) table.Add({TestAddress(static_cast<uint8_t>(i % 7), 1), static_cast<uint32_t>(i)}, &values[i]);
  EXPECT_EQ(table.size(), 100u);
  for (int i = 0; i < 100; i += 2) EXPECT_TRUE(table.Delete({TestAddress(static_cast<uint8_t>(i % 7), 1), static_cast<uint32_t>(i)}));
  for (int i = 0; i < 100; ++i) {
    int* found = table.Find({TestAddress(static_cast<uint8_t>(i % 7), 1), static_cast<uint32_t>(i)});
    EXPECT_EQ(found, i % 2 == 0 ? nullptr : &values[i]) << i;
  }
  size_t visited = 0;
  table.ForEach([&](int* value) {
    ++visited;
    int i = static_cast<int>(value - values.data());
    table.Delete({TestAddress(static_cast<uint8_t>(i % 7), 1), static_cast<uint32_t>(i)});
  });
  EXPECT_EQ(visited, 50u);
  EXPECT_EQ(table.size(), 0u);
}

using UtpFormatTest = UtpPeerTest;

TEST_F(UtpFormatTest, ForeignDatagramsAreLeftToTheOwner) {
  Connect();
  std::vector<uint8_t> good = MakeDatagram({.type = UtpPacketType::ST_STATE, .connection_id = 7});
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  std::vector<Case> cases = {{"19 bytes", {good.begin(), good.end() - 1}}, {"version 2", good}, {"type 5", good}, {"extension 3", good}};
  cases[1].bytes[0] = 0x22;
  cases[2].bytes[0] = 0x51;
  cases[3].bytes[1] = 3;
  size_t sent = engine.sent.size();
  for (const Case& c : cases) EXPECT_EQ(engine.Receive(c.bytes, peer), 0) << c.name;
  EXPECT_EQ(engine.sent.size(), sent);
}

TEST_F(UtpFormatTest, BrokenChainIsDroppedAndExtensionBitsNeedEightBytes) {
  Connect();
  size_t sent = engine.sent.size();
  const uint8_t past_end[] = {1, 0, 4, 0xff};  // selective ack announced with 4 bytes, 2 present
  uint16_t ack_before = socket->ack_nr;
  EXPECT_EQ(Send(UtpPacketType::ST_DATA, next_seq, {}, past_end), 1);
  const uint8_t bits4[] = {2, 0, 4, 1, 2, 3, 4};
  EXPECT_EQ(Send(UtpPacketType::ST_DATA, next_seq, {}, bits4), 1);
  UTP_IssueDeferredAcks(engine.context());
  EXPECT_EQ(engine.sent.size(), sent);
  EXPECT_EQ(socket->ack_nr, ack_before);
  EXPECT_FALSE(socket->extensions.has_value());
  const uint8_t bits8[] = {2, 0, 8, 1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(Send(UtpPacketType::ST_STATE, next_seq, {}, bits8), 1);
  ASSERT_TRUE(socket->extensions.has_value());
  EXPECT_EQ((*socket->extensions)[7], 8);
}

TEST_F(UtpFormatTest, SynAndAcknowledgementBytes) {
  engine.AcceptConnections();
  socket = engine.Connect(peer);
  ASSERT_EQ(engine.sent.size(), 1u);
  const std::vector<uint8_t>& syn = engine.sent[0].bytes;
  ASSERT_EQ(syn.size(), 20u);
  EXPECT_EQ(syn[0], 0x41);
  EXPECT_EQ(syn[1], 0);
  EXPECT_EQ((syn[2] << 8 | syn[3]), static_cast<int>(socket->conn_id_recv));
  EXPECT_EQ(socket->conn_id_send, static_cast<uint16_t>(socket->conn_id_recv + 1));
  EXPECT_EQ(ReadBigEndian32(&syn[4]), static_cast<uint32_t>(engine.now_ms() * 1000));
  EXPECT_EQ(ReadBigEndian32(&syn[12]), 1048576u);
  EXPECT_EQ((syn[16] << 8 | syn[17]), static_cast<uint16_t>(socket->seq_nr - 1));
  EXPECT_EQ((syn[18] << 8 | syn[19]), 0);
  EXPECT_EQ(engine.sent[0].to, peer);

  UtpPeerTest::Connect();
  // Two datagrams beyond a hole: the acknowledgement, sent at once while
  // the hole lasts, carries them.
  const uint8_t payload[] = {1, 2, 3};
  EXPECT_EQ(Send(UtpPacketType::ST_DATA, static_cast<uint16_t>(next_seq + 2), payload), 1);
  EXPECT_EQ(Send(UtpPacketType::ST_DATA, static_cast<uint16_t>(next_seq + 4), payload), 1);
  size_t pending = 0;
  UTP_IssueDeferredAcks(engine.context(), &pending);
  EXPECT_EQ(pending, 0u);
  const std::vector<uint8_t>& sack = engine.sent.back().bytes;
  ASSERT_EQ(sack.size(), 26u);
  EXPECT_EQ(sack[0], 0x21);
  EXPECT_EQ(sack[1], 1);
  EXPECT_EQ((sack[18] << 8 | sack[19]), static_cast<uint16_t>(next_seq - 1));
  const uint8_t chain[] = {0, 4, 0x0a, 0, 0, 0};  // bit i: ack + 2 + i; next + 2 and next + 4 held
  EXPECT_EQ(0, std::memcmp(&sack[20], chain, sizeof(chain)));
  // The hole filled: a plain acknowledgement.
  EXPECT_EQ(Send(UtpPacketType::ST_DATA, next_seq, payload), 1);
  EXPECT_EQ(Send(UtpPacketType::ST_DATA, static_cast<uint16_t>(next_seq + 1), payload), 1);
  EXPECT_EQ(Send(UtpPacketType::ST_DATA, static_cast<uint16_t>(next_seq + 3), payload), 1);
  UTP_IssueDeferredAcks(engine.context());
  const std::vector<uint8_t>& plain = engine.sent.back().bytes;
  ASSERT_EQ(plain.size(), 20u);
  EXPECT_EQ(plain[0], 0x21);
  EXPECT_EQ(plain[1], 0);
  EXPECT_EQ((plain[18] << 8 | plain[19]), static_cast<uint16_t>(next_seq + 4));
  EXPECT_EQ(engine.received.size(), 15u);
}

TEST_F(UtpFormatTest, StrayDatagramGetsAReset) {
  EXPECT_EQ(engine.Receive(MakeDatagram({.type = UtpPacketType::ST_DATA,
                                         .connection_id = 4242,
                                         .timestamp = 77,
                                         .timestamp_difference = 88,
                                         .window = 999,
                                         .seq_nr = 31337,
                                         .ack_nr = 5}),
                           peer),
            1);
  ASSERT_EQ(engine.sent.size(), 1u);
  const std::vector<uint8_t>& reset = engine.sent[0].bytes;
  ASSERT_EQ(reset.size(), 20u);
  EXPECT_EQ(reset[0], 0x31);
  EXPECT_EQ((reset[2] << 8 | reset[3]), 4242);
  EXPECT_EQ(ReadBigEndian32(&reset[4]), 0u);
  EXPECT_EQ(ReadBigEndian32(&reset[8]), 0u);
  EXPECT_EQ(ReadBigEndian32(&reset[12]), 0u);
  EXPECT_EQ((reset[18] << 8 | reset[19]), 31337);
  EXPECT_EQ(engine.sent[0].to, peer);
  // A reset for no socket is consumed silently.
  EXPECT_EQ(engine.Receive(MakeDatagram({.type = UtpPacketType::ST_RESET, .connection_id = 9}), peer), 1);
  EXPECT_EQ(engine.sent.size(), 1u);
}

TEST_F(UtpFormatTest, PeerNameIsTruncatedToTheBuffer) {
  Connect();
  std::array<uint8_t, 10> small{};
  socklen_t length = small.size();
  EXPECT_EQ(UTP_GetPeerName(socket, small, &length), 0);
  EXPECT_EQ(length, 10);
  UTPSocket* fresh = UTP_CreateSocket(engine.context());
  EXPECT_EQ(UTP_GetPeerName(fresh, small, &length), -1);
  EXPECT_EQ(UTP_GetDelays(fresh, nullptr, nullptr, nullptr), -1);
}

}  // namespace
}  // namespace zuza
