#pragma once
// SpeedScheduler: the daemon's total transfer rates by a weekly table of
// hourly rules, or else by two global limits. The manager owns the one
// instance from construction to destruction, ticks it once a second, and
// saves and loads it with vavo.dat ("speed_schedule"); the user interfaces
// read and set the rules and the limits.
//
// A rule cell holds a download and an upload limit in KiB/s: above 0 a
// limit, 0 stops that direction (the manager's blocked-by-schedule switch;
// both directions at 0 also pause for the schedule, pause reason 4), -1
// unlimited. The global limits take -1 for unlimited. Both end up in the
// global rates max_dl_rate and max_ul_rate (0: unlimited), which go to the
// torrent session's rate limiter at once.
//
// Threads: the core message thread, or under the core lock.

#include <array>
#include <cstdint>

#include "core/vavo_core_listener.h"

namespace zuza {

class BencodedDict;
class BencodedList;
class VavoManager;
class VavoConfig;
class VavoSerializer;

struct ScheduleRule {
  int32_t download_limit = -1;
  int32_t upload_limit = -1;
  bool operator==(const ScheduleRule&) const = default;
};

class SpeedScheduler final : public VavoCoreListener {
 public:
  static constexpr int kDays = 7;  // 0 is Monday
  static constexpr int kHours = 24;

  // Registers itself with the core listeners as "SpeedScheduler" until
  // destroyed. The manager outlives it.
  explicit SpeedScheduler(VavoManager& manager);
  ~SpeedScheduler();
  SpeedScheduler(const SpeedScheduler&) = delete;
  SpeedScheduler& operator=(const SpeedScheduler&) = delete;

  // Applies the local hour's cell (enabled) or the global limits (not)
  // whenever the local hour of the cached wall clock has changed since the
  // last tick, and at the first tick after construction or SetRules.
  void SecondsTick();

  // Replaces the table from a rule list ({"day" 0-6, "start" 0-23, "end"
  // 1-24, "down_limit", "up_limit"}, absent keys read as 0) and turns the
  // schedule on; the new table applies at the next tick. Later elements win
  // where they overlap. Elements with start >= end or outside the table are
  // skipped; limits below -1 read as -1. True when a cell changed.
  bool SetRules(const BencodedList& rules);
  // A list SetRules may be given from outside: at most one element per
  // cell of the table (the saved form's count), every one a dictionary.
  static bool IsRuleList(const BencodedList& rules);
  // Turns the schedule off: clears the stop switches and pause reason 4,
  // then applies the global limits. Nothing when already off.
  void Disable();
  bool IsEnabled() const { return enabled_; }

  // A limit of 0 is ignored; -1 is unlimited. Both global limits apply at
  // once, also while the schedule is on (until the hour changes).
  void SetGlobalUploadLimit(int32_t limit);
  void SetGlobalDownloadLimit(int32_t limit);
  int32_t GetGlobalUploadLimit() const { return global_upload_limit_; }
  int32_t GetGlobalDownloadLimit() const { return global_download_limit_; }

  // Appends the table as rule dictionaries (64-bit values), each run of
  // equal hours of a day merged into one; unlimited runs are left out.
  void GetRules(BencodedList& out) const;

  // vavo.dat's "speed_schedule": the writer emits one rule per hour cell.
  // Load takes a global limit the dictionary lacks (or all, without one)
  // from the current global rate; a limit the configuration file gives
  // wins over the saved one.
  void Save(VavoSerializer& out) const;
  void Load(const BencodedDict* saved);
  // The limits the configuration file gives (upload_limit, download_limit;
  // 0 unlimited) become the global limits, so that a later hour does not
  // bring back older ones. The rates themselves are the configuration's
  // to set.
  void TakeConfiguredLimits(const VavoConfig& config);

 private:
  void ApplyRule(const ScheduleRule& rule);
  // Sets the global rates from the global limits and pushes them.
  void ApplyGlobalRule();
  void ClearTable();

  VavoManager& manager_;
  bool enabled_ = false;
  // The local hour the last tick handled; -1 makes the next tick apply.
  int32_t current_hour_ = -1;
  std::array<std::array<ScheduleRule, kHours>, kDays> rules_;
  int32_t global_download_limit_ = -1;
  int32_t global_upload_limit_ = -1;
};

}  // namespace zuza
