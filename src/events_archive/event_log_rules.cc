#include "events_archive/event_log_rules.h"

#include <climits>
#include <limits>

#include "base/std_regex.h"
#include "base/string_parse.h"
#include "platform/clock_cache.h"

namespace zuza {

namespace {

constexpr int64_t kSecondsPerDay = 86400;
constexpr int64_t kSecondsPerHour = 3600;

using ViewMatch = std::match_results<std::string_view::const_iterator>;

// The kind's two expressions, each compiled on first use and then shared
// (matching against a const expression is safe from any thread).
const std::regex& TimePattern(EventLogKind kind) {
  static const std::regex events(R"(events_log_[[:alnum:]]+_(\d+)[_\.].*)", std::regex::ECMAScript);
  static const std::regex legacy(R"(transfer_job_log_[[:alnum:]]+\.txt\.(\d+)\.zip)", std::regex::ECMAScript);
  return kind == EventLogKind::kEventsLog ? events : legacy;
}

const std::regex& IdPattern(EventLogKind kind) {
  static const std::regex events(R"(events_log_([[:alnum:]]+)_.*)", std::regex::ECMAScript);
  static const std::regex legacy(R"(transfer_job_log_([[:alnum:]]+)\..*)", std::regex::ECMAScript);
  return kind == EventLogKind::kEventsLog ? events : legacy;
}

// Group 1 of a whole-name match. The engine recurses per character, so text
// longer than any file name is not handed to it.
std::optional<std::string> MatchGroup(const std::regex& pattern, std::string_view name) {
  if (name.size() > NAME_MAX) return std::nullopt;
  ViewMatch match;
  if (!std::regex_match(name.begin(), name.end(), match, pattern)) return std::nullopt;
  return match.str(1);
}

}  // namespace

const char* EventLogWildcard(EventLogKind kind) {
  return kind == EventLogKind::kEventsLog ? "events_log_*.zip" : "transfer_job_log_*.zip";
}

std::optional<int64_t> ParseEventLogTime(EventLogKind kind, std::string_view name) {
  const std::optional<std::string> digits = MatchGroup(TimePattern(kind), name);
  if (!digits) return std::nullopt;
  uint64_t time = 0;
  if (StrToUInt64(digits->c_str(), &time) != 0) return std::nullopt;
  if (time == 0 || time > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
  return static_cast<int64_t>(time);
}

std::string ParseEventLogTransferId(EventLogKind kind, std::string_view name) {
  return MatchGroup(IdPattern(kind), name).value_or(std::string());
}

bool IsEventLogExpired(int64_t time, int64_t now, int64_t limit_days) {
  if (time >= now) return false;
  int64_t kept_for = 0;
  if (__builtin_mul_overflow(limit_days, kSecondsPerDay, &kept_for) ||
      __builtin_add_overflow(kept_for, kSecondsPerHour, &kept_for)) {
    // Only a limit of the order of 10^14 days gets here: nothing that old.
    return limit_days < 0;
  }
  int64_t age = 0;
  if (__builtin_sub_overflow(now, time, &age)) return true;
  return age >= kept_for;
}

bool IsEventLogExpiredNow(int64_t time, SettingsView main_settings) {
  return IsEventLogExpired(time, CachedWallNow(),
                           main_settings->history_time_limit.load(std::memory_order_relaxed));
}

}  // namespace zuza
