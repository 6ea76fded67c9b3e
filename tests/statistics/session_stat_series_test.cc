// The run-compressed series of the session statistics: appending samples,
// the chart walk with its boundary point, and the averages.

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "codec/benc_dict.h"
#include "codec/benc_list.h"
#include "platform/clock_cache.h"
#include "statistics/session_stat_controller.h"
#include "support/capture_log.h"

namespace zuza {

namespace {

using Series64 = SessionStatController::Series<uint64_t>;
using Points = std::vector<std::pair<int64_t, uint64_t>>;

Series64 MakeSeries(const Points& points) {
  Series64 series;
  for (const auto& [time, value] : points) series.push_back({time, value});
  return series;
}

Points PointsOf(const Series64& series) {
  Points points;
  for (const auto& point : series) points.emplace_back(point.time, point.value);
  return points;
}

// The cached wall clock is "now" for the series; each test sets it.
class SeriesTest : public ::testing::Test {
 protected:
  ~SeriesTest() override { CachedWallClockSeconds.store(saved_now_); }
  void SetNow(int64_t now) { CachedWallClockSeconds.store(now); }

  const int64_t saved_now_ = CachedWallClockSeconds.load();
};

TEST_F(SeriesTest, AddSampleCompressesRunsAndKeepsTimesInOrder) {
  struct Case {
    const char* name;
    Points start;
    Points samples;
    Points expected;
  };
  const Case cases[] = {
      {"a steady value keeps its first and last point", {}, {{100, 5}, {101, 5}, {102, 5}, {103, 5}},
       {{100, 5}, {103, 5}}},
      {"a new value after a run", {{100, 5}, {103, 5}}, {{104, 7}}, {{100, 5}, {103, 5}, {104, 7}}},
      {"a new value in the run's last second moves the run's end back",
       {{100, 5}, {103, 5}},
       {{103, 7}},
       {{100, 5}, {102, 5}, {103, 7}}},
      {"a new value in the same second replaces one a second after the point before",
       {{100, 5}, {101, 6}},
       {{101, 8}},
       {{100, 5}, {101, 8}}},
      {"a lone point takes the second's new value", {{100, 5}}, {{100, 6}}, {{100, 6}}},
      {"a sample older than the newest point changes nothing", {{100, 5}, {101, 6}}, {{99, 9}, {100, 9}},
       {{100, 5}, {101, 6}}},
      {"a run may grow from the second it ends in", {{100, 5}, {103, 5}}, {{103, 5}}, {{100, 5}, {103, 5}}},
  };
  SetNow(103);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Series64 series = MakeSeries(c.start);
    for (const auto& [time, value] : c.samples) SessionStatController::AddSample(series, time, value);
    EXPECT_EQ(PointsOf(series), c.expected);
  }
}

TEST_F(SeriesTest, PointsOlderThanAnHourGoButTwoAlwaysStay) {
  SetNow(10000);
  Series64 series = MakeSeries({{100, 1}, {200, 2}, {300, 3}});
  SessionStatController::AddSample(series, 10000, uint64_t{4});
  EXPECT_EQ(PointsOf(series), (Points{{200, 2}, {300, 3}, {10000, 4}}));

  series = MakeSeries({{6000, 1}, {6400, 2}, {6500, 3}, {9000, 4}});
  SessionStatController::AddSample(series, 10000, uint64_t{5});
  EXPECT_EQ(PointsOf(series), (Points{{6400, 2}, {6500, 3}, {9000, 4}, {10000, 5}}))
      << "a point exactly an hour old stays";
}

struct ChartPoint {
  int64_t time;
  int64_t value;
  bool operator==(const ChartPoint&) const = default;
};

std::vector<ChartPoint> Chart(const Series64& series, int64_t from, int64_t to) {
  BencodedList list;
  SessionStatController::SerializeDataToBencoding(series, &list, from, to);
  std::vector<ChartPoint> points;
  for (size_t i = 0; i < list.Size(); ++i) {
    const BencodedDict* entry = list.GetDictConst(i);
    EXPECT_TRUE(entry);
    if (entry) points.push_back({entry->GetInt64("time", -1), entry->GetInt64("value", -1)});
  }
  return points;
}

TEST_F(SeriesTest, ChartDataIsNewestFirstAndEndsWithTheBoundaryPoint) {
  SetNow(1000);
  const Series64 rising = MakeSeries({{100, 10}, {110, 20}, {120, 20}});
  struct Case {
    const char* name;
    int64_t from;
    int64_t to;
    std::vector<ChartPoint> expected;
  };
  const Case cases[] = {
      {"from 0 takes every point", 0, 0, {{120, 20}, {110, 20}, {100, 10}}},
      {"before the oldest point: no boundary", 50, 0, {{120, 20}, {110, 20}, {100, 10}}},
      {"between two points: boundary rounded down", 103, 0, {{120, 20}, {110, 20}, {103, 13}}},
      {"at the newest point: no boundary", 120, 0, {{120, 20}}},
      {"after the newest point: nothing", 125, 0, {}},
      {"points after to are skipped", 0, 115, {{110, 20}, {100, 10}}},
      {"boundary between equal values", 115, 0, {{120, 20}, {115, 20}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Chart(rising, c.from, c.to), c.expected);
  }

  // Falling, the interpolation still rounds toward the smaller value.
  const Series64 falling = MakeSeries({{100, 20}, {110, 10}});
  EXPECT_EQ(Chart(falling, 103, 0), (std::vector<ChartPoint>{{110, 10}, {103, 17}}));
  EXPECT_EQ(Chart(falling, 105, 0), (std::vector<ChartPoint>{{110, 10}, {105, 15}}));
  // A 64-bit value keeps its width.
  const Series64 wide = MakeSeries({{100, uint64_t{1} << 40}});
  EXPECT_EQ(Chart(wide, 0, 0), (std::vector<ChartPoint>{{100, int64_t{1} << 40}}));

  EXPECT_TRUE(Chart(Series64{}, 0, 0).empty());
}

TEST_F(SeriesTest, ToOfZeroMeansNow) {
  const Series64 series = MakeSeries({{100, 1}, {110, 2}});
  SetNow(105);
  EXPECT_EQ(Chart(series, 0, 0), (std::vector<ChartPoint>{{100, 1}}));
  SetNow(110);
  EXPECT_EQ(Chart(series, 0, 0), (std::vector<ChartPoint>{{110, 2}, {100, 1}}));
}

TEST_F(SeriesTest, AveragesCountEachSecondWithTheValueBeforeIt) {
  struct Case {
    const char* name;
    Points points;
    int64_t now;
    int32_t seconds;
    uint64_t expected;
  };
  const Case cases[] = {
      {"an empty series", {}, 1000, 10, 0},
      {"the newest point before the window is the average", {{100, 3}, {190, 7}}, 200, 10, 7},
      {"the newest point exactly at the window's start", {{100, 3}, {191, 7}}, 200, 10, 7},
      // Seconds 94..99 count 0, 100..103 count 10.
      {"seconds before the first point count 0", {{100, 10}, {103, 10}}, 103, 10, 4},
      // The window 101..110: 10 at the boundary second 101 for 9 seconds,
      // 100 for second 110.
      {"a window after the newest point moves back to end there", {{100, 0}, {110, 100}}, 115, 10, 19},
      // The boundary second 94 takes 5 (between 1 and 9) for 94..97, then 9
      // for 98..102 and 3 for 103.
      {"each point holds until the next", {{90, 1}, {98, 9}, {103, 3}}, 103, 10, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetNow(c.now);
    EXPECT_EQ(SessionStatController::GetAverageStats(MakeSeries(c.points), c.seconds), c.expected);
  }
}

TEST_F(SeriesTest, AWindowLongerThanTheHistoryAveragesWithoutASlotPerSecond) {
  SetNow(10000);
  CaptureLog log;
  // 50 for the seconds 9000..10000 of a window of 2,000,000,000 seconds.
  EXPECT_EQ(SessionStatController::GetAverageStats(MakeSeries({{9000, 50}, {10000, 50}}), 2000000000), 0u);
  // 50 x 1001 seconds over 7200.
  EXPECT_EQ(SessionStatController::GetAverageStats(MakeSeries({{9000, 50}, {10000, 50}}), 7200), 6u);
  EXPECT_FALSE(log.Lines().empty()) << "a window over an hour is logged";
}

TEST_F(SeriesTest, NarrowSeriesAverageInTheirOwnWidth) {
  SetNow(200);
  SessionStatController::Series<uint8_t> cpu;
  SessionStatController::AddSample(cpu, 191, uint8_t{255});
  SessionStatController::AddSample(cpu, 200, uint8_t{255});
  EXPECT_EQ(SessionStatController::GetAverageStats(cpu, 10), 255);
  SessionStatController::Series<uint16_t> load;
  SessionStatController::AddSample(load, 195, uint16_t{300});
  SessionStatController::AddSample(load, 200, uint16_t{300});
  EXPECT_EQ(SessionStatController::GetAverageStats(load, 10), 180) << "300 for 6 of 10 seconds";
}

}  // namespace

}  // namespace zuza
