#include "net/bandwidth_channel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <thread>
#include <vector>

#include "net/net_stats.h"
#include "net/socket_stats.h"

namespace zuza {
namespace {

constexpr uint64_t kMs = 1000;  // microseconds
constexpr int64_t k100KiB = 100 * 1024;

class BandwidthChannelTest : public ::testing::Test {
 protected:
  // Passes every 50 ms from now_ on, each after `traffic` ran.
  template <typename Traffic>
  void RunPasses(int count, Traffic traffic) {
    for (int i = 0; i < count; ++i) {
      traffic();
      now_ += 50 * kMs;
      channel_.RunPassAt(now_);
    }
  }
  void RunPasses(int count) {
    RunPasses(count, [] {});
  }

  NetStatsSet stats_;
  BandwidthChannel channel_{stats_};
  uint64_t now_ = 1'000'000 * kMs;
};

TEST_F(BandwidthChannelTest, WithoutLimitsNothingIsLimited) {
  SocketStats* before = channel_.AddSocket(false, true, true);
  channel_.SetLimits(0, 0);
  SocketStats* after = channel_.AddSocket(false, false, false);
  RunPasses(40, [&] {
    before->AddSent(100'000);
    after->AddReceived(100'000);
  });
  for (SocketStats* entry : {before, after}) {
    EXPECT_EQ(entry->upload().Allowance(), std::nullopt);
    EXPECT_EQ(entry->download().Allowance(), std::nullopt);
    EXPECT_EQ(entry->UploadAllowance(1 << 20), std::nullopt);
    EXPECT_EQ(entry->DownloadAllowance(), std::nullopt);
  }
  // A limit lifted again leaves the entries unlimited.
  channel_.SetLimits(k100KiB, k100KiB);
  channel_.SetLimits(0, 0);
  EXPECT_EQ(before->UploadAllowance(10), std::nullopt);
  EXPECT_EQ(after->DownloadAllowance(), std::nullopt);
  channel_.RemoveSocketAt(before, now_);
  channel_.RemoveSocketAt(after, now_);
}

TEST_F(BandwidthChannelTest, ALimitGivesEveryEntry512AtOnce) {
  SocketStats* existing = channel_.AddSocket(false, true, true);
  channel_.SetLimits(k100KiB, 0);
  SocketStats* added = channel_.AddSocket(false, true, true);
  for (SocketStats* entry : {existing, added}) {
    EXPECT_EQ(entry->upload().Allowance(), 512);
    EXPECT_EQ(entry->DownloadAllowance(), std::nullopt);
  }
  // The query subtracts what is pending and never goes below 0.
  EXPECT_EQ(existing->UploadAllowance(100), 100);
  EXPECT_EQ(existing->UploadAllowance(4096), 512);
  existing->AddSent(500);
  EXPECT_EQ(existing->UploadAllowance(4096), 12);
  existing->AddSent(100);
  EXPECT_EQ(existing->UploadAllowance(4096), 0);

  channel_.SetLimits(k100KiB, 2 * k100KiB);
  EXPECT_EQ(added->DownloadAllowance(), 512);
  added->AddReceived(12);
  EXPECT_EQ(added->DownloadAllowance(), 500);
  // An unchanged limit leaves the allowances as they are.
  added->AddUploadAllowance(88);
  channel_.SetLimits(k100KiB, 2 * k100KiB);
  EXPECT_EQ(added->upload().Allowance(), 600);
  channel_.RemoveSocketAt(existing, now_);
  channel_.RemoveSocketAt(added, now_);
}

TEST_F(BandwidthChannelTest, ExemptEntriesStayUnlimited) {
  channel_.SetLimits(k100KiB, k100KiB);
  SocketStats* limited = channel_.AddSocket(false, true, true);
  SocketStats* exempt = channel_.AddSocket(true, false, false);
  SocketStats* like = channel_.AddSocketLike(*limited);
  EXPECT_TRUE(like->exempt());
  EXPECT_TRUE(like->internet());
  EXPECT_TRUE(like->peer_connection());
  EXPECT_EQ(like->channel(), &channel_);
  channel_.SetLimits(2 * k100KiB, 3 * k100KiB);
  RunPasses(40, [&] {
    exempt->AddSent(50'000);
    like->AddReceived(50'000);
  });
  for (SocketStats* entry : {exempt, like}) {
    EXPECT_EQ(entry->UploadAllowance(1 << 20), std::nullopt);
    EXPECT_EQ(entry->DownloadAllowance(), std::nullopt);
    entry->AddUploadAllowance(65536);
    EXPECT_EQ(entry->upload().Allowance(), std::nullopt);
  }
  EXPECT_NE(limited->upload().Allowance(), std::nullopt);
  for (SocketStats* entry : {limited, exempt, like}) channel_.RemoveSocketAt(entry, now_);
}

TEST_F(BandwidthChannelTest, TwoEqualLoadsShareTheLimit) {
  channel_.SetLimits(k100KiB, 0);
  SocketStats* a = channel_.AddSocket(false, true, true);
  SocketStats* b = channel_.AddSocket(false, true, true);
  int64_t sent_a = 0;
  int64_t sent_b = 0;
  // Each connection sends all it is allowed before every pass.
  auto send_all = [&](SocketStats* entry, int64_t& counter) {
    const int64_t n = *entry->UploadAllowance(1 << 30);
    entry->AddSent(n);
    counter += n;
  };
  RunPasses(200, [&] {
    send_all(a, sent_a);
    send_all(b, sent_b);
  });
  sent_a = sent_b = 0;
  RunPasses(200, [&] {  // the measured 10 s
    send_all(a, sent_a);
    send_all(b, sent_b);
  });
  const int64_t limit_10s = 10 * k100KiB;
  EXPECT_GT(sent_a + sent_b, limit_10s * 8 / 10);
  EXPECT_LT(sent_a + sent_b, limit_10s * 12 / 10);
  EXPECT_GT(sent_a, limit_10s * 4 / 10);
  EXPECT_GT(sent_b, limit_10s * 4 / 10);
  EXPECT_LT(sent_a, limit_10s * 6 / 10);
  EXPECT_LT(sent_b, limit_10s * 6 / 10);
  channel_.RemoveSocketAt(a, now_);
  channel_.RemoveSocketAt(b, now_);
}

TEST_F(BandwidthChannelTest, AnIdleConnectionsDemandFallsTo600AndItsAllowanceTo1500) {
  channel_.SetLimits(k100KiB, k100KiB);
  SocketStats* entry = channel_.AddSocket(false, true, true);
  // Busy first, so that the demand has somewhere to fall from.
  RunPasses(40, [&] { entry->AddSent(*entry->UploadAllowance(1 << 30)); });
  EXPECT_GT(entry->upload().demand, 10'000u);
  EXPECT_GT(*entry->upload().Allowance(), 1500);
  RunPasses(400);
  for (const SocketStats::RateMeter* meter : {&entry->upload(), &entry->download()}) {
    EXPECT_EQ(meter->demand, 600u);
    EXPECT_EQ(meter->Allowance(), 1500);
  }
  channel_.RemoveSocketAt(entry, now_);
}

TEST_F(BandwidthChannelTest, MeterUpdateFollowsTheMovedBytes) {
  SocketStats* entry = channel_.AddSocket(false, true, true);
  channel_.SetLimits(k100KiB, 0);
  channel_.RunPassAt(now_);  // the first pass only records the times
  entry->AddSent(200);
  now_ += 2000 * kMs;
  channel_.RunPassAt(now_);
  const SocketStats::RateMeter& up = entry->upload();
  EXPECT_EQ(up.total.load(), 200);
  EXPECT_EQ(up.pending.load(), 0);
  // Over two seconds 200 bytes is a rate of 100, smoothed to 100 * 51 / 256.
  EXPECT_EQ(up.smoothed_rate, 19u);
  // The rate is below the 500 floor: 1.2 * 500.
  EXPECT_EQ(up.demand, 600u);
  entry->AddSent(100'000);
  now_ += 1000 * kMs;
  channel_.RunPassAt(now_);
  EXPECT_EQ(up.total.load(), 100'200);
  EXPECT_EQ(up.demand, 120'000u);
  channel_.RemoveSocketAt(entry, now_);
}

TEST_F(BandwidthChannelTest, FoldsReachTheRecordsOncePerSecond) {
  SocketStats* entry = channel_.AddSocket(false, false, true);
  channel_.RunPassAt(now_);
  entry->AddSent(3000);
  entry->AddReceived(1000);
  now_ += 999 * kMs;
  channel_.RunPassAt(now_);
  EXPECT_EQ(stats_.all.upload.total.load(), 0u);
  now_ += 1001 * kMs;
  channel_.RunPassAt(now_);
  EXPECT_EQ(stats_.all.upload.total.load(), 3000u);
  EXPECT_EQ(stats_.local.download.total.load(), 1000u);
  EXPECT_EQ(stats_.peer.upload.total.load(), 3000u);
  EXPECT_EQ(stats_.internet.upload.total.load(), 0u);
  EXPECT_EQ(stats_.rate_limited.upload.total.load(), 0u);
  // 3000 bytes over 2 s, an eighth of the way from 0 (the shift rounds down).
  EXPECT_EQ(stats_.all.upload.rate.load(), 188u);
  channel_.RemoveSocketAt(entry, now_);
  EXPECT_EQ(stats_.all.upload.total.load(), 3000u);
}

TEST_F(BandwidthChannelTest, ARemovedEntrysLastTrafficReachesTheRecords) {
  channel_.SetLimits(k100KiB, 0);
  struct Case {
    const char* name;
    bool exempt;
    bool internet;
    bool peer;
    bool first_pass;  // whether a pass recorded the times before the traffic
    uint64_t local, internet_total, peer_total, rate_limited;
  };
  const Case cases[] = {
      {"local limited peer, before any pass", false, false, true, false, 700, 0, 700, 700},
      {"internet exempt non-peer, after a pass", true, true, false, true, 0, 700, 0, 0},
      {"internet limited peer, after a pass", false, true, true, true, 0, 700, 700, 700},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NetStatsSet stats;
    BandwidthChannel channel(stats);
    channel.SetLimits(k100KiB, 0);
    uint64_t now = 5'000'000 * kMs;
    SocketStats* entry = channel.AddSocket(c.exempt, c.internet, c.peer);
    if (c.first_pass) channel.RunPassAt(now);
    entry->AddSent(300);
    entry->AddSent(400);
    entry->AddReceived(50);
    channel.RemoveSocketAt(entry, now + 500);  // under a millisecond later
    EXPECT_EQ(channel.socket_count(), 0u);
    EXPECT_EQ(stats.all.upload.total.load(), 700u);
    EXPECT_EQ(stats.all.download.total.load(), 50u);
    EXPECT_EQ(stats.local.upload.total.load(), c.local);
    EXPECT_EQ(stats.internet.upload.total.load(), c.internet_total);
    EXPECT_EQ(stats.peer.upload.total.load(), c.peer_total);
    EXPECT_EQ(stats.rate_limited.upload.total.load(), c.rate_limited);
  }
}

TEST_F(BandwidthChannelTest, TrafficFoldedBeforeARemovalIsNotCountedTwice) {
  SocketStats* entry = channel_.AddSocket(false, true, false);
  SocketStats* other = channel_.AddSocket(false, true, false);
  channel_.RunPassAt(now_);
  entry->AddReceived(1000);
  now_ += 1000 * kMs;
  channel_.RunPassAt(now_);
  EXPECT_EQ(stats_.internet.download.total.load(), 1000u);
  entry->AddReceived(24);
  channel_.RemoveSocketAt(entry, now_ + 10 * kMs);
  EXPECT_EQ(stats_.internet.download.total.load(), 1024u);
  EXPECT_EQ(channel_.socket_count(), 1u);
  channel_.RemoveSocketAt(other, now_ + 10 * kMs);
}

TEST(NetStatsTest, RatesAndPeaksFollowTheSamples) {
  struct Step {
    uint64_t bytes;
    uint64_t ms;
    uint64_t rate;
    uint64_t peak;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      // 1000 / ms in integers would be 0 for these intervals.
      {"intervals over a second still measure", {{2000, 2000, 125, 125}, {4000, 4000, 235, 235}}},
      {"the rate falls an eighth at a time, the peak by 1/512",
       {{8000, 1000, 1000, 1000}, {0, 1000, 875, 998}, {0, 1000, 766, 996}}},
      {"no traffic stays at 0", {{0, 1000, 0, 0}, {0, 1500, 0, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NetStats::Direction direction;
    for (const Step& step : c.steps) {
      direction.total += step.bytes;
      direction.Update(step.ms);
      EXPECT_EQ(direction.rate.load(), step.rate);
      EXPECT_EQ(direction.peak.load(), step.peak);
    }
  }
}

TEST(BandwidthChannelThreadTest, StartAndStopWithAndWithoutLimits) {
  NetStatsSet stats;
  for (const int64_t limit : {int64_t{0}, k100KiB}) {
    BandwidthChannel channel(stats);
    channel.SetLimits(limit, limit);
    channel.Start();
    // Stop wakes the thread; it does not wait out the period.
    channel.Stop();
    channel.Start();  // a stopped channel starts again
    channel.Stop();
  }
}

TEST(BandwidthChannelThreadDeathTest, StartingTwiceIsAProgrammingError) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  NetStatsSet stats;
  BandwidthChannel channel(stats);
  channel.Start();
  EXPECT_DEBUG_DEATH(channel.Start(), "already running");
  channel.Stop();
}

// Per-transfer accounting from several threads against the channel's own
// thread and explicit refills: nothing may be lost.
TEST(BandwidthChannelThreadTest, TransfersRaceRefillsWithoutLosingBytes) {
  NetStatsSet stats;
  BandwidthChannel channel(stats);
  channel.SetLimits(k100KiB, k100KiB);
  channel.Start();
  constexpr int kThreads = 3;
  constexpr int kRounds = 20000;
  std::vector<SocketStats*> entries;
  for (int i = 0; i < kThreads; ++i) entries.push_back(channel.AddSocket(false, i % 2 == 0, true));
  std::atomic<bool> done{false};
  std::thread refiller([&] {
    uint64_t now = 1'000'000'000;
    while (!done.load()) {
      now += 50'000;
      channel.RunPassAt(now);
      channel.SetLimits(done.load() ? 0 : k100KiB, k100KiB);
    }
  });
  std::vector<std::thread> workers;
  for (int i = 0; i < kThreads; ++i) {
    workers.emplace_back([entry = entries[i]] {
      for (int round = 0; round < kRounds; ++round) {
        entry->AddSent(3);
        entry->AddReceived(5);
        entry->AddDownloadAllowance(1);
        (void)entry->UploadAllowance(100);
        (void)entry->DownloadAllowance();
      }
    });
  }
  for (std::thread& worker : workers) worker.join();
  done = true;
  refiller.join();
  channel.Stop();
  for (SocketStats* entry : entries) channel.RemoveSocket(entry);
  EXPECT_EQ(stats.all.upload.total.load(), uint64_t{3} * kRounds * kThreads);
  EXPECT_EQ(stats.all.download.total.load(), uint64_t{5} * kRounds * kThreads);
  EXPECT_EQ(stats.peer.download.total.load(), uint64_t{5} * kRounds * kThreads);
}

}  // namespace
}  // namespace zuza
