#pragma once
// Tests that use the process-wide settings tables start from every setting at
// its default and no read-only marks, whatever ran before them.

#include <gtest/gtest.h>

#include "settings/setting_descriptors.h"
#include "settings/setting_ops.h"

namespace zuza {

class GlobalSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::span<const SettingTable> tables = GetSettingTables();
    for (size_t table = 0; table < tables.size(); ++table) {
      for (size_t index = 0; index < tables[table].entries.size(); ++index) {
        GlobalSettingId id = static_cast<GlobalSettingId>(table << 16 | index);
        ASSERT_TRUE(ResetSettingToDefault(id)) << tables[table].entries[index].name;
        tables[table].entries[index].read_only = 0;
      }
    }
  }

  static GlobalSettingId Id(const char* name) {
    GlobalSettingId id = FindSettingId(name);
    EXPECT_NE(id, kNoGlobalSettingId) << name;
    return id;
  }

  static std::string Value(const char* name) { return GetSettingValueText(Id(name)).value_or("<none>"); }
};

}  // namespace zuza
