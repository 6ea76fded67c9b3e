#pragma once
// Tests that use the process-wide settings tables start from every setting at
// its default and no read-only marks, whatever ran before them.

#include <gtest/gtest.h>

#include "settings/setting_ops.h"
#include "support/global_settings_defaults.h"

namespace zuza {

class GlobalSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetGlobalSettingsToDefaults(); }

  static GlobalSettingId Id(const char* name) {
    GlobalSettingId id = FindSettingId(name);
    EXPECT_NE(id, kNoGlobalSettingId) << name;
    return id;
  }

  static std::string Value(const char* name) { return GetSettingValueText(Id(name)).value_or("<none>"); }
};

}  // namespace zuza
