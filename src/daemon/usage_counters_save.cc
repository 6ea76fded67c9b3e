#include "daemon/usage_counters_save.h"

#include <atomic>
#include <cstdint>

#include "base/version.h"
#include "core/usage_counters.h"
#include "platform/clock_cache.h"
#include "settings/settings_file.h"
#include "settings/settings_values.h"
#include "statistics/stat.h"

namespace zuza {

void CopyTrafficTotalsToSettings() {
  // After the statistics' reset at exit the counters hold nothing: the
  // copy made before it stands.
  const UsageCounters& counters = GetUsageCounters();
  if (!counters.IsLoaded()) return;
  g_main_settings.td.store(counters.GetTotalDownloadBytes(), std::memory_order_relaxed);
  g_main_settings.tu.store(counters.GetTotalUploadBytes(), std::memory_order_relaxed);
}

void ResetUsageStatistics() {
  CopyTrafficTotalsToSettings();
  GetStat().Reset();
}

void SaveUsageCounters() {
  CopyTrafficTotalsToSettings();
  g_main_settings.v.store(static_cast<int32_t>(GetPackedProgramVersion()), std::memory_order_relaxed);
  const int64_t run_seconds = CachedNowSeconds.load() - GetStartTime();
  const int64_t runtime = g_main_settings.rt.load(std::memory_order_relaxed) + run_seconds;
  g_main_settings.rt.store(runtime, std::memory_order_relaxed);
  const uint32_t since_born =
      static_cast<uint32_t>(g_main_settings.runtime_since_born.load(std::memory_order_relaxed)) +
      static_cast<uint32_t>(runtime);
  g_main_settings.runtime_since_born.store(static_cast<int32_t>(since_born), std::memory_order_relaxed);
  SaveSettings();
}

}  // namespace zuza
