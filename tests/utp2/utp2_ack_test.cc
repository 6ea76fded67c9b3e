// Acknowledgements on the fake clock: which packets a missing list puts back
// for retransmission and when, how often a receiver holding packets out of
// order acknowledges, full lists, and lists that arrive late.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "utp2_harness.h"

namespace zuza {
namespace {

class Utp2Acks : public Utp2PeerTest {
 protected:
  // n full packets written and sent; their sequence numbers.
  std::vector<uint32_t> SendPackets(size_t n) {
    std::vector<uint32_t> seqs;
    for (size_t i = 0; i < n; ++i) seqs.push_back(socket->seq_nr + static_cast<uint32_t>(i));
    std::vector<uint8_t> data(n * socket->PacketPayload(), 0x11);
    EXPECT_EQ(UTP2_Write(socket, data), data.size());
    clock.AdvanceMilliseconds(1);
    engine.CheckTimeouts();
    EXPECT_EQ(socket->in_flight.size(), n);
    return seqs;
  }

  // Sequence numbers of the data the engine sent from index `from` on.
  std::vector<uint32_t> DataSent(size_t from) const {
    std::vector<uint32_t> seqs;
    for (size_t i = from; i < engine.sent.size(); ++i) {
      if (engine.sent[i].header().type == UtpPacketType::ST_DATA) seqs.push_back(engine.sent[i].header().seq_nr);
    }
    return seqs;
  }
};

TEST_F(Utp2Acks, APacketListedMissingAfterOneSendIsResentBeforeNewerData) {
  Connect();
  std::vector<uint32_t> seqs = SendPackets(5);
  // Three more wait in the queue.
  std::vector<uint8_t> more(3 * socket->PacketPayload(), 0x22);
  ASSERT_EQ(UTP2_Write(socket, more), more.size());
  ASSERT_EQ(socket->send_queue.size(), 3u);

  // The peer lacks the second and the fourth, listed out of order, one twice.
  const uint16_t entries[] = {3, 1, 3};
  size_t before = engine.sent.size();
  clock.AdvanceMilliseconds(kRoundTripMs);
  SendMissing(seqs[0], seqs[4], entries);
  EXPECT_EQ(socket->stats.lost, 2u);
  EXPECT_TRUE(socket->in_flight.empty());
  ASSERT_EQ(socket->send_queue.size(), 5u);
  EXPECT_EQ(socket->send_queue.front()->seq_nr, seqs[1]);
  engine.CheckTimeouts();
  std::vector<uint32_t> resent = DataSent(before);
  ASSERT_GE(resent.size(), 2u);
  EXPECT_EQ(resent[0], seqs[1]);
  EXPECT_EQ(resent[1], seqs[3]);
  EXPECT_EQ(socket->stats.rexmit, 2u);
}

TEST_F(Utp2Acks, APacketSentTwiceIsResentOnlyAfterTwoRoundTripsAndThreeTimesAfterOne) {
  Connect();
  std::vector<uint32_t> seqs = SendPackets(2);
  const uint16_t second[] = {1};
  clock.AdvanceMilliseconds(kRoundTripMs);
  SendMissing(seqs[0], seqs[1], second);
  engine.CheckTimeouts();
  ASSERT_EQ(socket->in_flight.count(seqs[1]), 1u);
  ASSERT_EQ(socket->in_flight.at(seqs[1])->transmissions, 2u);
  const uint64_t srtt_ms = socket->srtt / 1000;
  ASSERT_GT(srtt_ms, 10u);

  // Listed again within two round trips: it stays in flight.
  clock.AdvanceMilliseconds(2 * srtt_ms - 5);
  SendMissing(seqs[0], seqs[1], second);
  EXPECT_EQ(socket->in_flight.count(seqs[1]), 1u);
  EXPECT_EQ(socket->stats.lost, 1u);
  clock.AdvanceMilliseconds(10);
  SendMissing(seqs[0], seqs[1], second);
  EXPECT_EQ(socket->in_flight.count(seqs[1]), 0u);
  EXPECT_EQ(socket->stats.lost, 2u);
  engine.CheckTimeouts();
  ASSERT_EQ(socket->in_flight.at(seqs[1])->transmissions, 3u);

  // From the third send on, one round trip is enough.
  clock.AdvanceMilliseconds(socket->srtt / 1000 - 5);
  SendMissing(seqs[0], seqs[1], second);
  EXPECT_EQ(socket->stats.lost, 2u);
  clock.AdvanceMilliseconds(10);
  SendMissing(seqs[0], seqs[1], second);
  EXPECT_EQ(socket->stats.lost, 3u);
}

TEST_F(Utp2Acks, AReceiverHoldingManyPacketsAcknowledgesOncePerRoundTripUntilEnoughArrive) {
  Accept();
  clock.AdvanceMilliseconds(40);
  const std::vector<uint8_t> byte = {1};
  Send(UtpPacketType::ST_DATA, kPeerFirstSeq + 1, byte);
  ASSERT_EQ(socket->srtt, 40000u);
  // 300 held behind a gap at 1002; the pending count forces one acknowledgement.
  uint32_t seq = kPeerFirstSeq + 3;
  for (int i = 0; i < 300; ++i) Send(UtpPacketType::ST_DATA, seq++, byte);
  auto acks = [&] { return engine.SentOfType(UtpPacketType::ST_STATE).size(); };
  size_t base = acks();
  engine.CheckTimeouts();
  EXPECT_EQ(acks(), base + 1);

  // Within the round trip: none, though packets keep arriving.
  for (int i = 0; i < 10; ++i) {
    clock.AdvanceMilliseconds(3);
    Send(UtpPacketType::ST_DATA, seq++, byte);
    engine.CheckTimeouts();
  }
  EXPECT_EQ(acks(), base + 1);
  clock.AdvanceMilliseconds(11);
  engine.CheckTimeouts();
  EXPECT_EQ(acks(), base + 2);

  // 255 pending wait; the 256th forces one at once.
  for (int i = 0; i < 255; ++i) Send(UtpPacketType::ST_DATA, seq++, byte);
  engine.CheckTimeouts();
  EXPECT_EQ(acks(), base + 2);
  Send(UtpPacketType::ST_DATA, seq++, byte);
  engine.CheckTimeouts();
  EXPECT_EQ(acks(), base + 3);
}

TEST_F(Utp2Acks, AReceiverHoldingFewPacketsAcknowledgesAtEveryCall) {
  Accept();
  clock.AdvanceMilliseconds(40);
  const std::vector<uint8_t> byte = {1};
  Send(UtpPacketType::ST_DATA, kPeerFirstSeq + 1, byte);
  uint32_t seq = kPeerFirstSeq + 3;
  for (int i = 0; i < 200; ++i) Send(UtpPacketType::ST_DATA, seq++, byte);
  auto acks = [&] { return engine.SentOfType(UtpPacketType::ST_STATE).size(); };
  size_t base = acks();
  for (int i = 0; i < 5; ++i) {
    Send(UtpPacketType::ST_DATA, seq++, byte);
    engine.CheckTimeouts();
    EXPECT_EQ(acks(), base + 1 + i);
  }
  // Nothing pending: nothing sent.
  engine.CheckTimeouts();
  EXPECT_EQ(acks(), base + 5);
}

// A list is full with 500 entries or a span of 65,534.
struct FullList {
  size_t entries;
  uint32_t span;
};

class Utp2FullList : public Utp2Acks, public testing::WithParamInterface<FullList> {};

TEST_P(Utp2FullList, LetsOnlyRetransmissionsLeave) {
  Connect();
  std::vector<uint32_t> seqs = SendPackets(3);
  std::vector<uint8_t> more(3 * socket->PacketPayload(), 0x22);
  ASSERT_EQ(UTP2_Write(socket, more), more.size());
  // The first is missing; the list is full. Its upper bound is the newest
  // packet sent (no list may reach past it), its ack number the span below,
  // and the other entries name numbers before the first packet.
  const uint32_t upper_bound = seqs[2];
  const uint32_t ack = upper_bound - GetParam().span;
  std::vector<uint16_t> entries = {static_cast<uint16_t>(seqs[0] - ack)};
  for (uint16_t e = 1; entries.size() < GetParam().entries; ++e) entries.push_back(e);
  clock.AdvanceMilliseconds(kRoundTripMs);
  SendMissing(ack, upper_bound, entries);
  EXPECT_TRUE(socket->overflow);
  size_t before = engine.sent.size();
  for (int i = 0; i < 5; ++i) {
    clock.AdvanceMilliseconds(2);
    engine.CheckTimeouts();
  }
  EXPECT_EQ(DataSent(before), std::vector<uint32_t>{seqs[0]});
  // A list that is not full lets new data go again.
  SendMissing(seqs[0], upper_bound, {});
  EXPECT_FALSE(socket->overflow);
}

INSTANTIATE_TEST_SUITE_P(EntriesOrSpan, Utp2FullList, testing::Values(FullList{500, 1000}, FullList{1, 65534}));

TEST_F(Utp2Acks, AListWithAnOlderUpperBoundChangesNothing) {
  UTP2_SetContextOption(engine.context(), UTP2_LOG_DEBUG, 1);
  Connect();
  std::vector<uint32_t> seqs = SendPackets(4);
  clock.AdvanceMilliseconds(kRoundTripMs);
  SendMissing(seqs[0], seqs[1], {});
  ASSERT_EQ(socket->in_flight.size(), 2u);
  uint64_t srtt = socket->srtt;
  // Older than the last one processed: lists the remaining two as missing.
  const uint16_t both[] = {2, 3};
  clock.AdvanceMilliseconds(kRoundTripMs);
  SendMissing(seqs[0], seqs[0], both);
  EXPECT_TRUE(engine.Logged("process_selective_ack() out of order selective ack"));
  EXPECT_EQ(socket->in_flight.size(), 2u);
  EXPECT_TRUE(socket->send_queue.empty());
  EXPECT_EQ(socket->stats.lost, 0u);
  EXPECT_EQ(socket->srtt, srtt);
}

// No peer can acknowledge a packet that never left: such an
// acknowledgement, plain or as a missing list's upper bound, is stale or
// hostile and frees nothing.
TEST_F(Utp2Acks, AnAcknowledgementOfPacketsNotYetSentIsRefused) {
  struct Case {
    const char* name;
    bool missing_list;
  };
  for (const Case& c : {Case{"plain", false}, Case{"missing list", true}}) {
    SCOPED_TRACE(c.name);
    Connect();
    std::vector<uint32_t> seqs = SendPackets(3);
    std::vector<uint8_t> more(3 * socket->PacketPayload(), 0x22);
    ASSERT_EQ(UTP2_Write(socket, more), more.size());
    ASSERT_EQ(socket->send_queue.size(), 3u);
    const uint32_t newest_queued = socket->seq_nr - 1;
    clock.AdvanceMilliseconds(kRoundTripMs);
    if (c.missing_list) {
      SendMissing(seqs[0] - 1, newest_queued, {});
    } else {
      Send(UtpPacketType::ST_STATE, next_seq, {}, newest_queued);
    }
    EXPECT_EQ(socket->in_flight.size(), 3u);
    EXPECT_EQ(socket->send_queue.size(), 3u);
    EXPECT_EQ(socket->stats.acked, 1u);  // the SYN
    // What did leave is still acknowledged.
    Send(UtpPacketType::ST_STATE, next_seq, {}, seqs[2]);
    EXPECT_TRUE(socket->in_flight.empty());
    EXPECT_EQ(socket->stats.acked, 4u);
    UTP2_Close(socket);
  }
}

// The side that got the peer's FIN first still has data of its own on the
// way: the acknowledgements of it are taken, plain and as missing lists, so
// that it can finish sending.
TEST_F(Utp2Acks, AfterThePeersFinAcknowledgementsStillFreeWhatWasSent) {
  struct Case {
    const char* name;
    bool one_listed_missing;
  };
  for (const Case& c : {Case{"plain", false}, Case{"one listed missing first", true}}) {
    SCOPED_TRACE(c.name);
    engine.states.clear();
    Connect();
    std::vector<uint32_t> seqs = SendPackets(5);
    Send(UtpPacketType::ST_FIN, next_seq, {}, seqs[0] - 1);
    ++next_seq;
    ASSERT_EQ(socket->state, Utp2SocketState::GOT_FIN);
    ASSERT_EQ(engine.states.back(), Utp2StateEvent::UTP2_STATE_EOF);
    clock.AdvanceMilliseconds(kRoundTripMs);
    if (c.one_listed_missing) {
      const uint16_t third[] = {3};
      SendMissing(seqs[0] - 1, seqs[4], third);
      EXPECT_EQ(socket->in_flight.size(), 0u);
      ASSERT_EQ(socket->send_queue.size(), 1u);
      const size_t before = engine.sent.size();
      engine.CheckTimeouts();
      ASSERT_EQ(DataSent(before), std::vector<uint32_t>{seqs[2]});
    }
    Send(UtpPacketType::ST_STATE, next_seq, {}, seqs[4]);
    EXPECT_TRUE(socket->in_flight.empty());
    EXPECT_TRUE(socket->send_queue.empty());
    EXPECT_EQ(engine.states.back(), Utp2StateEvent::UTP2_STATE_DRAINED);
    UTP2_Close(socket);
  }
}

TEST_F(Utp2Acks, ARoundTripSampleSetsTheSmoothedValueAndTheTimeout) {
  Connect();
  ASSERT_EQ(socket->srtt, kRoundTripMs * 1000);
  std::vector<uint32_t> seqs = SendPackets(1);
  clock.AdvanceMilliseconds(130);
  SendMissing(seqs[0], seqs[0], {});
  // (130,000 + 7 × 50,000) / 8, and the timeout's floor of one second.
  EXPECT_EQ(socket->srtt, 60000u);
  EXPECT_EQ(socket->min_rtt, 50000u);
  EXPECT_EQ(socket->rto, 1000u);
  EXPECT_EQ(UTP2_GetSocketOption(socket, UTP2_SRTT), 60000);
  EXPECT_EQ(socket->rto_deadline, 0u);
  EXPECT_EQ(engine.states.back(), static_cast<Utp2StateEvent>(5));
}

TEST_F(Utp2Acks, ATimeoutPutsEveryPacketInFlightBackAndDoublesTheTimeout) {
  UTP2_SetContextOption(engine.context(), UTP2_LOG_NORMAL, 1);
  Connect();
  std::vector<uint32_t> seqs = SendPackets(3);
  uint64_t deadline = socket->rto_deadline;
  ASSERT_EQ(socket->current_rto, 3000u);
  size_t before = engine.sent.size();
  Run(3200);
  EXPECT_TRUE(engine.Logged("timeout, resending 1/6000, seq=" + std::to_string(seqs[2])));
  EXPECT_EQ(socket->current_rto, 6000u);
  EXPECT_GT(socket->rto_deadline, deadline);
  EXPECT_EQ(socket->stats.lost, 3u);
  // Each went to the front of the queue in turn: the highest leaves first.
  // With the window at 1 while timed out, a second may join it in flight,
  // no more.
  std::vector<uint32_t> resent = DataSent(before);
  EXPECT_EQ(resent, (std::vector<uint32_t>{seqs[2], seqs[1]}));
  EXPECT_EQ(socket->send_queue.size(), 1u);
  EXPECT_EQ(socket->congestion->GetWindow(), 1u);
  // Three timeouts retried; the fourth fails the connection.
  Run(6000 + 12000 + 24000 + 1000, 50);
  EXPECT_EQ(socket->state, Utp2SocketState::RESET);
  EXPECT_EQ(engine.errors, std::vector<Utp2Error>{Utp2Error::UTP2_ETIMEDOUT});
}

}  // namespace
}  // namespace zuza
