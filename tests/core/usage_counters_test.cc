// The persistent usage counters: the "stat" block's exact bytes, what older
// and damaged state files load as, the traffic accounting and the recent
// peers.

#include "core/usage_counters.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>

#include "codec/benc_dict.h"
#include "codec/benc_list.h"
#include "codec/vavo_serializer.h"
#include "platform/clock_cache.h"
#include "settings/settings_values.h"
#include "settings/settings_view.h"
#include "support/benc_values.h"
#include "support/fake_clock.h"

namespace zuza {

namespace {

RecentPeerList::PeerId Peer(uint8_t n) {
  RecentPeerList::PeerId id{};
  id.fill(n);
  return id;
}

std::string Saved(const UsageCounters& counters) {
  VavoSerializer out;
  out.AppendRaw("d");
  counters.Save(out);
  out.AppendRaw("e");
  ByteVector bytes;
  EXPECT_EQ(out.CopyTo(&bytes), 0);
  return std::string(bytes.begin(), bytes.end());
}

TEST(UsageCountersTest, SavesEveryKeyInItsFixedOrder) {
  // Written by hand from the block's layout: the thirteen counters, the
  // times and totals, the random number, then the recent peers.
  BencodedDict state = DecodeDict(
      "d4:statd6:directi1e5:relayi2e3:tpri3e3:ppri4e2:fri5e3:enfi6e3:eafi7e2:tii8e1:li9e2:lai10e"
      "4:ssfsi11e4:ssfdi12e4:ssfci13e22:lastDataTrasferredTimei1700000000e19:firstEngagementTimei1600000000e"
      "16:totalUploadBytesi300e18:totalDownloadDytesi400e12:randomNumberi42e"
      "4:refsd5:peersld7:peer_id20:aaaaaaaaaaaaaaaaaaaaeeeee");
  UsageCounters counters;
  counters.Load(state, SettingsView(g_main_settings));
  EXPECT_EQ(Saved(counters),
            "d4:statd6:directi1e5:relayi2e3:tpri3e3:ppri4e2:fri5e3:enfi6e3:eafi7e2:tii8e1:li9e2:lai10e"
            "4:ssfsi11e4:ssfdi12e4:ssfci13e22:lastDataTrasferredTimei1700000000e19:firstEngagementTimei1600000000e"
            "16:totalUploadBytesi300e18:totalDownloadDytesi400e12:randomNumberi42e"
            "4:refsd5:peersld7:peer_id20:aaaaaaaaaaaaaaaaaaaaeeeee");
  EXPECT_EQ(counters.Get(UsageCounters::Counter::kSelectiveFilesDownloaded), 12u);
  EXPECT_EQ(counters.GetTotalDownloadBytes(), 400);
  EXPECT_EQ(counters.recent_peers().Count(), 1u);
}

TEST(UsageCountersTest, LoadsOlderAndPartialStateFiles) {
  struct Case {
    const char* name;
    const char* state;
    uint64_t direct;
    uint64_t relay;
    int64_t upload;
    int64_t download;
  };
  const Case cases[] = {
      {"no block: the old top-level totals", "d11:directTotali10e10:relayTotali20ee", 10, 20, 0, 0},
      {"no block, nothing at all", "de", 0, 0, 0, 0},
      {"the old single figure split evenly", "d4:statd4:datai1001eee", 0, 0, 500, 500},
      {"without a figure: direct and relay split", "d4:statd6:directi7e5:relayi4eee", 7, 4, 5, 5},
      {"totals present: taken as they are", "d4:statd4:datai1000e16:totalUploadBytesi3e18:totalDownloadDytesi9eee",
       0, 0, 3, 9},
      {"negative totals read as none", "d4:statd16:totalUploadBytesi-3e18:totalDownloadDytesi-9eee", 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UsageCounters counters;
    counters.Add(UsageCounters::Counter::kLinksCreated, 5);
    EXPECT_FALSE(counters.IsLoaded());
    counters.Load(DecodeDict(c.state), SettingsView(g_main_settings));
    EXPECT_TRUE(counters.IsLoaded());
    EXPECT_EQ(counters.Get(UsageCounters::Counter::kDirect), c.direct);
    EXPECT_EQ(counters.Get(UsageCounters::Counter::kRelay), c.relay);
    EXPECT_EQ(counters.GetTotalUploadBytes(), c.upload);
    EXPECT_EQ(counters.GetTotalDownloadBytes(), c.download);
    // Every counter the file does not give is 0 after loading.
    EXPECT_EQ(counters.Get(UsageCounters::Counter::kLinksCreated), 0u);
  }
}

// A state written before the block held anything keeps the lifetime totals
// the settings carried (as does one of the oldest form, which never held
// them); a block giving any figure wins.
TEST(UsageCountersTest, AStateWithoutAnyTotalTakesTheSettingsLifetimeTotals) {
  MainSettings settings;
  settings.tu.store(300);
  settings.td.store(700);
  struct Case {
    const char* name;
    const char* state;
    int64_t upload;
    int64_t download;
  };
  const Case cases[] = {
      {"an empty block", "d4:statdee", 300, 700},
      {"a block of other counters only", "d4:statd3:tpri4e2:lii2eee", 300, 700},
      {"neither block nor older keys", "de", 300, 700},
      {"the old top-level totals", "d11:directTotali10e10:relayTotali20ee", 300, 700},
      {"the old single figure", "d4:statd4:datai1001eee", 500, 500},
      {"direct alone", "d4:statd6:directi8eee", 4, 4},
      {"relay alone", "d4:statd5:relayi6eee", 3, 3},
      {"totals of 0", "d4:statd16:totalUploadBytesi0e18:totalDownloadDytesi0eee", 0, 0},
      {"only the download total", "d4:statd18:totalDownloadDytesi9eee", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UsageCounters counters;
    counters.Load(DecodeDict(c.state), SettingsView(settings));
    EXPECT_EQ(counters.GetTotalUploadBytes(), c.upload);
    EXPECT_EQ(counters.GetTotalDownloadBytes(), c.download);
  }
}

TEST(UsageCountersTest, EachBlockDrawsItsRandomNumberBelowAHundred) {
  std::set<int32_t> seen;
  for (int i = 0; i < 50; ++i) {
    const UsageCounters counters;
    EXPECT_GE(counters.GetRandomNumber(), 0);
    EXPECT_LT(counters.GetRandomNumber(), 100);
    seen.insert(counters.GetRandomNumber());
  }
  EXPECT_GT(seen.size(), 1u) << "fifty draws of one value";
}

TEST(UsageCountersTest, AFirstEngagementIsDatedToTheRunWhenOnlyATransferWasKept) {
  FakeClock clock;
  RefreshClockCache();
  const int64_t saved_start = GetStartTime();
  SetStartTime(CachedNow() - 50);
  const int64_t run_start = CachedWallNow() - 50;
  {
    UsageCounters counters;
    counters.Load(DecodeDict("d4:statd22:lastDataTrasferredTimei1600000000e19:firstEngagementTimei0eee"),
                  SettingsView(g_main_settings));
    EXPECT_EQ(counters.GetFirstEngagementTime(), run_start);
    EXPECT_EQ(counters.GetLastDataTransferTime(), 1600000000);
  }
  {
    UsageCounters counters;
    counters.Load(
        DecodeDict("d4:statd22:lastDataTrasferredTimei1600000000e19:firstEngagementTimei1500000000eee"),
        SettingsView(g_main_settings));
    EXPECT_EQ(counters.GetFirstEngagementTime(), 1500000000);
  }
  {
    UsageCounters counters;
    counters.Load(DecodeDict("d4:statdee"), SettingsView(g_main_settings));
    EXPECT_EQ(counters.GetFirstEngagementTime(), 0);
  }
  SetStartTime(saved_start);
}

TEST(UsageCountersTest, TrafficStampsTheLastTransferAndTheFirstEngagementOnce) {
  FakeClock clock;
  RefreshClockCache();
  UsageCounters counters;
  const int64_t first = CachedWallNow();
  counters.AddDownloadBytes(100);
  clock.AdvanceSeconds(30);
  RefreshClockCache();
  counters.AddUploadBytes(7);
  counters.AddDownloadBytes(1);
  EXPECT_EQ(counters.GetTotalDownloadBytes(), 101);
  EXPECT_EQ(counters.GetTotalUploadBytes(), 7);
  EXPECT_EQ(counters.GetFirstEngagementTime(), first);
  EXPECT_EQ(counters.GetLastDataTransferTime(), first + 30);

  UsageCounters engaged;
  engaged.MarkEngaged();
  EXPECT_EQ(engaged.GetFirstEngagementTime(), first + 30);
  EXPECT_EQ(engaged.GetLastDataTransferTime(), 0);
}

TEST(UsageCountersTest, ResetForgetsEverything) {
  UsageCounters counters;
  counters.Load(DecodeDict("d4:statd6:directi9e16:totalUploadBytesi3e18:totalDownloadDytesi9e"
                           "4:refsd5:peersld7:peer_id20:bbbbbbbbbbbbbbbbbbbbeeeee"),
                SettingsView(g_main_settings));
  counters.Reset();
  EXPECT_FALSE(counters.IsLoaded());
  EXPECT_EQ(counters.Get(UsageCounters::Counter::kDirect), 0u);
  EXPECT_EQ(counters.GetTotalUploadBytes(), 0);
  EXPECT_EQ(counters.GetTotalDownloadBytes(), 0);
  EXPECT_GE(counters.GetRandomNumber(), 0);
  EXPECT_LT(counters.GetRandomNumber(), 100);
  EXPECT_EQ(counters.recent_peers().Count(), 0u);
}

TEST(RecentPeerListTest, KeepsTheNewestTwentyDistinctPeers) {
  RecentPeerList peers;
  for (uint8_t n = 1; n <= 20; ++n) peers.Add(Peer(n), false);
  peers.Add(Peer(3), false);  // present already: nothing changes
  peers.Add(Peer(99), true);  // a folder's peer
  ASSERT_EQ(peers.Count(), 20u);
  EXPECT_EQ(peers.Peers().front(), Peer(1));
  peers.Add(Peer(21), false);
  EXPECT_EQ(peers.Count(), 20u);
  EXPECT_EQ(peers.Peers().front(), Peer(2));
  EXPECT_EQ(peers.Peers().back(), Peer(21));
}

TEST(RecentPeerListTest, LoadsTheSavedShapeOnlyAndReplacesWhatWasHeld) {
  RecentPeerList peers;
  peers.Add(Peer(7), false);
  BencodedDict saved = DecodeDict(
      "d5:peersld7:peer_id20:ccccccccccccccccccccei5ed7:peer_id3:abced7:peer_id20:ddddddddddddddddddddeee");
  peers.Load(*saved.GetListConst("peers"));
  EXPECT_EQ(peers.Peers(), (std::vector<RecentPeerList::PeerId>{Peer('c'), Peer('d')}));
}

}  // namespace

}  // namespace zuza
