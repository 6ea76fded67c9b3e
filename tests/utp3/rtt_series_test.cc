#include "utp3/rtt_series.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace zuza {

namespace Utp3 {

namespace {

struct Sample {
  int64_t now_us;
  int64_t rtt_us;
};

struct SeriesCase {
  const char* name;
  std::vector<Sample> samples;
  // Counts of the buckets, newest first.
  std::vector<uint64_t> counts;
  std::optional<RttSeries::Figures> figures;
};

TEST(Utp3RttSeriesTest, BucketsSlideWithTimeAndTheSummaryWeighsEachBucketTheSame) {
  // Buckets of 500 ms, ten of them.
  const SeriesCase cases[] = {
      {"no sample", {}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, std::nullopt},
      {"one bucket's mean", {{0, 10}, {1, 20}, {499999, 60}}, {3, 0, 0, 0, 0, 0, 0, 0, 0, 0}, RttSeries::Figures{30, 60}},
      {"buckets weigh the same whatever their counts",
       {{0, 10}, {1, 10}, {2, 10}, {500000, 40}},
       {1, 3, 0, 0, 0, 0, 0, 0, 0, 0},
       RttSeries::Figures{25, 40}},
      {"an older sample goes into its own bucket",
       {{1500000, 40}, {600000, 100}},
       {1, 0, 1, 0, 0, 0, 0, 0, 0, 0},
       RttSeries::Figures{70, 100}},
      {"a sample nine buckets back is kept", {{5000000, 40}, {500000, 100}}, {1, 0, 0, 0, 0, 0, 0, 0, 0, 1},
       RttSeries::Figures{70, 100}},
      {"a sample older than the window is dropped", {{5000000, 40}, {499999, 100}}, {1, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       RttSeries::Figures{40, 40}},
      {"time pushes old buckets out", {{0, 100}, {4999999, 40}}, {1, 0, 0, 0, 0, 0, 0, 0, 0, 1},
       RttSeries::Figures{70, 100}},
      {"a window later everything before is gone", {{0, 100}, {1000000, 10}, {6000000, 40}},
       {1, 0, 0, 0, 0, 0, 0, 0, 0, 0}, RttSeries::Figures{40, 40}},
      {"the average is truncated", {{0, 1}, {500000, 2}}, {1, 1, 0, 0, 0, 0, 0, 0, 0, 0}, RttSeries::Figures{1, 2}},
  };
  for (const SeriesCase& c : cases) {
    SCOPED_TRACE(c.name);
    RttSeries series(500000, 5000000);
    for (const Sample& sample : c.samples) series.Add(sample.now_us, sample.rtt_us);
    std::vector<uint64_t> counts;
    for (const RttSeries::Bucket& bucket : series.buckets()) counts.push_back(bucket.count);
    EXPECT_EQ(counts, c.counts);
    const std::optional<RttSeries::Figures> figures = series.Summary();
    ASSERT_EQ(figures.has_value(), c.figures.has_value());
    if (!figures) continue;
    EXPECT_EQ(figures->average_us, c.figures->average_us);
    EXPECT_EQ(figures->maximum_us, c.figures->maximum_us);
  }
}

TEST(Utp3RttSeriesTest, ABucketKeepsItsMinimumMaximumAndRunningMean) {
  RttSeries series(500000, 5000000);
  for (const int64_t rtt : {30, 10, 50, 20}) series.Add(100, rtt);
  const RttSeries::Bucket& bucket = series.buckets()[0];
  EXPECT_EQ(bucket.count, 4u);
  EXPECT_EQ(bucket.minimum, 10);
  EXPECT_EQ(bucket.maximum, 50);
  EXPECT_DOUBLE_EQ(bucket.mean, 27.5);
}

TEST(Utp3RttSeriesTest, AWindowOfNoBucketsKeepsNothing) {
  for (const RttSeries& series : {RttSeries(500000, 100000), RttSeries(0, 100000)}) {
    RttSeries copy = series;
    copy.Add(1000000, 40);
    EXPECT_TRUE(copy.buckets().empty());
    EXPECT_FALSE(copy.Summary().has_value());
  }
}

}  // namespace

}  // namespace Utp3

}  // namespace zuza
