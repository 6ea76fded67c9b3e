#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <string>

#include "utp/utp_peer_fixture.h"

namespace zuza {
namespace {

class UtpCongestionTest : public UtpPeerTest {
 protected:
  void SetUp() override {
    Connect();
    socket->slow_start = false;
    socket->max_window = kWindow;
    socket->last_maxed_out_window = engine.now_ms();
  }

  // Our delay as the histories report it: the last three samples this far
  // above the base.
  void SetOurDelay(uint32_t delay_us) {
    socket->our_hist.Clear(engine.now_ms());
    socket->our_hist.AddSample(1000, engine.now_ms());
    for (int i = 0; i < 3; ++i) socket->our_hist.AddSample(1000 + delay_us, engine.now_ms());
  }

  static constexpr uint32_t kWindow = 30000;
};

TEST_F(UtpCongestionTest, WindowFollowsTheDistanceFromTheTarget) {
  struct Case {
    uint32_t delay_us;
    uint32_t expected;
  };
  for (Case c : {Case{100000, kWindow}, Case{50000, kWindow + 1500}, Case{150000, kWindow - 1500},
                 Case{0, kWindow + 3000}}) {
    socket->max_window = kWindow;
    SetOurDelay(c.delay_us);
    socket->UpdateWindow(kWindow, std::nullopt);
    EXPECT_EQ(socket->max_window, c.expected) << c.delay_us;
  }
  // Half a window acknowledged: half the gain.
  socket->max_window = kWindow;
  SetOurDelay(50000);
  socket->UpdateWindow(kWindow / 2, std::nullopt);
  EXPECT_EQ(socket->max_window, kWindow + 750);
}

TEST_F(UtpCongestionTest, IdleSenderDoesNotGrowButStillShrinks) {
  engine.AdvanceMs(1001);
  socket->context->RefreshMilliseconds();
  socket->last_maxed_out_window = engine.now_ms() - 1001;
  SetOurDelay(50000);
  socket->UpdateWindow(kWindow, std::nullopt);
  EXPECT_EQ(socket->max_window, kWindow);
  SetOurDelay(150000);
  socket->UpdateWindow(kWindow, std::nullopt);
  EXPECT_EQ(socket->max_window, kWindow - 1500);
}

TEST_F(UtpCongestionTest, SlowStartEndsAboveNinetyPercentOfTheTarget) {
  socket->slow_start = true;
  socket->ssthresh = 1 << 20;
  SetOurDelay(80000);
  socket->UpdateWindow(kWindow, std::nullopt);
  EXPECT_EQ(socket->max_window, kWindow + socket->PacketPayload());
  EXPECT_TRUE(socket->slow_start);
  uint32_t window = socket->max_window;
  SetOurDelay(95000);
  socket->UpdateWindow(window, std::nullopt);
  EXPECT_FALSE(socket->slow_start);
  EXPECT_EQ(socket->ssthresh, window);
  EXPECT_EQ(socket->max_window, window);
}

TEST_F(UtpCongestionTest, LossesHalveAtMostEveryHundredMilliseconds) {
  socket->DecayWindow();
  EXPECT_EQ(socket->max_window, kWindow / 2);
  engine.AdvanceMs(50);
  socket->context->RefreshMilliseconds();
  socket->DecayWindow();
  EXPECT_EQ(socket->max_window, kWindow / 2);
  engine.AdvanceMs(50);
  socket->context->RefreshMilliseconds();
  socket->DecayWindow();
  EXPECT_EQ(socket->max_window, kWindow / 4);
  socket->max_window = 15;
  engine.AdvanceMs(100);
  socket->context->RefreshMilliseconds();
  socket->DecayWindow();
  EXPECT_EQ(socket->max_window, 10u);
  EXPECT_FALSE(socket->slow_start);
  EXPECT_EQ(socket->ssthresh, 10u);
}

TEST_F(UtpCongestionTest, ExtremeDriftAndTimestampsStayBounded) {
  socket->clock_drift = -2000000000;
  SetOurDelay(0x7ffffffe);
  socket->UpdateWindow(kWindow, std::nullopt);
  EXPECT_EQ(socket->max_window, 10u);
  UtpHeader header{.timestamp = 0x80000000, .timestamp_difference = 0xffffffff};
  for (int i = 0; i < 20; ++i) {
    engine.AdvanceMs(3000);
    socket->context->RefreshMilliseconds();
    header.timestamp_difference ^= 0x7fffffff;
    socket->TakeDelaySamples(header, std::nullopt, 1000);
  }
  EXPECT_GE(socket->max_window, 10u);
  EXPECT_LE(socket->max_window, socket->opt_sndbuf);
}

TEST(UtpRoundTrip, FirstSampleOf200MsGivesTheMinimumTimeout) {
  UtpHarness engine(TestAddress(1, 1));
  UtpAddress peer = TestAddress(2, 2);
  UTPSocket* socket = engine.Connect(peer);
  UtpHeader syn = HeaderOf(engine.sent.back().bytes);
  engine.AdvanceMs(200);
  engine.Receive(MakeDatagram({.type = UtpPacketType::ST_STATE,
                               .connection_id = static_cast<uint16_t>(socket->conn_id_recv),
                               .window = 1 << 20,
                               .seq_nr = 77,
                               .ack_nr = syn.seq_nr}),
                 peer);
  EXPECT_EQ(socket->rtt, 200u);
  EXPECT_EQ(socket->rtt_var, 100u);
  EXPECT_EQ(socket->rto, 1000u);
}

using UtpMtuTest = UtpPeerTest;

bool Logged(const std::vector<std::string>& log, const std::string& text) {
  return std::any_of(log.begin(), log.end(), [&](const std::string& line) { return line.ends_with(" " + text); });
}

TEST_F(UtpMtuTest, FirstFullPacketProbesAndItsAckEndsTheSearch) {
  UTP_SetContextOption(engine.context(), UTP_LOG_MTU, 1);
  Connect();
  std::vector<uint8_t> data(socket->PacketPayload(), 1);
  ASSERT_EQ(UTP_Write(socket, data), data.size());
  ASSERT_EQ(engine.sent.back().bytes.size(), 1402u);
  EXPECT_EQ(engine.sent.back().flags, kUtpDontFragment);
  Send(UtpPacketType::ST_STATE, next_seq);
  EXPECT_TRUE(Logged(engine.log, "MTU [DONE] floor:1402 ceiling:1402 current:1402"));
  EXPECT_EQ(UTP_GetStats(socket)->mtu_guess, 1402u);
}

TEST_F(UtpMtuTest, ProbeTimingOutAloneLowersTheCeilingWithoutBackingOff) {
  UTP_SetContextOption(engine.context(), UTP_LOG_MTU, 1);
  Connect();
  engine.CheckTimeouts();
  std::vector<uint8_t> data(socket->PacketPayload(), 1);
  ASSERT_EQ(UTP_Write(socket, data), data.size());
  uint64_t timeout = socket->retransmit_timeout;
  uint32_t window = socket->max_window;
  Run(timeout + 100);
  EXPECT_EQ(socket->mtu_ceiling, 1401u);
  EXPECT_EQ(socket->mtu_last, 988u);
  EXPECT_EQ(socket->retransmit_timeout, timeout);
  EXPECT_EQ(socket->max_window, window);
  EXPECT_TRUE(Logged(engine.log, "MTU [PROBE-TIMEOUT] floor:576 ceiling:1401 current:988"));
  socket->max_window = 100000;
  Run(600);  // the pass finds room again
  EXPECT_EQ(socket->state, UtpSocketState::CONNECTED);
  size_t sent = engine.sent.size();
  std::vector<uint8_t> more(3000, 2);
  ASSERT_EQ(UTP_Write(socket, more), more.size());
  ASSERT_GT(engine.sent.size(), sent);
  EXPECT_EQ(engine.sent[sent].bytes.size(), 988u);
}

TEST_F(UtpMtuTest, IcmpReportsSetOrHalveTheCeiling) {
  struct Case {
    uint16_t next_hop;
    uint32_t ceiling;
    uint32_t current;
  };
  for (Case c : {Case{1300, 1300, 1300}, Case{100, 989, 782}, Case{590, 576, 576}}) {
    UtpHarness harness(TestAddress(1, 1));
    UTPSocket* connecting = harness.Connect(peer);
    sockaddr_storage storage;
    socklen_t length = peer.ToSockaddr(&storage);
    EXPECT_EQ(UTP_ProcessIcmpFragmentation(harness.context(), harness.sent.back().bytes,
                                           reinterpret_cast<const sockaddr*>(&storage), length, c.next_hop),
              1);
    EXPECT_EQ(connecting->mtu_ceiling, c.ceiling) << c.next_hop;
    EXPECT_EQ(connecting->mtu_last, c.current) << c.next_hop;
  }
}

// A bottleneck on a fake clock: a rate, a base delay each way and a
// drop-tail queue from the sender to the receiver.
TEST(UtpBottleneck, QueuingDelayNearTheTargetAndTheLinkBusy) {
  constexpr uint64_t kBytesPerMs = 1000;
  constexpr uint64_t kOneWayMs = 25;
  constexpr size_t kQueueLimit = 300000;
  UtpHarness sender(TestAddress(1, 1), 11);
  UtpHarness receiver(TestAddress(2, 2), 12);
  receiver.AcceptConnections();
  struct InFlight {
    uint64_t arrival_ms;
    std::vector<uint8_t> bytes;
    bool to_receiver;
  };
  std::deque<InFlight> forward;  // through the bottleneck, in order
  std::deque<InFlight> back;
  uint64_t link_free_us = 0;
  size_t sent_forward = 0, sent_back = 0;
  std::vector<uint8_t> chunk(64 * 1024, 5);
  UTPSocket* socket = sender.Connect(receiver.self());
  uint64_t busy_from = 0, delivered_from = 0, queue_delay_sum = 0, queue_samples = 0;
  for (uint64_t ms = 0; ms < 40000; ++ms) {
    uint64_t now = sender.now_ms();
    if (socket->state == UtpSocketState::CONNECTED) {
      while (UTP_Write(socket, chunk) > 0) {
      }
    }
    for (; sent_forward < sender.sent.size(); ++sent_forward) {
      std::vector<uint8_t>& bytes = sender.sent[sent_forward].bytes;
      uint64_t start_us = std::max(now * 1000, link_free_us);
      uint64_t waited_us = start_us - now * 1000;
      if (waited_us * kBytesPerMs / 1000 > kQueueLimit) continue;  // the queue is full: dropped
      link_free_us = start_us + bytes.size() * 1000 / kBytesPerMs;
      if (ms >= 20000) {
        queue_delay_sum += waited_us / 1000;
        ++queue_samples;
      }
      forward.push_back({link_free_us / 1000 + kOneWayMs, bytes, true});
    }
    for (; sent_back < receiver.sent.size(); ++sent_back) {
      back.push_back({now + kOneWayMs, receiver.sent[sent_back].bytes, false});
    }
    while (!forward.empty() && forward.front().arrival_ms <= now) {
      receiver.Receive(forward.front().bytes, sender.self());
      forward.pop_front();
    }
    while (!back.empty() && back.front().arrival_ms <= now) {
      sender.Receive(back.front().bytes, receiver.self());
      back.pop_front();
    }
    UTP_IssueDeferredAcks(receiver.context());
    UTP_IssueDeferredAcks(sender.context());
    sender.AdvanceMs(1);
    receiver.AdvanceMs(1);
    sender.CheckTimeouts();
    receiver.CheckTimeouts();
    if (ms == 20000) {
      busy_from = link_free_us;
      delivered_from = receiver.received.size();
    }
  }
  ASSERT_GT(queue_samples, 0u);
  double queue_delay_ms = static_cast<double>(queue_delay_sum) / static_cast<double>(queue_samples);
  EXPECT_GT(queue_delay_ms, 60);
  EXPECT_LT(queue_delay_ms, 140);
  double delivered_per_ms = static_cast<double>(receiver.received.size() - delivered_from) / 20000.0;
  EXPECT_GT(delivered_per_ms, 0.9 * kBytesPerMs);
  EXPECT_GT(link_free_us, busy_from);
  EXPECT_TRUE(sender.errors.empty());
}

}  // namespace
}  // namespace zuza
