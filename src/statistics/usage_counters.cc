#include "statistics/usage_counters.h"

#include <atomic>

#include "settings/settings_values.h"

namespace zuza {

namespace {

std::atomic<uint64_t> g_foreign_packet_bytes{0};

uint64_t ReadTotal(const SettingInt64& setting) {
  const int64_t total = setting.load(std::memory_order_relaxed);
  return total < 0 ? 0 : static_cast<uint64_t>(total);
}

}  // namespace

uint64_t UsageCounters::GetTotalDownloadBytes() { return ReadTotal(g_main_settings.td); }

uint64_t UsageCounters::GetTotalUploadBytes() { return ReadTotal(g_main_settings.tu); }

void UsageCounters::AddForeignPacketBytes(uint64_t bytes) {
  g_foreign_packet_bytes.fetch_add(bytes, std::memory_order_relaxed);
}

uint64_t UsageCounters::GetForeignPacketBytes() { return g_foreign_packet_bytes.load(std::memory_order_relaxed); }

}  // namespace zuza
