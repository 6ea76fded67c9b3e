// The manager's share of the usage statistics: the counters loaded from and
// saved into vavo.dat, the collector's first eligible tick after the state
// is loaded, and the shutdown report of its destruction.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "codec/benc_dict.h"
#include "core/core_lock.h"
#include "core/usage_counters.h"
#include "manager/manager_fixture.h"
#include "manager/vavo_manager.h"
#include "statistics/recorded_usage_events.h"
#include "statistics/stat.h"
#include "support/benc_values.h"

namespace zuza {

namespace {

std::string StateWithCounters() {
  BencodedDict state = DecodeDict(StateFile("3.1.2"));
  state.SetCopy("stat", DecodeDict("d6:directi5e5:relayi6e3:tpri7e16:totalUploadBytesi30e18:totalDownloadDytesi40e"
                                   "12:randomNumberi42e4:refsd5:peersld7:peer_id20:pppppppppppppppppppp"
                                   "eeee"));
  const ByteVector bytes = state.Encode();
  return std::string(bytes.begin(), bytes.end());
}

std::string ReadAll(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

TEST_F(VavoManagerTest, TheUsageCountersLoadFromAndSaveIntoTheStateFile) {
  dir_.WriteFile("vavo.dat", StateWithCounters());
  VavoManager* manager = StartManager();
  ASSERT_NE(manager, nullptr);
  CoreLock lock;
  const UsageCounters& counters = GetUsageCounters();
  EXPECT_TRUE(counters.IsLoaded());
  EXPECT_EQ(counters.Get(UsageCounters::Counter::kDirect), 5u);
  EXPECT_EQ(counters.GetTotalDownloadBytes(), 40);
  EXPECT_EQ(counters.recent_peers().Count(), 1u);
  GetUsageCounters().Add(UsageCounters::Counter::kDirect, 2);
  ASSERT_TRUE(manager->SaveState());
  const std::string saved = ReadAll(StatePath());
  EXPECT_NE(saved.find("4:statd6:directi7e5:relayi6e3:tpri7e3:ppri0e"), std::string::npos) << saved;
  EXPECT_NE(saved.find("16:totalUploadBytesi30e18:totalDownloadDytesi40e12:randomNumberi42e"
                       "4:refsd5:peersld7:peer_id20:ppppppppppppppppppppeeeee"),
            std::string::npos)
      << "the block closes the state";
}

TEST_F(VavoManagerTest, AStateWithoutTheBlockStartsTheCountersFromTheOldTotals) {
  BencodedDict state = DecodeDict(StateFile("3.1.2"));
  state.SetInt64("directTotal", 10);
  state.SetInt64("relayTotal", 20);
  const ByteVector bytes = state.Encode();
  dir_.WriteFile("vavo.dat", std::string(bytes.begin(), bytes.end()));
  ASSERT_NE(StartManager(), nullptr);
  CoreLock lock;
  EXPECT_TRUE(GetUsageCounters().IsLoaded());
  EXPECT_EQ(GetUsageCounters().Get(UsageCounters::Counter::kDirect), 10u);
  EXPECT_EQ(GetUsageCounters().Get(UsageCounters::Counter::kRelay), 20u);
}

TEST_F(VavoManagerTest, TheFirstTickAfterTheLoadedStateSendsAndTheDestructionReportsShutdown) {
  RecordedUsageEvents events;
  {
    CoreLock lock;
    GetStat().AddEvent("vavoMD", "connect", Stat::Fields{});
    EXPECT_TRUE(GetStat().IsQueueing());
  }
  ASSERT_NE(StartManager(), nullptr);
  {
    CoreLock lock;
    EXPECT_FALSE(GetStat().IsQueueing());
    EXPECT_TRUE(GetStat().GetQueuedEvents().empty());
    ASSERT_TRUE(events.Last("vavoBasic", "startup"));
    EXPECT_FALSE(events.Last("vavoBasic", "shutdown"));
  }
  DestroyVavoManager();
  EXPECT_TRUE(events.Last("vavoBasic", "shutdown"));
}

}  // namespace

}  // namespace zuza
