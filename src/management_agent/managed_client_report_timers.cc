// The reports a connected agent sends on its own timers: the share status
// (full every 180 to 299 s, incremental every few seconds), the machine's
// resources and the session statistics; and its tags when they change.
#include <atomic>

#include "base/random_generator.h"
#include "codec/benc_dict.h"
#include "codec/benc_list.h"
#include "core/tag_map.h"
#include "management_agent/agent_reports.h"
#include "management_agent/managed_client.h"
#include "management_agent/report_diff.h"
#include "settings/settings_values.h"

namespace zuza {

int64_t ManagedClient::DrawFullStatusInterval() {
  return kFullStatusMinSeconds + RandomUInt32() % kFullStatusSpreadSeconds;
}

int64_t ManagedClient::StatusInterval() {
  return g_main_settings.agent_status_update_interval.load(std::memory_order_relaxed);
}

int64_t ManagedClient::ResourcesInterval() {
  return g_main_settings.agent_resources_update_interval.load(std::memory_order_relaxed);
}

int64_t ManagedClient::StatsInterval() {
  return g_main_settings.agent_stats_update_interval.load(std::memory_order_relaxed);
}

void ManagedClient::RunReportTimers(int64_t now) {
  if (full_status_timer_.IsDue(now)) {
    SendStatus(true, nullptr);
    full_status_timer_.Fire(now);
    status_timer_.Fire(now);
    full_status_timer_.interval = DrawFullStatusInterval();
  } else if (status_timer_.IsDue(now)) {
    status_timer_.Fire(now);
    SendStatus(false, nullptr);
    status_timer_.interval = StatusInterval();
  }
  if (resources_timer_.IsDue(now)) {
    resources_timer_.Fire(now);
    SendResources();
    resources_timer_.interval = ResourcesInterval();
  }
  if (stats_timer_.IsDue(now)) {
    stats_timer_.Fire(now);
    SendStats();
    stats_timer_.interval = StatsInterval();
  }
}

void ManagedClient::SendResources() {
  BencodedDict delta;
  if (!DiffReportDict(context_.last_resources, BuildResourcesReport(), delta)) return;
  delta.SetTextCStr("m", "resources");
  SendMessage(delta, false);
}

void ManagedClient::SendStats() {
  if (g_main_settings.collect_stats.load(std::memory_order_relaxed) == 0) return;
  const int32_t interval = g_main_settings.agent_stats_update_interval.load(std::memory_order_relaxed);
  // A negative interval is as meaningless to the averages as 0.
  if (interval <= 0) return;
  BencodedDict stats;
  CollectAgentStats(stats, interval);
  BencodedDict message;
  message.SetText("stats", stats.ToJson());
  message.SetTextCStr("m", "stats");
  SendMessage(message, false);
}

void ManagedClient::OnAgentTagsChanged(const TagMap& tags) {
  BencodedDict message;
  message.SetTextCStr("m", "tags");
  message.SetCopy("tags", BencView(TagsToBencodedList(tags)));
  SendMessage(message, false);
}

}  // namespace zuza
