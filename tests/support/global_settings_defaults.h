#pragma once
// Puts every process-wide setting back to its default, without read-only
// marks, as a daemon starts: a test's checks then do not depend on what ran
// before it.

#include <gtest/gtest.h>

#include <span>

#include "settings/setting_descriptors.h"
#include "settings/setting_ops.h"

namespace zuza {

inline void ResetGlobalSettingsToDefaults() {
  std::span<const SettingTable> tables = GetSettingTables();
  for (size_t table = 0; table < tables.size(); ++table) {
    for (size_t index = 0; index < tables[table].entries.size(); ++index) {
      const GlobalSettingId id = static_cast<GlobalSettingId>(table << 16 | index);
      ASSERT_TRUE(ResetSettingToDefault(id)) << tables[table].entries[index].name;
      tables[table].entries[index].read_only = 0;
    }
  }
}

}  // namespace zuza
