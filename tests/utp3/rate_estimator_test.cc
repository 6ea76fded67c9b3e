#include "utp3/rate_estimator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "utp3/config.h"
#include "utp3/in_mem_log.h"
#include "utp3/engine_test_support.h"
#include "utp3/packet_format.h"
#include "utp3/rtt_estimate.h"

namespace zuza {

namespace Utp3 {

namespace {

constexpr int64_t kInt64Max = std::numeric_limits<int64_t>::max();
constexpr uint64_t kUint64Max = std::numeric_limits<uint64_t>::max();
constexpr std::string_view kLegend = " i=tA,tE >S,L @L,A,E u, ";

std::string DumpOf(const RateEstimator& estimator) {
  std::ostringstream out;
  estimator.Dump(out);
  return out.str();
}

std::string StateOf(const RateEstimator& estimator) {
  const std::string dump = DumpOf(estimator);
  return dump.substr(0, dump.find(kLegend));
}

// The newest sample's text in the dump, "id=elapsed,length >sent,lost
// @rate,send_rate,recv_rate utility".
std::string NewestSample(const RateEstimator& estimator) {
  const std::string dump = DumpOf(estimator);
  const size_t start = dump.find(kLegend) + kLegend.size();
  return dump.substr(start, dump.find("; ", start) - start);
}

uint32_t NewestId(const RateEstimator& estimator) {
  return static_cast<uint32_t>(std::stoul(NewestSample(estimator)));
}

RateReport ReportOf(std::initializer_list<RateReportEntry> entries) {
  RateReport report;
  std::copy(entries.begin(), entries.end(), report.entries.begin());
  return report;
}

// The socket side of a scripted link: a clock that moves by a millisecond
// per send pass, the estimator with a trace log of its own, and what each
// sample sent.
struct Link {
  static constexpr int64_t kPassUs = 1000;
  static constexpr uint64_t kMaxPackets = 1000000;

  struct Sample {
    double first_rate = 0;
    double rate = 0;
    uint64_t sent = 0;
  };

  explicit Link(RttEstimate initial_rtt = {}, const SocketConfig& config = {})
      : rtt(initial_rtt), estimator(rtt, config, *log) {}

  // Sends everything the budget allows (on every other pass only when
  // falling short), then moves the clock on.
  SendBudget Pass() {
    const SendBudget budget = estimator.GetSendBudget(kMaxPackets, now, 0);
    const bool skip = fall_short && passes++ % 2 == 1;
    const uint64_t count = skip ? 0 : std::min(budget.by_window, budget.by_pacing);
    Sample& sample = samples[budget.sample_id];
    if (sample.first_rate == 0) sample.first_rate = budget.rate;
    sample.rate = budget.rate;
    sample.sent += count;
    estimator.OnPacketsSent(budget.sample_id, count, now);
    now += kPassUs;
    return budget;
  }

  // Paces the newest sample until a budget names the next one; returns the
  // id of the sample that ended.
  uint32_t FinishSample() {
    const uint32_t id = Pass().sample_id;
    for (int pass = 0; pass < 10000; ++pass) {
      if (Pass().sample_id != id) return id;
    }
    ADD_FAILURE() << "sample " << id << " never ended";
    return id;
  }

  // The receiver counted every packet of the sample, arriving at rate.
  void Report(uint32_t id, uint32_t rate) {
    estimator.OnRateReport(ReportOf({{id, rate, static_cast<uint32_t>(samples[id].sent)}}));
  }
  // ... at the fraction of the rate it was sent at.
  void ReportShare(uint32_t id, double fraction) {
    Report(id, static_cast<uint32_t>(samples[id].rate * fraction));
  }

  // Finishes the newest sample and reports it at the fraction of its rate;
  // returns the rate it was planned with.
  double RunReported(double fraction = 1.0) {
    const uint32_t id = FinishSample();
    ReportShare(id, fraction);
    return samples[id].first_rate;
  }

  std::unique_ptr<InMemLog> log = std::make_unique<InMemLog>();
  RttEstimate rtt;
  RateEstimator estimator;
  int64_t now = 0;
  bool fall_short = false;
  uint64_t passes = 0;
  std::map<uint32_t, Sample> samples;
};

TEST(Utp3RttEstimateTest, BothTimesAreATenthOfASecondBeforeTheFirstMeasurement) {
  const RttEstimate rtt;
  EXPECT_EQ(rtt.average_us(), 100000);
  EXPECT_EQ(rtt.maximum_us(), 100000);
}

struct FirstSampleCase {
  const char* name;
  RttEstimate rtt;
  uint64_t min_window;
  double rate;
  uint64_t window;
};

TEST(Utp3RateEstimatorTest, TheFirstSamplePlansSixPacketsPerRoundTripAndAWindowOfSixAtLeast) {
  const FirstSampleCase cases[] = {
      {"no measurement yet", {}, 1, 60, 6},
      {"a one-second round trip", {1000000, 1000000}, 1, 6, 6},
      {"the window spans the longest round trip", {100000, 500000}, 1, 60, 30},
      {"a larger configured minimum window", {}, 10, 60, 10},
      {"a short maximum still holds six", {100000, 20000}, 1, 60, 6},
      {"an average of 10 us or less counts as unmeasured", {10, 100000}, 1, 600000, 60000},
      {"a maximum of 10 us or less counts as 10 us", {5, 3}, 1, 600000, 6},
      {"a round trip over six seconds floors the rate at one", {60000000, 60000000}, 1, 1, 60},
  };
  for (const FirstSampleCase& c : cases) {
    SCOPED_TRACE(c.name);
    SocketConfig config;
    config.min_cwnd_ptks = c.min_window;
    RateEstimator estimator(c.rtt, config);
    EXPECT_DOUBLE_EQ(estimator.CurrentRate(), 1.0);
    const SendBudget budget = estimator.GetSendBudget(1000000, 0, 0);
    EXPECT_EQ(budget.sample_id, 0u);
    EXPECT_DOUBLE_EQ(budget.rate, c.rate);
    EXPECT_DOUBLE_EQ(estimator.CurrentRate(), c.rate);
    EXPECT_EQ(budget.window, c.window);
    EXPECT_EQ(budget.by_window, c.window);
    // One packet may go at once.
    EXPECT_EQ(budget.by_pacing, 1u);
  }
}

TEST(Utp3RateEstimatorTest, TheBudgetPacesTheRateAndKeepsInFlightWithinTheWindow) {
  RttEstimate rtt{100000, 20000};
  RateEstimator estimator(rtt, SocketConfig{});
  SendBudget budget = estimator.GetSendBudget(100, 0, 0);
  EXPECT_EQ(budget.by_pacing, 1u);
  // The allowance grows with time at 60 packets per second: 3 by 50 ms.
  budget = estimator.GetSendBudget(100, 0, 0);
  EXPECT_EQ(budget.by_pacing, 0u);
  budget = estimator.GetSendBudget(100, 50000, 4);
  EXPECT_EQ(budget.by_pacing, 2u);
  EXPECT_EQ(budget.window, 6u);
  EXPECT_EQ(budget.by_window, 2u);
  budget = estimator.GetSendBudget(1, 100000, 7);
  EXPECT_EQ(budget.by_pacing, 1u);
  EXPECT_EQ(budget.by_window, 0u);
  estimator.OnPacketsSent(0, 6, 100000);

  // Past the first sample of a slow start, the window is the round trip's
  // worth at the rate: 20 ms at 60 per second, so 2 packets.
  budget = estimator.GetSendBudget(100, 100000, 1);
  EXPECT_EQ(budget.sample_id, 1u);
  EXPECT_EQ(budget.window, 2u);
  EXPECT_EQ(budget.by_window, 1u);

  // A restart is a first sample again.
  estimator.RestartSlowStart(150000);
  budget = estimator.GetSendBudget(100, 150000, 0);
  EXPECT_EQ(budget.sample_id, 2u);
  EXPECT_EQ(budget.window, 6u);
}

struct SlowStartCase {
  const char* name;
  bool reported;
  bool fall_short;
  std::vector<double> rates;
};

TEST(Utp3RateEstimatorTest, ASampleThatKeptItsRateAfterAReportedOneDoublesTheNext) {
  const SlowStartCase cases[] = {
      {"every sample kept its rate and was reported", true, false, {60, 60, 120, 240, 480, 960}},
      {"no report arrives", false, false, {60, 60, 60, 60, 60, 60}},
      {"the sender falls short of the rate", true, true, {60, 60, 60, 60, 60, 60}},
  };
  for (const SlowStartCase& c : cases) {
    SCOPED_TRACE(c.name);
    Link link;
    link.fall_short = c.fall_short;
    std::vector<double> rates;
    for (size_t i = 0; i < c.rates.size(); ++i) {
      const uint32_t id = link.FinishSample();
      rates.push_back(link.samples[id].first_rate);
      if (c.reported) link.ReportShare(id, 1.0);
    }
    EXPECT_EQ(rates, c.rates);
    EXPECT_EQ(StateOf(link.estimator), "SlowStart");
  }
}

TEST(Utp3RateEstimatorTest, ADueSampleWithFewerThanTwoSentDoublesItsLengthEachTimeItIsFoundDue) {
  RttEstimate rtt;
  RateEstimator estimator(rtt, SocketConfig{});
  estimator.GetSendBudget(100, 0, 0);
  estimator.OnPacketsSent(0, 1, 0);
  EXPECT_EQ(NewestSample(estimator), "0=0,100 >1,1 @60,1,0 -1");
  for (const int64_t length : {100000, 200000, 400000, 800000}) {
    estimator.OnPacketsSent(0, 0, length - 1);
    EXPECT_EQ(NewestSample(estimator), "0=0," + std::to_string(length / 1000) + " >1,1 @60,1,0 -1");
    estimator.OnPacketsSent(0, 0, length);
    EXPECT_EQ(NewestSample(estimator), "0=0," + std::to_string(2 * length / 1000) + " >1,1 @60,1,0 -1");
  }
  // With a second packet sent it closes when next due.
  estimator.OnPacketsSent(0, 1, 1599999);
  EXPECT_EQ(NewestId(estimator), 0u);
  estimator.OnPacketsSent(0, 0, 1600000);
  EXPECT_EQ(NewestId(estimator), 1u);
}

TEST(Utp3RateEstimatorTest, ReportsReachOnlySamplesAmongTheLastTwentyMade) {
  RttEstimate rtt;
  RateEstimator estimator(rtt, SocketConfig{});
  estimator.GetSendBudget(100, 0, 0);
  int64_t now = 0;
  for (uint32_t id = 0; id < 20; ++id) {
    estimator.OnPacketsSent(id, 2, now);
    now += 1000000;
    estimator.OnPacketsSent(id, 0, now);
  }
  ASSERT_EQ(NewestId(estimator), 20u);
  const std::string before = DumpOf(estimator);
  const RateReportEntry ignored[] = {
      {0, 50, 2},            // 20 behind the newest
      {0xFFFFFFFFu, 50, 2},  // before the first sample
      {21, 50, 2},           // not made yet
      {5, 50, 0},            // an unused entry
  };
  for (const RateReportEntry& entry : ignored) {
    estimator.OnRateReport(ReportOf({entry}));
    EXPECT_EQ(DumpOf(estimator), before) << entry.sample_number;
  }
  // 19 behind is the oldest sample in the history.
  estimator.OnRateReport(ReportOf({{1, 50, 2}}));
  const std::string after = DumpOf(estimator);
  EXPECT_NE(after, before);
  EXPECT_EQ(after.substr(after.rfind("1=")), "1=0,170 >2,0 @60,1,50 60; ");
}

TEST(Utp3RateEstimatorTest, AReportForAnIdNeverUsedIsNoReportOfThePreviousSample) {
  // A report naming the id before the first sample must not count as the
  // report on the sample before it that lets slow start double.
  Link link;
  link.Pass();
  link.estimator.OnRateReport(ReportOf({{0xFFFFFFFFu, 60, 6}}));
  const uint32_t first = link.FinishSample();
  EXPECT_EQ(link.samples[first + 1].first_rate, 60);
  // The first sample kept its rate: reported, the one after it doubles.
  link.ReportShare(first, 1.0);
  link.FinishSample();
  EXPECT_EQ(link.samples[first + 2].first_rate, 120);
}

struct LengthCase {
  const char* name;
  int64_t average_rtt_us;
  // The first sample's reported receive rate; 0 for none.
  uint32_t reported_rate;
  int64_t first_length_us;
  int64_t second_length_us;
};

// The sample is found due exactly length_us after start_us.
void ExpectLasts(RateEstimator& estimator, uint32_t id, int64_t start_us, int64_t length_us) {
  estimator.OnPacketsSent(id, 2, start_us);
  estimator.OnPacketsSent(id, 0, start_us + length_us - 1);
  EXPECT_EQ(NewestId(estimator), id) << "sample " << id;
  estimator.OnPacketsSent(id, 0, start_us + length_us);
  EXPECT_EQ(NewestId(estimator), id + 1) << "sample " << id;
}

TEST(Utp3RateEstimatorTest, ASampleLastsForTenPacketsAtTheReportedRateOr1Point7RoundTripsFrom100MsTo2S) {
  const LengthCase cases[] = {
      {"1.7 round trips", 100000, 0, 100000, 170000},
      {"1.7 round trips, whole microseconds", 123457, 0, 100000, 209876},
      {"a round trip under 100 ms counts for nothing", 50000, 0, 100000, 100000},
      {"an unmeasured round trip counts for nothing", 5, 0, 100000, 100000},
      {"at most 2 s", 1500000, 0, 250000, 2000000},
      {"a round trip beyond every integer", kInt64Max, 0, 1000000, 2000000},
      {"ten packets at 6 per second: 1 s", 10000, 6, 100000, 1000000},
      {"ten packets at 4 per second: whole seconds", 10000, 4, 100000, 2000000},
      {"ten packets at 3 per second, cut to 2 s", 10000, 3, 100000, 2000000},
      {"ten packets at 20 per second: under the 100 ms floor", 10000, 20, 100000, 100000},
      {"a receive rate of 1 is taken as unknown: the planned 600", 10000, 1, 100000, 100000},
      {"the planned rate when the receiver got more", 10000, 0xFFFFFFFFu, 100000, 100000},
      {"the longer of packets and round trips", 100000, 6, 100000, 1000000},
  };
  for (const LengthCase& c : cases) {
    SCOPED_TRACE(c.name);
    RttEstimate rtt{c.average_rtt_us, 100000};
    RateEstimator estimator(rtt, SocketConfig{});
    estimator.GetSendBudget(100, 0, 0);
    // The count stays below what was sent, so no budget cuts the sample.
    if (c.reported_rate != 0) estimator.OnRateReport(ReportOf({{0, c.reported_rate, 1}}));
    ExpectLasts(estimator, 0, 0, c.first_length_us);
    ExpectLasts(estimator, 1, c.first_length_us, c.second_length_us);
  }
}

// Slow start at 60, 60, 120, 240 with every sample reported at its rate,
// until the 240 sample is reported at 100 per second: the 120 one did
// better, so the estimator falls back to 120 and probes around it from the
// next sample on.
constexpr double kDecisionBase = 120;

void EnterDecisionMaking(Link& link) {
  for (const double rate : {60, 60, 120}) ASSERT_EQ(link.RunReported(), rate);
  const uint32_t id = link.FinishSample();
  ASSERT_EQ(link.samples[id].first_rate, 240);
  link.Report(id, 100);
  EXPECT_EQ(link.estimator.CurrentRate(), kDecisionBase);
  // Applied at the next switch.
  EXPECT_EQ(StateOf(link.estimator), "SlowStart");
  link.RunReported();
  EXPECT_EQ(StateOf(link.estimator), "DecisionMaking");
}

TEST(Utp3RateEstimatorTest, DisagreeingVotesKeepDecisionMakingCyclingItsProbes) {
  Link link;
  EnterDecisionMaking(link);
  // The probes above the base alternate between the best and the worst
  // results, so the two above never agree on the direction.
  std::vector<double> rates;
  for (int probe = 0; probe < 8; ++probe) rates.push_back(link.RunReported(probe % 4 == 0 ? 0.5 : 1.0));
  const std::vector<double> factors = {1.03, 0.97, 1.04, 0.96, 1.03, 0.97, 1.04, 0.96};
  ASSERT_EQ(rates.size(), factors.size());
  for (size_t i = 0; i < rates.size(); ++i) EXPECT_DOUBLE_EQ(rates[i], factors[i] * kDecisionBase) << i;
  EXPECT_EQ(StateOf(link.estimator), "DecisionMaking");

  // A restart starts slow start over with the next id.
  link.rtt.Set(200000, link.rtt.maximum_us());
  const uint32_t newest = NewestId(link.estimator);
  link.estimator.RestartSlowStart(link.now);
  EXPECT_EQ(StateOf(link.estimator), "SlowStart");
  EXPECT_EQ(NewestSample(link.estimator), std::to_string(newest + 1) + "=0,100 >0,0 @30,1,0 -1");
}

struct AdjustCase {
  const char* name;
  // The share of their rate the probes above the base delivered.
  double upper_share;
  // What the receiver reports of the adjusted samples; 0 for their rate.
  uint32_t adjusted_delivery;
  double adjust_from;
  std::vector<double> steps;
};

TEST(Utp3RateEstimatorTest, AgreeingVotesAdjustTheRateInGrowingSteps) {
  const AdjustCase cases[] = {
      // The rate starts from the base, at most what the four delivered.
      {"the higher rates did better", 1.0, 0, kDecisionBase, {1.01, 1.02, 1.03, 1.04}},
      // The link delivers 100 per second: the samples that send more lose
      // what is above and are no better.
      {"the lower rates did better", 0.5, 100, 116, {0.99, 0.98, 0.97, 0.96}},
  };
  for (const AdjustCase& c : cases) {
    SCOPED_TRACE(c.name);
    Link link;
    EnterDecisionMaking(link);
    for (int probe = 0; probe < 4; ++probe) link.RunReported(probe % 2 == 0 ? c.upper_share : 1.0);
    // The decision was made on the fourth report; the sample then running
    // still probes.
    EXPECT_EQ(StateOf(link.estimator), "DecisionMaking");
    EXPECT_DOUBLE_EQ(link.RunReported(), 1.03 * kDecisionBase);
    double expected = c.adjust_from;
    for (const double step : c.steps) {
      expected *= step;
      const uint32_t id = link.FinishSample();
      EXPECT_DOUBLE_EQ(link.samples[id].first_rate, expected);
      EXPECT_EQ(StateOf(link.estimator), "RateAdjust");
      if (c.adjusted_delivery == 0) {
        link.ReportShare(id, 1.0);
      } else {
        link.Report(id, c.adjusted_delivery);
      }
    }
  }
}

struct CapCase {
  const char* name;
  RttEstimate rtt;
  // Announced before the first sample when set, else after the second.
  bool before_first;
  uint32_t peer_limit;
  std::vector<double> rates;
};

TEST(Utp3RateEstimatorTest, APeerReceiveLimitCapsEveryLaterSample) {
  const CapCase cases[] = {
      {"no limit announced", {}, false, 0, {60, 60, 120, 240, 480, 960, 1920, 3840, 7680}},
      {"3 per ms", {}, false, 3, {60, 60, 120, 240, 480, 960, 1920, 3000, 3000}},
      {"the largest limit", {}, false, 0xFFFFFFFFu, {60, 60, 120, 240, 480, 960, 1920, 3840, 7680}},
      {"the first sample too", {5, 100000}, true, 3, {3000, 3000, 3000}},
  };
  for (const CapCase& c : cases) {
    SCOPED_TRACE(c.name);
    Link link(c.rtt);
    if (c.before_first) link.estimator.SetPeerReceiveLimit(c.peer_limit);
    std::vector<double> rates;
    for (size_t i = 0; i < c.rates.size(); ++i) {
      rates.push_back(link.RunReported());
      if (i == 1 && !c.before_first) link.estimator.SetPeerReceiveLimit(c.peer_limit);
    }
    EXPECT_EQ(rates, c.rates);
  }
  // A limit of 0 leaves an earlier one in place.
  Link link;
  link.estimator.SetPeerReceiveLimit(1);
  link.estimator.SetPeerReceiveLimit(0);
  for (const double rate : {60, 60, 120, 240, 480, 960, 1000, 1000}) EXPECT_EQ(link.RunReported(), rate);
}

// The first sample sent 6 packets in its 100 ms, of which the peer counted 5
// arriving at 55 per second; the second has sent 3 in its first 50 ms.
void RunTwoSamples(RateEstimator& estimator) {
  estimator.GetSendBudget(100, 0, 0);
  estimator.OnPacketsSent(0, 1, 0);
  estimator.GetSendBudget(100, 100000, 0);
  estimator.OnPacketsSent(0, 5, 100000);
  estimator.OnRateReport(ReportOf({{0, 55, 5}}));
  estimator.GetSendBudget(100, 150000, 0);
  estimator.OnPacketsSent(1, 3, 150000);
}

TEST(Utp3RateEstimatorTest, DumpPrintsTheStateAndTheHistoryNewestFirst) {
  RttEstimate rtt;
  RateEstimator estimator(rtt, SocketConfig{});
  EXPECT_EQ(DumpOf(estimator), "SlowStart i=tA,tE >S,L @L,A,E u, ");
  RunTwoSamples(estimator);
  // The first sample lost a sixth, over the 5 % limit, which weighs its
  // utility by 0.5 + 1 / (e^5 + 1); its receive rate is within 10 % of what
  // it sent, so the planned 60 counts.
  EXPECT_EQ(DumpOf(estimator),
            "SlowStart i=tA,tE >S,L @L,A,E u, 1=50,170 >3,3 @60,60,0 -3; 0=100,100 >6,1 @60,60,55 30.4016; ");

  // The receiver got noticeably less than the second sample sent, which
  // scores it by what arrived; once time passes without sending, it no
  // longer sent more than arrived, and its planned rate counts again.
  estimator.OnRateReport(ReportOf({{1, 40, 3}}));
  EXPECT_EQ(NewestSample(estimator), "1=50,170 >3,0 @60,60,40 40");
  estimator.GetSendBudget(100, 250000, 0);
  EXPECT_EQ(NewestSample(estimator), "1=150,170 >3,0 @60,20,40 60");
}

TEST(Utp3RateEstimatorTest, EnteringAStateTracesTheHistoryItLeavesOnlyWhileTheLogIsOn) {
  SinkLines sink;
  RttEstimate rtt;
  auto log = std::make_unique<InMemLog>();
  RateEstimator estimator(rtt, SocketConfig{}, *log);
  RunTwoSamples(estimator);
  log->Toggle();
  estimator.RestartSlowStart(200000);
  log->Toggle();
  // The restart closes the second sample with two more packets counted
  // sent. Its utility, minus the 5 packets not counted, is a 32-bit -5
  // widened to the record's word.
  EXPECT_EQ(sink.Take(), (std::vector<std::string>{
                             "UTP3 inmem logging enabled",
                             "UTP3 inmem logging off",
                             "A:enter\tSlowStart\t0\t0\t0\t0",
                             "A:was\tSlowStart\t0\t0\t0\t0",
                             "A:dump\tlim;fact;est;u\t60\t100\t0\t18446744073709551611",
                             "  next\tsent;lost;idx\t5\t5\t1\t0",
                             "A:dump\tlim;fact;est;u\t60\t60\t55\t30",
                             "  next\tsent;lost;idx\t6\t1\t0\t0",
                             "UTP3 inmem dump complete",
                         }));
  EXPECT_EQ(NewestSample(estimator), "2=0,100 >0,0 @60,1,0 -1");

  // With the log off nothing is recorded, so the next period dumps nothing.
  estimator.RestartSlowStart(300000);
  log->Toggle();
  log->Toggle();
  EXPECT_EQ(sink.Take(), (std::vector<std::string>{
                             "UTP3 inmem logging enabled",
                             "UTP3 inmem logging off",
                             "UTP3 inmem dump complete",
                         }));
}

TEST(Utp3RateEstimatorTest, ASlowStartSampleTheReceiverCountedWholeEndsEarly) {
  SinkLines sink;
  RttEstimate rtt;
  auto log = std::make_unique<InMemLog>();
  RateEstimator estimator(rtt, SocketConfig{}, *log);
  log->Toggle();
  SendBudget budget = estimator.GetSendBudget(100, 0, 0);
  estimator.OnPacketsSent(0, budget.by_pacing, 0);
  estimator.OnRateReport(ReportOf({{0, 60, 1}}));
  // Pacing allows nothing new, and the one packet sent was counted: too
  // few to judge, so one more may go and the sample lasts twice as long as
  // it has so far.
  budget = estimator.GetSendBudget(100, 1000, 0);
  EXPECT_EQ(budget.sample_id, 0u);
  EXPECT_EQ(budget.by_pacing, 1u);
  estimator.OnPacketsSent(0, 1, 1000);
  EXPECT_EQ(NewestSample(estimator), "0=1,2 >2,1 @60,2000,60 30");
  estimator.OnRateReport(ReportOf({{0, 60, 2}}));
  // Both counted: the sample ends and the budget comes from the next one.
  budget = estimator.GetSendBudget(100, 1500, 0);
  EXPECT_EQ(budget.sample_id, 1u);
  EXPECT_EQ(budget.by_pacing, 1u);
  EXPECT_DOUBLE_EQ(budget.rate, 60);

  // The next one ends as early, and kept its rate after a reported sample:
  // the rate doubles.
  estimator.OnPacketsSent(1, 2, 1500);
  estimator.OnRateReport(ReportOf({{1, 60, 2}}));
  budget = estimator.GetSendBudget(100, 2000, 0);
  EXPECT_EQ(budget.sample_id, 2u);
  EXPECT_DOUBLE_EQ(budget.rate, 120);
  log->Toggle();
  EXPECT_EQ(sink.Take(), (std::vector<std::string>{
                             "UTP3 inmem logging enabled",
                             "UTP3 inmem logging off",
                             "A:forceSampleSwitch\tlimit\t60\t0\t0\t0",
                             "A:forceSampleSwitch\tlimit\t120\t0\t0\t0",
                             "UTP3 inmem dump complete",
                         }));
}

TEST(Utp3RateEstimatorTest, ARestartInSlowStartLeavesTheEarlierSamplesOutOfTheDecisions) {
  Link link;
  for (const double rate : {60, 60, 120}) ASSERT_EQ(link.RunReported(), rate);
  link.estimator.RestartSlowStart(link.now);
  EXPECT_EQ(NewestSample(link.estimator), "4=0,100 >0,0 @60,1,0 -1");
  EXPECT_EQ(DumpOf(link.estimator), "SlowStart i=tA,tE >S,L @L,A,E u, 4=0,100 >0,0 @60,1,0 -1; ");
  // The restarted sample delivering less than the 120 one before the
  // restart does not send the estimator back to that rate.
  link.FinishSample();
  link.Report(4, 30);
  EXPECT_EQ(StateOf(link.estimator), "SlowStart");
  EXPECT_EQ(link.RunReported(), 60);
}

TEST(Utp3RateEstimatorTest, ValuesBeyondTheirIntegerTypesSaturate) {
  {
    SCOPED_TRACE("a receive rate of 2^32 - 1 is kept; the trace shows the largest 32-bit value");
    SinkLines sink;
    RttEstimate rtt;
    auto log = std::make_unique<InMemLog>();
    RateEstimator estimator(rtt, SocketConfig{}, *log);
    estimator.GetSendBudget(100, 0, 0);
    estimator.OnPacketsSent(0, 6, 50000);
    estimator.OnRateReport(ReportOf({{0, 0xFFFFFFFFu, 0xFFFFFFFFu}}));
    EXPECT_EQ(NewestSample(estimator), "0=0,100 >6,18446744069414584327 @60,1,4294967295 60");
    log->Toggle();
    estimator.RestartSlowStart(100000);
    log->Toggle();
    const std::vector<std::string> lines = sink.Take();
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[4], "A:dump\tlim;fact;est;u\t60\t1\t2147483647\t60");
    EXPECT_EQ(lines[5], "  next\tsent;lost;idx\t8\t18446744069414584329\t0\t0");
  }
  {
    SCOPED_TRACE("a clock at its end");
    RttEstimate rtt;
    RateEstimator estimator(rtt, SocketConfig{});
    estimator.GetSendBudget(100, 0, 0);
    estimator.OnPacketsSent(0, 1, 0);
    estimator.OnRateReport(ReportOf({{0, 60, 1}}));
    EXPECT_EQ(estimator.GetSendBudget(100, kInt64Max, 0).by_pacing, 100u);
    // Cut short with one packet sent: twice the time so far is beyond the
    // clock.
    EXPECT_EQ(estimator.GetSendBudget(100, kInt64Max, 0).by_pacing, 1u);
    EXPECT_EQ(NewestSample(estimator), "0=9.22337e+15,9.22337e+15 >1,0 @60,1,60 60");
  }
  {
    SCOPED_TRACE("a rate grown past every integer type");
    SinkLines sink;
    auto log = std::make_unique<InMemLog>();
    // An unmeasured average starts at 600,000 per second; the longest
    // round trip is as long as a clock can tell.
    RttEstimate rtt{5, kInt64Max};
    RateEstimator estimator(rtt, SocketConfig{}, *log);
    // Every 100 ms sample sends 2^63 packets, which keeps rates up to
    // 10^20 per second, and the one before it is reported: the rate doubles
    // each sample.
    estimator.GetSendBudget(100, 0, 0);
    int64_t start = 0;
    uint32_t id = 0;
    for (; id < 100 && estimator.CurrentRate() < 2e19; ++id) {
      estimator.GetSendBudget(100, start + 1, 0);
      estimator.OnPacketsSent(id, uint64_t{1} << 63, start + 1);
      if (id > 0) estimator.OnRateReport(ReportOf({{id - 1, 1, 1}}));
      start += 100000;
      estimator.OnPacketsSent(id, 0, start);
    }
    ASSERT_GE(estimator.CurrentRate(), 2e19);
    estimator.OnRateReport(ReportOf({{id - 1, 1, 1}}));
    // The window and the allowance of a second are beyond 64 bits.
    const SendBudget budget = estimator.GetSendBudget(100, start + 1000000, 0);
    EXPECT_EQ(budget.window, kUint64Max);
    EXPECT_EQ(budget.by_window, 100u);
    EXPECT_EQ(budget.by_pacing, 100u);
    EXPECT_EQ(estimator.GetSendBudget(100, start + 1000000, 0).by_pacing, 0u);
    EXPECT_EQ(NewestSample(estimator).substr(NewestSample(estimator).find(" @")),
              " @9223372036854775807,1,0 -1");
    log->Toggle();
    estimator.RestartSlowStart(start + 1000000);
    log->Toggle();
    const std::vector<std::string> lines = sink.Take();
    ASSERT_GE(lines.size(), 7u);
    EXPECT_EQ(lines[4], "A:dump\tlim;fact;est;u\t2147483647\t1\t0\t18446744073709551614");
    EXPECT_EQ(lines[6], "A:dump\tlim;fact;est;u\t2147483647\t2147483647\t1\t2147483647");
  }
}

TEST(Utp3RateEstimatorTest, DumpAndCurrentRateReadWhileTheDispatchThreadWorks) {
  Link link;
  std::atomic<bool> done{false};
  std::atomic<uint64_t> reads{0};
  std::thread reader([&] {
    while (!done.load(std::memory_order_acquire)) {
      const std::string state = StateOf(link.estimator);
      EXPECT_TRUE(state == "SlowStart" || state == "DecisionMaking") << state;
      EXPECT_GE(link.estimator.CurrentRate(), 1.0);
      reads.fetch_add(1, std::memory_order_relaxed);
    }
  });
  while (reads.load(std::memory_order_relaxed) == 0) std::this_thread::yield();
  EnterDecisionMaking(link);
  for (int probe = 0; probe < 4; ++probe) link.RunReported(probe % 4 == 0 ? 0.5 : 1.0);
  done.store(true, std::memory_order_release);
  reader.join();
  EXPECT_GT(reads.load(), 0u);
}

}  // namespace

}  // namespace Utp3

}  // namespace zuza
