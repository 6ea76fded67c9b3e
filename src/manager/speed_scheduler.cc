#include "manager/speed_scheduler.h"

#include <time.h>

#include <algorithm>
#include <memory>

#include "base/log.h"
#include "codec/benc_dict.h"
#include "codec/benc_list.h"
#include "codec/vavo_serializer.h"
#include "config/vavo_config.h"
#include "core/core_listeners.h"
#include "manager/pause_reasons.h"
#include "manager/vavo_manager.h"
#include "netconfig/network_lock.h"
#include "platform/clock_cache.h"
#include "settings/settings_values.h"
#include "torrent/torrent_session.h"

namespace zuza {

namespace {

constexpr int32_t kSchedulePause = static_cast<int32_t>(SuspendState::Source::kSpeedSchedule);

// Below -1 has no meaning: such a limit is unlimited.
int32_t ReadLimit(int64_t value) {
  return static_cast<int32_t>(std::clamp<int64_t>(value, -1, INT32_MAX));
}

// The global rates take 0 for unlimited.
int32_t RateOf(int32_t limit) {
  return limit < 0 ? 0 : limit;
}

// The rate limiter reads the global rates; the network thread is woken so
// that they take effect at once.
void PushRates() {
  NetworkLockGuard lock;
  TorrentSession::ApplyRateLimits();
}

void AppendRule(BencodedList& out, int day, int start, int end, const ScheduleRule& rule) {
  BencodedDict* dict = out.AddDict();
  dict->SetInt64("day", day);
  dict->SetInt64("start", start);
  dict->SetInt64("end", end);
  dict->SetInt64("down_limit", rule.download_limit);
  dict->SetInt64("up_limit", rule.upload_limit);
}

}  // namespace

SpeedScheduler::SpeedScheduler(VavoManager& manager) : manager_(manager) {
  RegisterCoreListener(CoreListenerEntry(this, "SpeedScheduler"));
}

SpeedScheduler::~SpeedScheduler() {
  UnregisterCoreListener(this);
}

void SpeedScheduler::ClearTable() {
  for (auto& day : rules_) day.fill(ScheduleRule{});
}

void SpeedScheduler::SecondsTick() {
  const time_t now = static_cast<time_t>(CachedWallNow());
  struct tm local;
  if (!localtime_r(&now, &local)) return;
  if (local.tm_hour == current_hour_) return;
  current_hour_ = local.tm_hour;
  if (enabled_) {
    ApplyRule(rules_[static_cast<size_t>((local.tm_wday + 6) % kDays)][static_cast<size_t>(local.tm_hour)]);
  } else {
    ApplyGlobalRule();
  }
}

void SpeedScheduler::ApplyRule(const ScheduleRule& rule) {
  const int32_t down = rule.download_limit;
  const int32_t up = rule.upload_limit;
  LogMasked(kLogCore, "Scheduler: Apply rule, download limit: %d, upload limit: %d", down, up);
  if ((up == 0) != manager_.IsUploadBlockedBySchedule()) manager_.SetUploadBlockedBySchedule(up == 0);
  if (up != 0) g_main_settings.max_ul_rate.store(RateOf(up), std::memory_order_relaxed);
  if ((down == 0) != manager_.IsDownloadBlockedBySchedule()) manager_.SetDownloadBlockedBySchedule(down == 0);
  if (down != 0) g_main_settings.max_dl_rate.store(RateOf(down), std::memory_order_relaxed);
  const bool paused = manager_.GetPauseSources().Has(kSchedulePause);
  if (down != 0 || up != 0) {
    if (paused) manager_.SetResumed(SuspendState::Source::kSpeedSchedule);
  } else if (!paused) {
    manager_.Pause(SuspendState::Source::kSpeedSchedule, 0);
  }
  PushRates();
}

void SpeedScheduler::ApplyGlobalRule() {
  LogMasked(kLogCore, "Scheduler: Apply global rule, download limit: %d, upload limit: %d", global_download_limit_,
            global_upload_limit_);
  g_main_settings.max_ul_rate.store(RateOf(global_upload_limit_), std::memory_order_relaxed);
  g_main_settings.max_dl_rate.store(RateOf(global_download_limit_), std::memory_order_relaxed);
  PushRates();
}

bool SpeedScheduler::SetRules(const BencodedList& rules) {
  bool changed = false;
  ClearTable();
  enabled_ = true;
  current_hour_ = -1;
  for (size_t i = 0; i < rules.Size(); ++i) {
    const BencodedDict* element = rules.GetDictConst(i);
    if (!element) continue;
    const int64_t day = element->GetInt64("day");
    const int64_t start = element->GetInt64("start");
    const int64_t end = element->GetInt64("end");
    if (start >= end) continue;
    // A rule outside the table is skipped rather than written past it.
    if (day < 0 || day >= kDays || start < 0 || start >= kHours || end > kHours) continue;
    const ScheduleRule rule{ReadLimit(element->GetInt64("down_limit")), ReadLimit(element->GetInt64("up_limit"))};
    for (int64_t hour = start; hour < end; ++hour) {
      ScheduleRule& cell = rules_[static_cast<size_t>(day)][static_cast<size_t>(hour)];
      if (cell != rule) {
        cell = rule;
        changed = true;
      }
    }
  }
  return changed;
}

bool SpeedScheduler::IsRuleList(const BencodedList& rules) {
  if (rules.Size() > static_cast<size_t>(kDays * kHours)) return false;
  for (size_t i = 0; i < rules.Size(); ++i) {
    if (!rules.GetDictConst(i)) return false;
  }
  return true;
}

void SpeedScheduler::Disable() {
  if (!enabled_) return;
  enabled_ = false;
  ApplyRule(ScheduleRule{});
  ApplyGlobalRule();
}

void SpeedScheduler::SetGlobalUploadLimit(int32_t limit) {
  if (limit == 0) return;
  global_upload_limit_ = ReadLimit(limit);
  ApplyGlobalRule();
}

void SpeedScheduler::SetGlobalDownloadLimit(int32_t limit) {
  if (limit == 0) return;
  global_download_limit_ = ReadLimit(limit);
  ApplyGlobalRule();
}

void SpeedScheduler::GetRules(BencodedList& out) const {
  for (int day = 0; day < kDays; ++day) {
    const auto& hours = rules_[static_cast<size_t>(day)];
    int start = 0;
    for (int hour = 1; hour <= kHours; ++hour) {
      if (hour < kHours && hours[static_cast<size_t>(hour)] == hours[static_cast<size_t>(start)]) continue;
      const ScheduleRule& run = hours[static_cast<size_t>(start)];
      if (run != ScheduleRule{}) AppendRule(out, day, start, hour, run);
      start = hour;
    }
  }
}

void SpeedScheduler::Save(VavoSerializer& out) const {
  out.AppendRaw("d");
  out.AppendString("enabled").AppendInt(enabled_ ? 1 : 0);
  out.AppendString("global_up").AppendInt(global_upload_limit_);
  out.AppendString("global_down").AppendInt(global_download_limit_);
  out.AppendString("rules").AppendRaw("l");
  for (int day = 0; day < kDays; ++day) {
    for (int hour = 0; hour < kHours; ++hour) {
      const ScheduleRule& cell = rules_[static_cast<size_t>(day)][static_cast<size_t>(hour)];
      if (cell.download_limit == -1 && cell.upload_limit == -1) continue;
      out.AppendRaw("d");
      out.AppendString("day").AppendInt(day);
      out.AppendString("start").AppendInt(hour);
      out.AppendString("end").AppendInt(hour + 1);
      out.AppendString("down_limit").AppendInt(cell.download_limit);
      out.AppendString("up_limit").AppendInt(cell.upload_limit);
      out.AppendRaw("e");
    }
  }
  out.AppendRaw("e");
  out.AppendRaw("e");
}

void SpeedScheduler::Load(const BencodedDict* saved) {
  // A limit the state file does not hold comes from the rate in force (the
  // settings file's or the configuration's), so that a file written before
  // the schedule was kept does not lift a configured limit.
  const int32_t up = g_main_settings.max_ul_rate.load(std::memory_order_relaxed);
  const int32_t down = g_main_settings.max_dl_rate.load(std::memory_order_relaxed);
  global_upload_limit_ = up == 0 ? -1 : up;
  global_download_limit_ = down == 0 ? -1 : down;
  if (!saved) return;
  if (saved->Find("global_up")) global_upload_limit_ = ReadLimit(saved->GetInt64("global_up", -1));
  if (saved->Find("global_down")) global_download_limit_ = ReadLimit(saved->GetInt64("global_down", -1));
  const BencodedList* rules = saved->GetListConst("rules");
  if (rules && rules->Size() != 0) SetRules(*rules);
  enabled_ = saved->GetIntFlag("enabled", false);
  if (const std::shared_ptr<VavoConfig>& config = manager_.GetConfig()) TakeConfiguredLimits(*config);
}

void SpeedScheduler::TakeConfiguredLimits(const VavoConfig& config) {
  // A limit the file leaves out is below 0.
  if (config.upload_limit >= 0) global_upload_limit_ = config.upload_limit == 0 ? -1 : config.upload_limit;
  if (config.download_limit >= 0) global_download_limit_ = config.download_limit == 0 ? -1 : config.download_limit;
}

}  // namespace zuza
