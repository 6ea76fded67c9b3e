#include "events_archive/event_log_rules.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace zuza {
namespace {

constexpr int64_t kT = 1700000017;

struct NameCase {
  const char* what;
  EventLogKind kind;
  std::string name;
  std::optional<int64_t> time;
  std::string id;
};

TEST(EventLogRulesTest, NamesGiveTheirTimeAndTransferId) {
  const EventLogKind events = EventLogKind::kEventsLog;
  const EventLogKind legacy = EventLogKind::kLegacyScriptLog;
  const NameCase cases[] = {
      {"archived live log", events, "events_log_ab12_1700000017.txt.1.zip", kT, "ab12"},
      {"time ends at an underscore", events, "events_log_ab12_1700000017_x.zip", kT, "ab12"},
      {"id with a dash", events, "events_log_ab-12_1700000017.zip", std::nullopt, ""},
      {"empty id", events, "events_log__1700000017.zip", std::nullopt, ""},
      {"no separator after the time", events, "events_log_ab12_1700000017zip", std::nullopt, "ab12"},
      {"no time", events, "events_log_ab12_.zip", std::nullopt, "ab12"},
      {"leading zero reads octal", events, "events_log_ab12_0100.zip", 64, "ab12"},
      {"not an octal number", events, "events_log_ab12_09.zip", std::nullopt, "ab12"},
      {"time 0", events, "events_log_ab12_0.zip", std::nullopt, "ab12"},
      {"beyond 64 bits", events, "events_log_ab12_99999999999999999999.zip", std::nullopt, "ab12"},
      {"beyond a signed time", events, "events_log_ab12_9223372036854775808.zip", std::nullopt, "ab12"},
      {"largest signed time", events, "events_log_ab12_9223372036854775807.zip",
       std::numeric_limits<int64_t>::max(), "ab12"},
      {"prefix inside the name", events, "old_events_log_ab12_1700000017.zip", std::nullopt, ""},
      {"legacy name as an events log", events, "transfer_job_log_ab12.txt.1700000017.zip", std::nullopt, ""},
      {"legacy log", legacy, "transfer_job_log_ab12.txt.1700000017.zip", kT, "ab12"},
      {"legacy log with a tail", legacy, "transfer_job_log_ab12.txt.1700000017.zip.1", std::nullopt, "ab12"},
      {"legacy log without .txt", legacy, "transfer_job_log_ab12.1700000017.zip", std::nullopt, "ab12"},
      {"legacy id with an underscore", legacy, "transfer_job_log_ab_12.txt.1700000017.zip", std::nullopt, ""},
      {"events log as a legacy log", legacy, "events_log_ab12_1700000017.txt.1.zip", std::nullopt, ""},
      {"longer than a file name", events, "events_log_ab12_1700000017." + std::string(300, 'x') + ".zip",
       std::nullopt, ""},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ParseEventLogTime(c.kind, c.name), c.time);
    EXPECT_EQ(ParseEventLogTransferId(c.kind, c.name), c.id);
  }
}

TEST(EventLogRulesTest, ArchivesExpireAtTheLimitInDaysPlusOneHour) {
  constexpr int64_t kNow = 1700000000;
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  constexpr int64_t kThirtyDaysAndAnHour = 30 * 86400 + 3600;
  struct Case {
    const char* what;
    int64_t time;
    int64_t limit_days;
    bool expired;
  } const cases[] = {
      {"future", kNow + 1, 30, false},
      {"now", kNow, 30, false},
      {"far future", kMax, 30, false},
      {"a second short of the limit", kNow - kThirtyDaysAndAnHour + 1, 30, false},
      {"exactly the limit", kNow - kThirtyDaysAndAnHour, 30, true},
      {"older", 1, 30, true},
      {"limit 0 keeps less than an hour", kNow - 3599, 0, false},
      {"limit 0 at an hour", kNow - 3600, 0, true},
      {"negative limit", kNow - 1, -1, true},
      {"limit too large to count in seconds", 1, kMax, false},
      {"limit too small to count in seconds", kNow - 1, kMin, true},
      {"future under a negative limit", kNow + 1, kMin, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(IsEventLogExpired(c.time, kNow, c.limit_days), c.expired);
  }
}

}  // namespace
}  // namespace zuza
