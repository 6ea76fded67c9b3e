#pragma once
// StatTestGuard: gives a test the process-wide collector as a new
// process has it (queueing, counters unloaded) with the host installed, and
// puts it back so at the end; on the thread that stands for the core
// message thread, under the core lock.

#include <cstdint>
#include <memory>
#include <vector>

#include "codec/benc_dict.h"
#include "core/core_lock.h"
#include "core/usage_counters.h"
#include "settings/settings_view.h"
#include "statistics/stat.h"
#include "statistics/fake_session_stat_host.h"

namespace zuza {

class StatTestGuard {
 public:
  explicit StatTestGuard(SessionStatHost* host) {
    CoreLock lock;
    GetStat().Reset();
    GetStat().SetHost(host);
  }
  ~StatTestGuard() {
    CoreLock lock;
    GetStat().CloseConnections();
    GetStat().SetHost(nullptr);
    GetStat().Reset();
  }
  StatTestGuard(const StatTestGuard&) = delete;
  StatTestGuard& operator=(const StatTestGuard&) = delete;

  // The counters as a state file without them loads them.
  static void LoadCounters() { GetUsageCounters().Load(BencodedDict(), SettingsView(g_main_settings)); }
};

}  // namespace zuza
