// The usage statistics collector without a server: the queue before the
// first eligible tick, the periodic reports, the share-link and file-action
// reports with their ids, rounding and throttle.

#include "statistics/stat.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "codec/benc_dict.h"
#include "core/core_lock.h"
#include "core/run_context.h"
#include "core/usage_counters.h"
#include "platform/clock_cache.h"
#include "platform/monotonic_clock.h"
#include "settings/settings_values.h"
#include "settings/settings_view.h"
#include "statistics/recorded_usage_events.h"
#include "statistics/stat_test_host.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace zuza {

namespace {

class StatTest : public ::testing::Test {
 protected:
  ~StatTest() override {
    CachedNowSeconds.store(saved_now_);
    g_main_settings.send_statistics.store(saved_send_);
  }

  // The collector's tick at the monotonic second now.
  void TickAt(int64_t now) {
    CachedNowSeconds.store(now);
    GetStat().Tick();
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const Stat::StatEvent& event : events_.Events()) names.push_back(event.name + "/" + event.action);
    return names;
  }

  const int64_t saved_now_ = CachedNowSeconds.load();
  const uint8_t saved_send_ = g_main_settings.send_statistics.load();
  CoreLock lock_;
  FakeSessionStatHost host_;
  StatTestGuard guard_{&host_};
  RecordedUsageEvents events_;
};

TEST_F(StatTest, EventsWaitWithoutSnapshotUntilTheFirstEligibleTick) {
  Stat& stat = GetStat();
  BencodedDict fields;
  fields.SetStringObj("way", "os-menu");
  stat.AddEvent("VavoShareFile", "send", &fields, true, Stat::kEventId);
  g_main_settings.send_statistics.store(0);  // not looked at while queueing
  stat.AddEvent("vavoMF", "create", Stat::Fields{{"t", "create"}});
  ASSERT_EQ(stat.GetQueuedEvents().size(), 2u);
  EXPECT_EQ(stat.GetQueuedEvents()[0]->fields.ToJson(), R"({"way":"os-menu"})");
  EXPECT_EQ(stat.GetQueuedEvents()[1]->fields.ToJson(), R"({"t":"create"})");

  // Each of the three conditions holds the queue back on its own.
  host_.state_loaded = false;
  TickAt(kMonotonicSecondsOffset + 5000);
  StatTestGuard::LoadCounters();
  TickAt(kMonotonicSecondsOffset + 5001);
  host_.state_loaded = true;
  host_.shutting_down = true;
  TickAt(kMonotonicSecondsOffset + 5002);
  EXPECT_TRUE(stat.IsQueueing());
  EXPECT_EQ(stat.GetQueuedEvents().size(), 2u);

  host_.shutting_down = false;
  TickAt(kMonotonicSecondsOffset + 5003);
  EXPECT_FALSE(stat.IsQueueing());
  EXPECT_TRUE(stat.GetQueuedEvents().empty());
  EXPECT_EQ(Names(), (std::vector<std::string>{"VavoShareFile/send", "vavoMF/create", "vavoBasic/startup"}));

  // From now on nothing waits.
  stat.AddEvent("vavoMD", "connect", Stat::Fields{});
  EXPECT_TRUE(stat.GetQueuedEvents().empty());
  EXPECT_EQ(Names().back(), "vavoMD/connect");
}

// Once the queue is gone, whether an event goes out (and so carries the
// snapshot) is the host's record's switch, read at each event; a host without
// a run context sends nothing.
TEST_F(StatTest, WhetherAnEventGoesOutIsTheSwitchOfTheHostsRecord) {
  MainSettings own;
  const std::shared_ptr<RunContext> context = std::make_shared<RunContext>(SettingsView(own));
  host_.run_context = context;
  StatTestGuard::LoadCounters();
  TickAt(kMonotonicSecondsOffset + 5000);
  ASSERT_FALSE(GetStat().IsQueueing());
  const struct {
    const char* name;
    bool context;
    uint8_t own;
    uint8_t process;
    bool snapshot;
  } cases[] = {
      {"on in the host's record", true, 1, 0, true},
      {"off in the host's record", true, 0, 1, false},
      {"no run context", false, 1, 1, false},
  };
  for (const auto& c : cases) {
    host_.run_context = c.context ? context : nullptr;
    own.send_statistics.store(c.own);
    g_main_settings.send_statistics.store(c.process);
    BencodedDict fields;
    fields.SetStringObj("way", "os-menu");
    GetStat().AddEvent("VavoShareFile", "send", &fields, true, Stat::kEventId);
    ASSERT_FALSE(events_.Events().empty()) << c.name;
    EXPECT_EQ(events_.Events().back().fields.Size() > 1, c.snapshot) << c.name;
  }
}

TEST_F(StatTest, TheQueueKeepsTheNewestThousand) {
  for (size_t i = 0; i < Stat::kMaxQueued + 3; ++i) GetStat().AddEvent("c", std::to_string(i), Stat::Fields{});
  ASSERT_EQ(GetStat().GetQueuedEvents().size(), Stat::kMaxQueued);
  EXPECT_EQ(GetStat().GetQueuedEvents().front()->action, "3");
}

TEST_F(StatTest, CheckinFollowsStartupAfterMoreThanADay) {
  StatTestGuard::LoadCounters();
  TickAt(100000);
  TickAt(100000 + Stat::kCheckinInterval);
  EXPECT_EQ(Names(), (std::vector<std::string>{"vavoBasic/startup"}));
  TickAt(100000 + Stat::kCheckinInterval + 1);
  TickAt(100000 + Stat::kCheckinInterval + 2);
  EXPECT_EQ(Names(), (std::vector<std::string>{"vavoBasic/startup", "vavoBasic/checkin"}));

  // The shutdown report counts as the last one; done at once with nothing
  // pending.
  GetStat().ReportShutdown();
  EXPECT_EQ(Names().back(), "vavoBasic/shutdown");
  EXPECT_TRUE(GetStat().IsDone());
  TickAt(100000 + 2 * Stat::kCheckinInterval + 2);
  EXPECT_EQ(Names().back(), "vavoBasic/shutdown");

  // A reset starts over: queueing, and "startup" again at the next tick.
  GetStat().Reset();
  EXPECT_TRUE(GetStat().IsQueueing());
  EXPECT_FALSE(GetUsageCounters().IsLoaded());
  StatTestGuard::LoadCounters();
  TickAt(100000 + 2 * Stat::kCheckinInterval + 3);
  EXPECT_EQ(Names().back(), "vavoBasic/startup");
}

// The expected ids come from the openssl command's digest of the same text.
TEST_F(StatTest, LinkStatIdIsTheDigestsFirstWordForTextsEndingInOneToFive) {
  for (const char* text : {"ABCDEFGH1", "QWERTYZ3", "link5", "7"}) {
    SCOPED_TRACE(text);
    TempDir dir;
    const std::string input = text;
    const ProgramRun run = RunProgram("/usr/bin/openssl", {"dgst", "-sha1", "-r"}, dir.path(),
                                      &FeedStandardInput, const_cast<std::string*>(&input));
    ASSERT_EQ(run.status, 0) << run.errors;
    const uint32_t expected = static_cast<uint32_t>(std::stoul(run.output.substr(0, 8), nullptr, 16));
    const char last = input.back();
    EXPECT_EQ(GetLinkStatId(text), last >= '1' && last <= '5' ? expected : 0u);
  }
  for (const char* text : {"", "ABC6", "ABC0", "ABC9", "ABCz", "ABC-"}) EXPECT_EQ(GetLinkStatId(text), 0u) << text;
}

TEST_F(StatTest, SizesKeepTheirTwoLeadingDigits) {
  const std::pair<int64_t, int64_t> cases[] = {{0, 0},       {-5, 0},      {1, 100},      {100, 100},
                                               {101, 100},   {150, 150},   {999, 990},    {1000, 1000},
                                               {1999, 1900}, {12345, 12000}, {INT64_MAX, 9200000000000000000}};
  for (const auto& [size, sent] : cases) EXPECT_EQ(RoundStatSize(size), sent) << size;
}

TEST_F(StatTest, ShareLinksCountAlwaysAndAreReportedByTheirStatisticsId) {
  UsageCounters& counters = GetUsageCounters();
  const uint64_t links = counters.Get(UsageCounters::Counter::kLinksCreated);
  Stat::ShareLinkReport report;
  report.link_id = "UNMANAGED7";
  report.type = "email";
  report.access = "RW";
  report.size = 12345;
  GetStat().ReportShareLink(report);
  EXPECT_EQ(counters.Get(UsageCounters::Counter::kLinksCreated), links + 1);
  EXPECT_TRUE(events_.Events().empty()) << "its id is 0 and the folder is not managed";

  report.managed = true;
  GetStat().ReportShareLink(report);
  report.link_id = "REPORTED3";
  report.managed = false;
  report.expiry = 1700000000;
  report.uses_limit = 5;
  report.approvals = true;
  report.size = 101;
  GetStat().ReportShareLink(report);
  EXPECT_EQ(counters.Get(UsageCounters::Counter::kLinksCreated), links + 3);
  const std::vector<Stat::StatEvent> made = events_.Events("vavoShareLink", "created");
  ASSERT_EQ(made.size(), 2u);
  EXPECT_EQ(made[0].id, Stat::kShareLinkEventId);
  EXPECT_EQ(made[0].fields.ToJson(),
            R"({"access":"RW","approvals":false,"exp_time":0,"ft":"managed","lid":0,"sz":12000,"type":"email",)"
            R"("uses_limit":0})");
  EXPECT_EQ(made[1].fields.ToJson(), R"({"access":"RW","approvals":true,"exp_time":1700000000,"ft":"regular","lid":)" +
                                         std::to_string(GetLinkStatId("REPORTED3")) +
                                         R"(,"sz":100,"type":"email","uses_limit":5})");
}

TEST_F(StatTest, AddedLinksCountWhenAddedAndAreReportedOnlyWithAnId) {
  UsageCounters& counters = GetUsageCounters();
  const uint64_t added = counters.Get(UsageCounters::Counter::kLinksAdded);
  GetStat().ReportLinkAdded("NOID8", true, "");
  GetStat().ReportLinkAdded("REFUSED2", false, "expired");
  GetStat().ReportLinkAdded("TAKEN4", true, "");
  EXPECT_EQ(counters.Get(UsageCounters::Counter::kLinksAdded), added + 2);
  const std::vector<Stat::StatEvent> reported = events_.Events("vavoShareLink", "added");
  ASSERT_EQ(reported.size(), 2u);
  EXPECT_EQ(reported[0].id, Stat::kShareLinkEventId);
  EXPECT_EQ(reported[0].fields.ToJson(),
            R"({"added":false,"lid":)" + std::to_string(GetLinkStatId("REFUSED2")) + R"(,"reason":"expired"})");
  EXPECT_EQ(RecordedUsageEvents::Field(reported[1], "added"), "true");
}

TEST_F(StatTest, FileActionsAreReportedAtMostOnceEveryFiveMinutes) {
  const int64_t start = 1000000;
  GetStat().ReportFileAction("select", start);
  GetStat().ReportFileAction("cancel", start + 299);  // dropped
  GetStat().ReportFileAction("remove", start + 300);  // 300 s after the last report
  GetStat().ReportFileAction("remove all", start + 599);
  GetStat().ReportFileAction("select", start + 900);
  std::vector<std::string> actions;
  for (const Stat::StatEvent& event : events_.Events("vavoSS", "fileAction"))
    actions.push_back(RecordedUsageEvents::Field(event, "fa"));
  EXPECT_EQ(actions, (std::vector<std::string>{"select", "remove", "select"}));
}

}  // namespace

}  // namespace zuza
