#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "utp3/context_test_support.h"
#include "utp3/engine_test_support.h"
#include "utp3/socket_state.h"

namespace zuza {

namespace Utp3 {

namespace {

using Errors = std::vector<std::pair<int32_t, std::string>>;

ByteVector Bytes(const SentDatagram& datagram) {
  return ByteVector(datagram.bytes.data(), datagram.bytes.size());
}

// Sets the pair up to connect and takes the connector's first Syns off the
// wire before they reach the listener.
std::vector<SentDatagram> FirstSyns(ContextPair& pair) {
  pair.Connect(SizedConfig(1440), SizedConfig(1440));
  pair.c.Dispatch();
  return OfType(pair.c.handler->TakeSent(), PktType::Syn);
}

TEST(SocketStateTest, TableHoldsTheSixStatesByIndexWithTheirBackoffBases) {
  const std::vector<std::pair<SocketStateIndex, std::string>> expected = {
      {SocketStateIndex::Listen, "listen"},
      {SocketStateIndex::SynAcked, "syn_acked"},
      {SocketStateIndex::Disconnected, "disconnected"},
      {SocketStateIndex::SynSent, "syn_sent"},
      {SocketStateIndex::Connected, "connected"},
      {SocketStateIndex::Disconnecting, "disconnecting"},
  };
  for (const auto& [index, name] : expected) {
    EXPECT_EQ(GetSocketState(index)->name(), name);
    EXPECT_EQ(GetSocketState(index)->BackoffBase(), index == SocketStateIndex::SynSent ? 1.0 : 2.0) << name;
  }
}

TEST(SocketStateTest, HandshakeSendsSynSynAckAndTheEchoedSynAckByteForByte) {
  ContextPair pair;
  pair.c.handler->random = {0xABCD0201, 0x11223344};
  pair.s.handler->random = {0x0BADF00D, 0x7E57AB1E};
  pair.Connect(SizedConfig(1440), SizedConfig(1440, 3));
  pair.Pump(10);

  const std::vector<SentDatagram> syns = OfType(pair.log, PktType::Syn);
  const std::vector<SentDatagram> syn_acks = OfType(pair.log, PktType::SynAck);
  ASSERT_EQ(syns.size(), 1u);
  ASSERT_EQ(syn_acks.size(), 2u);
  EXPECT_EQ(Bytes(syns[0]), HexBytes("c3 00 0102 44332211 a005 0000 00000000"));
  EXPECT_TRUE(syns[0].to == pair.s.handler->self);
  EXPECT_EQ(Bytes(syn_acks[0]), HexBytes("c4 00 0102 1eab577e a005 0000 03000000"));
  EXPECT_TRUE(syn_acks[0].to == pair.c.handler->self);
  EXPECT_EQ(Bytes(syn_acks[1]), HexBytes("c4 00 0102 45332211 a005 0000 00000000"));

  ASSERT_EQ(pair.s_listener->accepted.size(), 1u);
  EXPECT_TRUE(pair.s_listener->sources[0] == pair.c.handler->self);
  EXPECT_EQ(pair.Accepted()->ConnectionId(), 0x0201);
  EXPECT_EQ(pair.c_owner->writable, 1u);
  EXPECT_EQ(pair.s_owner->writable, 1u);
  EXPECT_TRUE(pair.c_owner->errors.empty());
  EXPECT_TRUE(pair.s_owner->errors.empty());
  EXPECT_EQ(pair.ConnectorSocket().state()->name(), "connected");
  EXPECT_EQ(pair.Accepted()->state()->name(), "connected");
}

TEST(SocketStateTest, BothSidesAgreeOnTheSmallerPacketSize) {
  struct Case {
    uint64_t connector;
    uint64_t acceptor;
    uint64_t agreed;
  };
  // The configured sizes are rounded down to multiples of 16 first.
  for (const Case& test : {Case{1440, 1440, 1440}, Case{1200, 1440, 1200}, Case{1440, 1200, 1200},
                           Case{1207, 1440, 1200}, Case{96, 1440, 96}}) {
    SCOPED_TRACE(std::to_string(test.connector) + "/" + std::to_string(test.acceptor));
    ContextPair pair;
    pair.Connect(SizedConfig(test.connector), SizedConfig(test.acceptor));
    pair.Pump(10);
    ASSERT_NE(pair.Accepted(), nullptr);
    EXPECT_EQ(pair.ConnectorSocket().state()->name(), "connected");
    EXPECT_EQ(pair.Accepted()->state()->name(), "connected");
    EXPECT_EQ(pair.ConnectorSocket().packet_size(), test.agreed);
    EXPECT_EQ(pair.Accepted()->packet_size(), test.agreed);
  }
}

TEST(SocketStateTest, ASynAckOfferingNoRoomForAnAcknowledgementIsIgnoredUntilTheConnectionTimesOut) {
  ContextPair pair;
  // The acceptor's own timeout would reset the connector first.
  pair.drop = [](const SentDatagram& datagram) { return datagram.type() == PktType::Reset; };
  pair.Connect(SizedConfig(1440), SizedConfig(64));
  pair.Pump(10);
  EXPECT_EQ(pair.ConnectorSocket().state()->name(), "syn_sent");
  EXPECT_EQ(pair.c_owner->writable, 0u);
  for (int step = 0; step < 8; ++step) pair.Pump(1, 2000000);
  EXPECT_EQ(pair.c_owner->errors, (Errors{{101, "Connection timed out"}}));
  EXPECT_EQ(pair.ConnectorSocket().state()->name(), "disconnected");
}

TEST_F(ConnectedPair, CloseSendsFinThePeerResetsAndBothSeeOnClose) {
  C().Close();
  EXPECT_EQ(C().state()->name(), "disconnecting");
  pair.Pump(10);
  ASSERT_EQ(OfType(pair.log, PktType::Fin).size(), 1u);
  const std::vector<SentDatagram> resets = OfType(pair.log, PktType::Reset);
  ASSERT_EQ(resets.size(), 1u);
  EXPECT_TRUE(resets[0].direct);
  EXPECT_TRUE(resets[0].to == pair.c.handler->self);
  EXPECT_EQ(resets[0].header().connection_id(), C().ConnectionId());
  EXPECT_EQ(pair.c_owner->closes, 1u);
  EXPECT_EQ(pair.s_owner->closes, 1u);
  EXPECT_TRUE(pair.c_owner->errors.empty());
  EXPECT_TRUE(pair.s_owner->errors.empty());
  EXPECT_EQ(C().state()->name(), "disconnected");
  EXPECT_EQ(S().state()->name(), "disconnected");
}

TEST_F(ConnectedPair, DataWrittenBeforeTheCloseArrivesBeforeOnClose) {
  const std::vector<uint8_t> payload(5000, 0x5A);
  EXPECT_EQ(C().Write(payload), payload.size());
  C().Close();
  pair.Pump(20);
  EXPECT_EQ(pair.s_owner->data, payload);
  EXPECT_EQ(pair.s_owner->closes, 1u);
  EXPECT_EQ(pair.c_owner->closes, 1u);
}

TEST_F(ConnectedPair, TwoClosesQueueTwoFinsAndThePeerClosesOnTheFirst) {
  C().Close();
  C().Close();
  EXPECT_EQ(C().state()->name(), "disconnecting");
  pair.Pump(10);
  const std::vector<SentDatagram> fins = OfType(pair.log, PktType::Fin);
  ASSERT_GE(fins.size(), 2u);
  EXPECT_EQ(fins[1].header().sequence_number(), fins[0].header().sequence_number() + 1);
  EXPECT_EQ(pair.s_owner->closes, 1u);
  EXPECT_EQ(pair.c_owner->closes, 1u);
}

TEST_F(ConnectedPair, APeerResetReports102AndEmptiesTheSendQueueAndAnotherResetIsIgnored) {
  pair.drop = [](const SentDatagram&) { return true; };
  const std::vector<uint8_t> payload(3000, 1);
  ASSERT_EQ(C().Write(payload), payload.size());
  pair.Pump(1);
  ASSERT_GT(C().send_queue().ring().capacity(), 0u);

  const SentDatagram reset = MakeDatagram(pair.s.handler->self, PktType::Reset, C().ConnectionId(), 0);
  pair.delivery.Deliver(pair.c, {reset});
  pair.c.Dispatch();
  EXPECT_EQ(OutgoingRing::Reader(C().send_queue().ring()).size(), 0u);
  pair.c.Tick();
  EXPECT_EQ(pair.c_owner->errors, (Errors{{102, "Connection reset by peer"}}));
  EXPECT_EQ(C().state()->name(), "disconnected");

  pair.delivery.Deliver(pair.c, {reset});
  pair.c.Tick();
  EXPECT_EQ(pair.c_owner->errors.size(), 1u);
  EXPECT_EQ(pair.c_owner->closes, 0u);
}

TEST(SocketStateTest, ClosingAListenerReportsOnCloseAndSendsNothing) {
  TestContext s(Ipv4Address(0x0A000002, 2000));
  auto owner = std::make_shared<TestSocketHandler>();
  std::shared_ptr<ISocket> listener = s.context->Listen(owner, SizedConfig(1440));
  listener->Close();
  EXPECT_EQ(owner->closes, 1u);
  EXPECT_EQ(static_cast<Socket&>(*listener).state()->name(), "listen");
  s.Dispatch();
  s.Tick();
  EXPECT_TRUE(s.handler->sent.empty());
}

TEST(SocketStateTest, ConnectOnASocketThatIsNotDisconnectedThrows) {
  TestContext c(Ipv4Address(0x0A000001, 1000));
  std::shared_ptr<ISocket> socket =
      c.context->Connect(nullptr, Ipv4Address(0x0A000002, 2000), SizedConfig(1440));
  socket->Connect(Ipv4Address(0x0A000002, 2000));
  try {
    socket->Connect(Ipv4Address(0x0A000002, 2000));
    FAIL() << "no exception";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "No connection could be established");
  }
  EXPECT_EQ(static_cast<Socket&>(*socket).state()->name(), "syn_sent");
}

// C's tick and dispatch run once per RTO (1 s at the initial round trip)
// with S unreachable.
TEST(SocketStateTest, AnUnansweredSynRepeatsFiveTimesThenTimesOutOnce) {
  ContextPair pair;
  pair.drop = [](const SentDatagram&) { return true; };
  pair.Connect(SizedConfig(1440), SizedConfig(1440));
  uint64_t syns_before_error = 0;
  for (int step = 0; step < 12; ++step) {
    pair.Pump(1, RetransmitTimer::kShortestRtoUs + 1);
    if (pair.c_owner->errors.empty()) syns_before_error = OfType(pair.log, PktType::Syn).size();
  }
  EXPECT_EQ(syns_before_error, 6u);
  EXPECT_EQ(pair.c_owner->errors, (Errors{{101, "Connection timed out"}}));
  EXPECT_EQ(pair.ConnectorSocket().state()->name(), "disconnected");
  const std::vector<SentDatagram> resets = OfType(pair.dropped, PktType::Reset);
  ASSERT_EQ(resets.size(), 1u);
  EXPECT_TRUE(resets[0].to == pair.s.handler->self);
}

TEST(SocketStateTest, AnAcceptedConnectionTimesOutAtTheTimersSecondFiring) {
  ContextPair pair;
  pair.Connect(SizedConfig(1440), SizedConfig(1440));
  // Only the Syn gets through.
  pair.drop = [](const SentDatagram& datagram) { return datagram.type() != PktType::Syn; };
  pair.Pump(1);
  ASSERT_NE(pair.Accepted(), nullptr);
  pair.drop = [](const SentDatagram&) { return true; };
  // Armed at this tick, fires one RTO later, then two RTOs after that.
  pair.Pump(1, RetransmitTimer::kShortestRtoUs + 1);
  pair.Pump(1, 2 * RetransmitTimer::kShortestRtoUs + 1);
  EXPECT_TRUE(pair.s_owner->errors.empty());
  pair.Pump(1, 1);
  EXPECT_EQ(pair.s_owner->errors, (Errors{{101, "Incoming connection timed out"}}));
  pair.Pump(3, 8 * RetransmitTimer::kShortestRtoUs);
  EXPECT_EQ(pair.s_owner->errors.size(), 1u);
  EXPECT_EQ(pair.Accepted()->state()->name(), "disconnected");
  uint64_t resets_to_connector = 0;
  for (const SentDatagram& reset : OfType(pair.dropped, PktType::Reset)) {
    if (reset.to == pair.c.handler->self) ++resets_to_connector;
  }
  EXPECT_EQ(resets_to_connector, 1u);
}

TEST_F(ConnectedPair, AConnectionWithoutAcknowledgementsTimesOutAtTheFourthFiring) {
  pair.drop = [](const SentDatagram&) { return true; };
  // One whole packet: nothing waits for the Nagle delay.
  const std::vector<uint8_t> payload(C().packet_size() - kPacketHeaderSize, 7);
  ASSERT_EQ(C().Write(payload), payload.size());
  pair.Pump(1, 5000000);  // arms the timer
  // Each step is longer than the back-off before the next firing can be
  // (RTO x 2^3 at most).
  for (int firing = 1; firing <= 3; ++firing) {
    pair.Pump(1, 9 * RetransmitTimer::kShortestRtoUs);
    EXPECT_TRUE(pair.c_owner->errors.empty()) << firing;
  }
  pair.Pump(1, 9 * RetransmitTimer::kShortestRtoUs);
  EXPECT_EQ(pair.c_owner->errors, (Errors{{101, "Connection timed out"}}));
  EXPECT_EQ(C().state()->name(), "disconnected");
}

// The firings that repeated a handshake's packet are not the connection's:
// a socket whose handshake needed repeats, and whose packets then go
// unacknowledged, still fails only at the fourth firing after it connected.
// A connector whose Syn had waited out three firings in a busy listener's
// queue used to fail at its first firing after connecting, before the peer
// had had a round trip to acknowledge anything.
TEST(SocketStateTest, TheHandshakesRepeatsDoNotCountTowardsTheConnectedTimeout) {
  struct Case {
    bool acceptor;
    // Firings of the side's handshake timer before its peer's answer gets
    // through; the acceptor's second one would fail it.
    int repeats;
  };
  const Case cases[] = {{false, 1}, {false, 3}, {false, 5}, {true, 1}};
  for (const Case& test : cases) {
    SCOPED_TRACE(std::string(test.acceptor ? "acceptor" : "connector") + " after " +
                 std::to_string(test.repeats) + " firings");
    ContextPair pair;
    pair.Connect(SizedConfig(1440), SizedConfig(1440));
    const SockAddr answering = test.acceptor ? pair.c.handler->self : pair.s.handler->self;
    // Up to the last firing the side's handshake packets are lost: every
    // Syn of the connector, or every SynAck of the acceptor once the first
    // Syn has arrived.
    const SockAddr lost_from = test.acceptor ? pair.s.handler->self : pair.c.handler->self;
    pair.drop = [&](const SentDatagram& datagram) { return datagram.from == lost_from; };
    if (test.acceptor) {
      pair.Pump(1);
      ASSERT_NE(pair.Accepted(), nullptr);
    }
    // The first round arms the timer, each later one fires it once; the
    // round after the switch below fires it the last time.
    pair.Pump(test.repeats, RetransmitTimer::kShortestRtoUs + 1);

    // From here the handshake completes, but the peer's acknowledgements
    // are lost.
    pair.drop = [&](const SentDatagram& datagram) {
      if (!(datagram.from == answering)) return false;
      const PktType type = datagram.type();
      return type != PktType::Data && type != PktType::Fin && type != PktType::Reset && type != PktType::Syn &&
             type != PktType::SynAck;
    };
    pair.Pump(20);
    ASSERT_NE(pair.Accepted(), nullptr);
    Socket& socket = test.acceptor ? *pair.Accepted() : pair.ConnectorSocket();
    TestSocketHandler& owner = test.acceptor ? *pair.s_owner : *pair.c_owner;
    ASSERT_EQ(socket.state()->name(), "connected");
    ASSERT_TRUE(owner.errors.empty());
    const std::vector<uint8_t> payload(socket.packet_size() - kPacketHeaderSize, 7);
    ASSERT_EQ(socket.Write(payload), payload.size());

    // As in the test above: one step that arms, then one firing a step.
    pair.Pump(1, 9 * RetransmitTimer::kShortestRtoUs);
    for (int firing = 1; firing <= 3; ++firing) {
      pair.Pump(1, 9 * RetransmitTimer::kShortestRtoUs);
      EXPECT_TRUE(owner.errors.empty()) << "firing " << firing;
    }
    pair.Pump(1, 9 * RetransmitTimer::kShortestRtoUs);
    EXPECT_EQ(owner.errors, (Errors{{101, "Connection timed out"}}));
    EXPECT_EQ(socket.state()->name(), "disconnected");
  }
}

TEST_F(ConnectedPair, AFinNobodyAcknowledgesTimesTheConnectionOut) {
  pair.drop = [](const SentDatagram&) { return true; };
  C().Close();
  for (int step = 0; step < 6; ++step) pair.Pump(1, 9 * RetransmitTimer::kShortestRtoUs);
  EXPECT_EQ(pair.c_owner->errors, (Errors{{101, "Connection timed out"}}));
  EXPECT_EQ(pair.c_owner->closes, 0u);
  EXPECT_EQ(C().state()->name(), "disconnected");
}

// The peer acknowledged the Fin and everything before it, then its Reset
// was lost: the closing socket has nothing left to send and will hear
// nothing more. It closes cleanly at its timer's firing instead of waiting
// for ever.
TEST_F(ConnectedPair, AFinThePeerAcknowledgedClosesAtTheTimerWhenItsResetIsLost) {
  pair.drop = [](const SentDatagram& datagram) { return datagram.type() == PktType::Reset; };
  C().Close();
  pair.Pump(10);
  ASSERT_EQ(pair.s_owner->closes, 1u);
  ASSERT_TRUE(C().send_queue().Drained());
  EXPECT_EQ(C().state()->name(), "disconnecting");
  EXPECT_EQ(pair.c_owner->closes, 0u);
  pair.Pump(1, 2 * RetransmitTimer::kShortestRtoUs);
  pair.Pump(1);
  EXPECT_EQ(pair.c_owner->closes, 1u);
  EXPECT_TRUE(pair.c_owner->errors.empty());
  EXPECT_EQ(C().state()->name(), "disconnected");
}

TEST(SocketStateTest, ARepeatedSynMakesOneSocketAndOneOnAccept) {
  ContextPair pair;
  const std::vector<SentDatagram> syns = FirstSyns(pair);
  ASSERT_EQ(syns.size(), 1u);
  // Twice in one batch, and again at the next tick.
  pair.delivery.Deliver(pair.s, {syns[0], syns[0]});
  pair.s.Tick();
  pair.delivery.Deliver(pair.s, {syns[0]});
  pair.s.Tick();
  EXPECT_EQ(pair.s_listener->accepted.size(), 1u);
  EXPECT_EQ(pair.s.context->socket_list().sockets().size(), 2u);
  EXPECT_EQ(pair.Accepted()->state()->name(), "syn_acked");
  EXPECT_TRUE(OfType(pair.s.handler->sent, PktType::Reset).empty());
}

// A connector repeats its Syn about every round trip until it is answered.
// While the first one waits in the listener's queue its repeats must not
// queue behind it: the listener serves 32 packets a tick, so with many peers
// connecting at once the repeats held up the other peers' requests for
// seconds, long enough for those to time out. Once the listener has taken
// the Syn, a repeat is queued again, and the context's own record keeps it
// from making a second socket.
TEST(SocketStateTest, RepeatsOfAWaitingSynDoNotQueueBehindItToHoldUpOtherRequests) {
  ContextPair pair;
  const std::vector<SentDatagram> syns = FirstSyns(pair);
  ASSERT_EQ(syns.size(), 1u);
  const uint16_t id = syns[0].header().connection_id();
  std::vector<SentDatagram> batch(2 * Socket::kServiceBatch, syns[0]);
  batch.push_back(MakeDatagram(pair.c.handler->self, PktType::Syn, static_cast<uint16_t>(id + 1), 77));
  std::vector<AcceptResult> expected(batch.size(), AcceptResult::Refused);
  expected.front() = AcceptResult::Taken;
  expected.back() = AcceptResult::Taken;
  EXPECT_EQ(pair.delivery.Deliver(pair.s, batch), expected);
  pair.s.Tick();
  ASSERT_EQ(pair.s_listener->accepted.size(), 2u);
  EXPECT_EQ(static_cast<Socket&>(*pair.s_listener->accepted[0]).ConnectionId(), id);

  // With the accepted socket gone the repeat reaches the listener again.
  pair.s.context->ScheduleRemoval(pair.s_listener->accepted[0]);
  pair.s.Tick();
  EXPECT_EQ(pair.delivery.Deliver(pair.s, {syns[0]}), std::vector<AcceptResult>{AcceptResult::Taken});
  pair.s.Tick();
  EXPECT_EQ(pair.s_listener->accepted.size(), 2u);
}

TEST_F(ConnectedPair, ASynIsIgnoredWhenConnectedAndAnsweredWithAResetWhenDisconnectingOrDisconnected) {
  const SentDatagram syn = MakeDatagram(pair.c.handler->self, PktType::Syn, S().ConnectionId(), 1, {}, 0);
  auto resets_sent = [&] {
    pair.s.Dispatch();
    return OfType(pair.s.handler->TakeSent(), PktType::Reset);
  };
  pair.delivery.Deliver(pair.s, {syn});
  pair.s.Tick();
  EXPECT_TRUE(resets_sent().empty());

  S().Close();
  ASSERT_EQ(S().state()->name(), "disconnecting");
  pair.delivery.Deliver(pair.s, {syn});
  pair.s.Tick();
  std::vector<SentDatagram> resets = resets_sent();
  ASSERT_EQ(resets.size(), 1u);
  EXPECT_TRUE(resets[0].direct);
  EXPECT_TRUE(resets[0].to == pair.c.handler->self);
  EXPECT_EQ(resets[0].header().connection_id(), S().ConnectionId());

  // Still listed until the next tick removes it.
  S().ForceClose();
  ASSERT_EQ(S().state()->name(), "disconnected");
  pair.delivery.Deliver(pair.s, {syn});
  S().ProcessServiceQueue(pair.s.handler->now_us);
  EXPECT_EQ(resets_sent().size(), 1u);
}

}  // namespace

}  // namespace Utp3

}  // namespace zuza
