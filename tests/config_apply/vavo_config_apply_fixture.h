#pragma once
// A fixture for applying read vavo.conf texts: the reading fixture, with an
// applier of its record, and with what only an application reaches (the
// default folder configuration, the debug features) put back before and
// after each test.

#include <cstdint>

#include "config/vavo_config_fixture.h"
#include "config_apply/vavo_config_applier.h"
#include "folder_config/folder_config.h"
#include "logging/debug_options.h"

namespace zuza {

// Every process-wide value a read or an application of vavo.conf sets.
inline void ResetAppliedProcessValues() {
  ResetConfigProcessValues();
  FolderConfig::ClearRegistry();
  if (DebugOptions* options = GetDebugOptions()) options->features_mask = 0;
}

class VavoConfigApplyTest : public VavoConfigTest {
 protected:
  void SetUp() override {
    VavoConfigTest::SetUp();
    ResetAppliedProcessValues();
  }
  void TearDown() override {
    ResetAppliedProcessValues();
    VavoConfigTest::TearDown();
  }

  // Sets the debug features mask; the fixture clears it again.
  void SetFeatures(uint32_t mask) {
    CreateDebugOptions()->features_mask = mask;
    // Made for the first time, the options publish their own log mask.
    SetLogMaskSource(&log_mask_);
  }

  VavoConfigApplier applier_{config_};
};

}  // namespace zuza
