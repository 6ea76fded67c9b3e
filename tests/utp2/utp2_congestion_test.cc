// The rate controllers: their defaults, windows, the cubic curve's growth and
// decrease under loss, the constant controller, how a context chooses and
// configures them, and a cubic sender against a bottleneck on the fake clock.
#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "utp2_harness.h"

namespace zuza {
namespace {

TEST(Utp2Congestion, DefaultOptionsGiveTheCubicRatesInPacketsPerSecond) {
  FakeClock clock;
  Utp2Harness engine(Utp2TestAddress(1, 1000));
  UTP2Socket* socket = UTP2_CreateSocket(engine.context());
  auto* cubic = dynamic_cast<CubicCongestion*>(socket->congestion.get());
  ASSERT_NE(cubic, nullptr);
  EXPECT_NEAR(cubic->max_rate(), 83886.08, 0.01);
  EXPECT_NEAR(cubic->min_rate(), 174.76, 0.01);
  EXPECT_NEAR(cubic->base_rate(), 699.05, 0.01);
  EXPECT_NEAR(cubic->max_loss(), 0.05, 1e-6);
  // Until its first update it sends at 1,000 packets per second.
  EXPECT_EQ(cubic->rate(), 1000.0f);
  EXPECT_EQ(UTP2_GetSocketOption(socket, UTP2_LOSS_PERCENT), 0);
}

TEST(Utp2Congestion, ATimeoutNarrowsEitherWindowToOnePacket) {
  uint64_t now = 1000000;
  CubicCongestion cubic([&] { return now; });
  ConstCongestion constant;
  for (BaseCongestion* controller : {static_cast<BaseCongestion*>(&cubic), static_cast<BaseCongestion*>(&constant)}) {
    controller->SetMaxRate(uint64_t{1} << 30);
    controller->OnAckSample(100, 100, 0, 200000, 10);
    EXPECT_GT(controller->GetWindow(), 10u);
    controller->SetTimedOut(true);
    EXPECT_EQ(controller->GetWindow(), 1u);
    controller->SetTimedOut(false);
    EXPECT_GT(controller->GetWindow(), 1u);
  }
}

class Utp2Cubic : public testing::Test {
 protected:
  static constexpr uint64_t kRtt = 100000;

  Utp2Cubic() : cubic([this] { return now; }) {
    cubic.SetMaxRate(uint64_t{1} << 32);
    cubic.SetInitialRate(1500 * 1000);
  }

  // One sample a given number of round trips after the last, its send rate
  // far above the current rate.
  void Sample(double round_trips, uint32_t lost) {
    now += static_cast<uint64_t>(round_trips * kRtt);
    cubic.OnAckSample(100000, 1000, lost, kRtt, 10);
  }

  uint64_t now = 1000000;
  CubicCongestion cubic;
};

TEST_F(Utp2Cubic, GrowsAlongTheCurveAndStepsBackOneRoundTripOnLoss) {
  const float base = cubic.base_rate();
  Sample(10, 0);
  EXPECT_TRUE(cubic.growing());
  EXPECT_NEAR(cubic.x(), 10, 1e-4);
  EXPECT_NEAR(cubic.rate() / base, 1.195, 0.001);

  // The second sample's receive rate is 1,900 packets per second: 19 lost in
  // 0.1 s are a loss of 0.1, over the whole loss window of three round trips.
  Sample(3, 19);
  EXPECT_FALSE(cubic.growing());
  EXPECT_NEAR(cubic.average_loss(), 0.1, 1e-4);
  EXPECT_NEAR(cubic.base_rate() / base, CubicCongestion::Curve(9), 1e-4);
  EXPECT_EQ(cubic.x(), 0);
  const float decreased_from = cubic.rate();
  Sample(1, 19);
  EXPECT_LT(cubic.x(), 0);
  EXPECT_LT(cubic.rate(), decreased_from);
}

TEST_F(Utp2Cubic, KeepsFallingUnderLossButNeverPastTheCurvesZero) {
  Sample(1, 0);
  Sample(3, 19);
  ASSERT_FALSE(cubic.growing());
  float previous = cubic.rate();
  for (int i = 0; i < 40; ++i) {
    Sample(1, 200);
    EXPECT_GE(cubic.x(), -17.25);
    EXPECT_GE(CubicCongestion::Curve(cubic.x()), 0);
    EXPECT_LE(cubic.rate(), previous);
    previous = cubic.rate();
  }
  EXPECT_LE(cubic.x(), -16.9);
  EXPECT_GE(cubic.rate(), cubic.min_rate());
  // Loss gone: the reduced rate becomes the new base and growth resumes.
  for (int i = 0; i < 20 && !cubic.growing(); ++i) Sample(3, 0);
  EXPECT_TRUE(cubic.growing());
  EXPECT_NEAR(cubic.base_rate(), previous, previous * 1e-3);
}

TEST_F(Utp2Cubic, RatesStayWithinTheirLimitsWhateverTheSettings) {
  // A maximum rate of 0, as a setting may give: neither a division by zero
  // nor a stalled sender.
  cubic.SetMaxRate(0);
  cubic.SetMinRate(0);
  Sample(1, 0);
  Sample(1000000, 5);
  EXPECT_EQ(cubic.rate(), 0);
  EXPECT_GT(cubic.GetSendInterval(), 0);
  EXPECT_TRUE(std::isfinite(cubic.GetSendInterval()));
  EXPECT_EQ(cubic.GetWindow(), 10u);
  EXPECT_EQ(cubic.GetRate(), 0u);

  CubicCongestion fast([this] { return now; });
  fast.SetMaxRate(uint64_t{1} << 40);
  fast.SetPacketSize(1);
  fast.OnAckSample(1000000, 1000000, 0, 1, 10);
  now += uint64_t{1} << 50;
  fast.OnAckSample(1000000, 1000000, 0, 1, 10);
  EXPECT_EQ(fast.GetWindow(), 100000u);
  EXPECT_LE(fast.rate(), fast.max_rate());
}

TEST(Utp2Congestion, TheConstantControllerSendsAtItsMaximumRate) {
  ConstCongestion constant;
  constant.SetMaxRate(1500 * 1000);
  EXPECT_EQ(constant.rate(), 1000.0f);
  EXPECT_EQ(constant.GetWindow(), 10u);
  EXPECT_FLOAT_EQ(constant.GetSendInterval(), 1000);
  constant.OnAckSample(0, 0, 0, 40000, 0);
  EXPECT_EQ(constant.GetWindow(), 50u);
  EXPECT_EQ(constant.Dump(), "const[ rate:1000.000 rtt:40000 ]");
  // A smaller sample lowers the minimum; a larger one does not raise it.
  constant.OnAckSample(0, 0, 0, 90000, 0);
  EXPECT_EQ(constant.GetWindow(), 50u);
  constant.OnAckSample(0, 0, 0, 0, 0);
  EXPECT_EQ(constant.GetWindow(), 10u);
  // Loss, overflow and the other rates leave it alone.
  constant.SetOverflow(true);
  constant.SetMinRate(1);
  constant.SetInitialRate(1);
  EXPECT_EQ(constant.GetRate(), 1500000u);
  constant.SetMaxRate(0);
  EXPECT_TRUE(std::isfinite(constant.GetSendInterval()));
}

TEST(Utp2Congestion, TheContextChoosesAndConfiguresEachNewSocketsController) {
  FakeClock clock;
  Utp2Harness engine(Utp2TestAddress(1, 1000));
  Utp2Context* context = engine.context();
  UTP2Socket* cubic_socket = UTP2_CreateSocket(context);
  EXPECT_EQ(UTP2_SetContextOption(context, UTP2_CONGESTION, 1), 0);
  EXPECT_EQ(UTP2_SetContextOption(context, UTP2_MAX_RATE, 3000000), 0);
  UTP2Socket* const_socket = UTP2_CreateSocket(context);
  EXPECT_NE(dynamic_cast<CubicCongestion*>(cubic_socket->congestion.get()), nullptr);
  auto* constant = dynamic_cast<ConstCongestion*>(const_socket->congestion.get());
  ASSERT_NE(constant, nullptr);
  EXPECT_EQ(constant->rate(), 2000.0f);
  EXPECT_EQ(UTP2_GetSocketOption(const_socket, UTP2_RATE), 3000000);
  // Socket option 21 sets this socket's controller only.
  EXPECT_EQ(UTP2_SetSocketOption(const_socket, UTP2_MAX_RATE, 1500000), 0);
  EXPECT_EQ(constant->rate(), 1000.0f);
  EXPECT_EQ(UTP2_SetContextOption(context, UTP2_CONGESTION, 3), 0);
  EXPECT_NE(dynamic_cast<CubicCongestion*>(UTP2_CreateSocket(context)->congestion.get()), nullptr);
  EXPECT_EQ(UTP2_SetContextOption(context, 29, 1), -1);
  EXPECT_EQ(UTP2_GetContextOption(context, UTP2_SOCKET_COUNT), 3);
}

// A drop-tail bottleneck on the way from a to b: it serves one packet every
// 1 / rate seconds and holds at most `queue` packets; the way back is
// unlimited. Both ways take `delay`.
class Bottleneck {
 public:
  Bottleneck(Utp2Pair& pair, double rate, size_t queue, uint64_t delay_us)
      : pair_(pair), interval_us_(1e6 / rate), queue_(queue), delay_us_(delay_us) {}

  void Step(uint64_t now_us) {
    for (; taken_a_ < pair_.a.sent.size(); ++taken_a_) {
      ++offered_;
      if (waiting_.size() >= queue_) {
        ++dropped_;
        continue;
      }
      waiting_.push_back(pair_.a.sent[taken_a_].bytes);
    }
    for (; taken_b_ < pair_.b.sent.size(); ++taken_b_) {
      to_a_.push_back({now_us + delay_us_, pair_.b.sent[taken_b_].bytes});
    }
    if (next_service_us_ < now_us - 10 * interval_us_) next_service_us_ = now_us;
    while (!waiting_.empty() && next_service_us_ <= now_us) {
      to_b_.push_back({static_cast<uint64_t>(next_service_us_) + delay_us_, std::move(waiting_.front())});
      waiting_.pop_front();
      next_service_us_ += interval_us_;
      ++served_;
    }
    Deliver(to_b_, pair_.b, pair_.a.self(), now_us);
    Deliver(to_a_, pair_.a, pair_.b.self(), now_us);
  }

  uint64_t served() const { return served_; }
  uint64_t offered() const { return offered_; }
  uint64_t dropped() const { return dropped_; }

 private:
  struct Timed {
    uint64_t at_us;
    std::vector<uint8_t> bytes;
  };

  static void Deliver(std::deque<Timed>& line, Utp2Harness& to, const UtpAddress& from, uint64_t now_us) {
    while (!line.empty() && line.front().at_us <= now_us) {
      to.Receive(line.front().bytes, from);
      line.pop_front();
    }
  }

  Utp2Pair& pair_;
  double interval_us_;
  size_t queue_;
  uint64_t delay_us_;
  double next_service_us_ = 0;
  std::deque<std::vector<uint8_t>> waiting_;
  std::deque<Timed> to_b_;
  std::deque<Timed> to_a_;
  size_t taken_a_ = 0;
  size_t taken_b_ = 0;
  uint64_t offered_ = 0;
  uint64_t dropped_ = 0;
  uint64_t served_ = 0;
};

TEST(Utp2Congestion, ACubicSenderSettlesNearTheBottlenecksRateWithLossNearItsMaximum) {
  Utp2Pair pair(21);
  UTP2Socket* socket = pair.a.Connect(pair.b.self());
  constexpr double kLinkRate = 3000;  // packets per second
  Bottleneck link(pair, kLinkRate, 60, 20000);
  const std::vector<uint8_t> block(1 << 20, 0x33);
  constexpr uint64_t kStepUs = 500;
  constexpr uint64_t kSeconds = 40;
  uint64_t served_at_half = 0;
  uint64_t offered_at_half = 0;
  uint64_t dropped_at_half = 0;
  for (uint64_t step = 0; step < kSeconds * 1000000 / kStepUs; ++step) {
    if (step == kSeconds * 1000000 / kStepUs / 2) {
      served_at_half = link.served();
      offered_at_half = link.offered();
      dropped_at_half = link.dropped();
    }
    pair.clock.AdvanceMicroseconds(kStepUs);
    if (socket->state == Utp2SocketState::CONNECTED && socket->send_queue.size() < 2000) UTP2_Write(socket, block);
    link.Step(GetMonotonicMicroseconds());
    pair.a.CheckTimeouts();
    pair.b.CheckTimeouts();
  }
  ASSERT_EQ(socket->state, Utp2SocketState::CONNECTED);
  const double seconds = kSeconds / 2.0;
  const double throughput = static_cast<double>(link.served() - served_at_half) / seconds;
  const double loss = static_cast<double>(link.dropped() - dropped_at_half) /
                      static_cast<double>(link.offered() - offered_at_half);
  EXPECT_GT(throughput, 0.8 * kLinkRate);
  EXPECT_LE(throughput, 1.01 * kLinkRate);
  EXPECT_GT(loss, 0.005);
  EXPECT_LT(loss, 0.15);
  RecordProperty("throughput", std::to_string(throughput));
  RecordProperty("loss", std::to_string(loss));
}

}  // namespace
}  // namespace zuza
