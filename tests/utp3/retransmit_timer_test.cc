#include "utp3/retransmit_timer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "utp3/rtt_estimate.h"

namespace zuza {

namespace Utp3 {

namespace {

TEST(Utp3RetransmitTimerTest, TheTimeoutIsFourLongestRoundTripsButNeverUnderASecond) {
  struct Case {
    int64_t maximum_us;
    int64_t rto_us;
  };
  const Case cases[] = {
      {100000, 1000000},
      {250000, 1000000},
      {250001, 1000004},
      {300000, 1200000},
      {std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::max()},
  };
  for (const Case& c : cases) {
    const RttEstimate rtt(100000, c.maximum_us);
    EXPECT_EQ(RetransmitTimer(rtt).Rto(), c.rto_us) << c.maximum_us;
  }
}

TEST(Utp3RetransmitTimerTest, SendsArmItAndUnacknowledgedFiringsBackOffByTheBasesPower) {
  const RttEstimate rtt(100000, 300000);
  RetransmitTimer timer(rtt);
  constexpr int64_t kRto = 1200000;
  // Nothing sent: nothing to time.
  EXPECT_FALSE(timer.Check(2.0, 0));
  EXPECT_FALSE(timer.armed());

  timer.NoteSent(3, 3);
  EXPECT_FALSE(timer.Check(2.0, 1000));
  EXPECT_TRUE(timer.armed());
  EXPECT_EQ(timer.deadline_us(), 1000 + kRto);
  // Due at the deadline, fired only after it.
  EXPECT_FALSE(timer.Check(2.0, 1000 + kRto));
  int64_t now = 1000 + kRto + 1;
  for (uint64_t n = 1; n <= 3; ++n) {
    ASSERT_TRUE(timer.Check(2.0, now)) << n;
    EXPECT_EQ(timer.backoff_exponent(), n);
    EXPECT_EQ(timer.deadline_us(), now + (int64_t{1} << n) * kRto) << n;
    now = timer.deadline_us() + 1;
  }
  // The third firing in a row set the deadline 8 RTOs ahead; the fourth
  // with base 1.5 would be trunc(1.5^4) = 5.
  ASSERT_TRUE(timer.Check(1.5, now));
  EXPECT_EQ(timer.deadline_us(), now + 5 * kRto);

  // Acknowledgement activity restarts it without firing, even when due.
  timer.NoteAck();
  now = timer.deadline_us() + 1;
  EXPECT_FALSE(timer.Check(2.0, now));
  EXPECT_EQ(timer.backoff_exponent(), 0u);
  EXPECT_EQ(timer.deadline_us(), now + kRto);

  // An idle step (nothing sent, nothing queued) disarms it.
  timer.NoteSent(0, 0);
  EXPECT_FALSE(timer.Check(2.0, now + 10 * kRto));
  EXPECT_FALSE(timer.armed());
  // Sends arm it again from scratch.
  timer.NoteSent(1, 0);
  EXPECT_FALSE(timer.Check(2.0, now));
  EXPECT_TRUE(timer.armed());
  EXPECT_EQ(timer.deadline_us(), now + kRto);
}

TEST(Utp3RetransmitTimerTest, ADeadlineBeyondTheClockSaturates) {
  const RttEstimate rtt(100000, 100000);
  RetransmitTimer timer(rtt);
  timer.Arm(0);
  int64_t now = 1000001;
  // 2^n grows past every integer; the deadline stays at the clock's end.
  for (int firing = 0; firing < 80 && now < std::numeric_limits<int64_t>::max(); ++firing) {
    ASSERT_TRUE(timer.Check(2.0, now));
    ASSERT_GT(timer.deadline_us(), now);
    now = timer.deadline_us() == std::numeric_limits<int64_t>::max() ? timer.deadline_us() : timer.deadline_us() + 1;
  }
  EXPECT_EQ(timer.deadline_us(), std::numeric_limits<int64_t>::max());
  EXPECT_FALSE(timer.Check(2.0, std::numeric_limits<int64_t>::max()));
}

}  // namespace

}  // namespace Utp3

}  // namespace zuza
