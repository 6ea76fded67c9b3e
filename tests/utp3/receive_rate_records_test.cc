#include "utp3/receive_rate_records.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "utp3/packet_format.h"

namespace zuza {

namespace Utp3 {

namespace {

constexpr uint32_t kSaturated = 0xffffffff;

struct RecordRun {
  uint32_t id;
  uint64_t count;
  int64_t now_us;
  bool changed;
};

struct RecordsCase {
  std::string name;
  std::vector<RecordRun> runs;
  RateReport report;
};

TEST(Utp3ReceiveRateRecordsTest, TheReportListsTheLastFourSamplesNewestFirstWithTheirRates) {
  const std::vector<RecordsCase> cases = {
      {"no sample", {}, {}},
      {"one sample: nothing to compare yet", {{5, 10, 0, true}, {5, 10, 500000, true}}, {}},
      {"the newest sample has no rate yet",
       {{5, 10, 0, true}, {5, 10, 500000, true}, {6, 3, 600000, true}},
       {{{{6, 0, 3}, {5, 40, 20}, {}, {}}}}},
      {"a sample that came in one batch has the largest rate",
       {{5, 10, 0, true}, {6, 1, 10, true}},
       {{{{6, 0, 1}, {5, kSaturated, 10}, {}, {}}}}},
      {"a burst within a microsecond saturates",
       {{5, 2500, 0, true}, {5, 2500, 1, true}, {6, 1, 2, true}},
       {{{{6, 0, 1}, {5, kSaturated, 5000}, {}, {}}}}},
      {"counts beyond 32 bits saturate",
       {{5, 5000000000, 0, true}, {5, 1, 1000000, true}, {6, 1, 2000000, true}},
       {{{{6, 0, 1}, {5, kSaturated, kSaturated}, {}, {}}}}},
      {"a clock that went back gives rate 0",
       {{5, 10, 1000, true}, {5, 10, 500, true}, {6, 1, 2000, true}},
       {{{{6, 0, 1}, {5, 0, 20}, {}, {}}}}},
      {"a run of no packets changes nothing",
       {{0, 4, 0, true}, {1, 2, 1000000, true}, {0, 0, 9000000, false}, {7, 0, 9000000, false}},
       {{{{1, 0, 2}, {0, kSaturated, 4}, {}, {}}}}},
      {"a fifth sample replaces the oldest; an older one is dropped; a kept one grows",
       {{1, 1, 0, true},
        {2, 1, 0, true},
        {3, 1, 0, true},
        {4, 1, 0, true},
        {5, 2, 0, true},
        {1, 1, 1000000, false},
        {3, 3, 500000, true}},
       {{{{5, 0, 2}, {4, kSaturated, 1}, {3, 8, 4}, {2, kSaturated, 1}}}}},
      {"sample ids wrap",
       {{0xfffffffe, 1, 0, true},
        {0xffffffff, 1, 0, true},
        {0, 1, 0, true},
        {1, 1, 0, true},
        {2, 1, 0, true},
        {0xfffffffd, 1, 0, false}},
       {{{{2, 0, 1}, {1, kSaturated, 1}, {0, kSaturated, 1}, {0xffffffff, kSaturated, 1}}}}},
  };
  for (const RecordsCase& c : cases) {
    SCOPED_TRACE(c.name);
    ReceiveRateRecords records;
    for (const RecordRun& run : c.runs) {
      EXPECT_EQ(records.Add(run.id, run.count, run.now_us), run.changed) << run.id << " at " << run.now_us;
    }
    EXPECT_EQ(records.BuildReport(), c.report);
  }
}

}  // namespace

}  // namespace Utp3

}  // namespace zuza
