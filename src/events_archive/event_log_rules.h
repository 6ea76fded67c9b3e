#pragma once
// What the events archive reads from a file name, and how long it keeps a
// file. Two kinds of file live in the events directory's subdirectories:
// events log archives ("events_log_<id>_<time>....zip", any subdirectory)
// and legacy script logs ("transfer_job_log_<id>.txt.<time>.zip", only in
// the subdirectory kLegacyDirectoryName). Only names are looked at, never
// contents. Transfer ids are letters and digits only.
//
// The expressions are compiled once per process, on first use, and shared;
// any thread may call these.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "settings/settings_view.h"

namespace zuza {

enum class EventLogKind {
  kEventsLog,
  kLegacyScriptLog,
};

inline constexpr std::string_view kLegacyDirectoryName = "legacy script logs";

// The archives by transfer id (bytewise), then hour, then path (bytewise).
using EventLogIndex = std::map<std::string, std::map<int64_t, std::set<std::string>>>;

// The wildcard that lists the kind's candidates in a directory.
const char* EventLogWildcard(EventLogKind kind);

// The Unix time in the name, read as strtoull does with base 0 (a leading
// "0" makes the digits octal). None when the whole name does not match the
// kind's pattern, the number does not convert whole, is 0, or does not fit a
// signed 64-bit time. A name longer than a file name can be matches nothing.
std::optional<int64_t> ParseEventLogTime(EventLogKind kind, std::string_view name);

// The transfer id in the name; empty when the whole name does not match the
// kind's id pattern.
std::string ParseEventLogTransferId(EventLogKind kind, std::string_view name);

// An archive of `time` is kept while time is not in the past or it is less
// than limit_days days and one hour old; now is Unix seconds. The sum
// saturates rather than overflow for any limit.
bool IsEventLogExpired(int64_t time, int64_t now, int64_t limit_days);

// IsEventLogExpired against the cached wall clock and the history_time_limit
// of main_settings as they are at the call.
bool IsEventLogExpiredNow(int64_t time, SettingsView main_settings);

}  // namespace zuza
