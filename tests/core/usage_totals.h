#pragma once
// The lifetime traffic totals of the process-wide usage counters set to
// given figures, as a state file holding them would load them (which also
// marks the counters loaded and sets the other counters to 0).

#include <cstdint>

#include "codec/benc_dict.h"
#include "core/usage_counters.h"
#include "settings/settings_view.h"

namespace zuza {

inline void SetUsageTotals(int64_t download, int64_t upload) {
  BencodedDict state;
  BencodedDict* stat = state.AddDict("stat");
  stat->SetInt64("totalUploadBytes", upload);
  stat->SetInt64("totalDownloadDytes", download);
  GetUsageCounters().Load(state, SettingsView(g_main_settings));
}

}  // namespace zuza
