#include "daemon/usage_counters_save.h"

#include <atomic>
#include <cstdint>

#include "platform/clock_cache.h"
#include "settings/settings_file.h"
#include "settings/settings_values.h"

namespace zuza {

namespace {

// 3.1.2: major and minor in the two high bytes, the build in the low 16 bits.
constexpr int32_t kPackedProgramVersion = 0x3010002;

}  // namespace

void SaveUsageCounters() {
  // The lifetime traffic totals "td" and "tu" are counted in the settings
  // themselves (the transfers add to them as bytes move), so they are saved
  // as they stand.
  g_main_settings.v.store(kPackedProgramVersion, std::memory_order_relaxed);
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
