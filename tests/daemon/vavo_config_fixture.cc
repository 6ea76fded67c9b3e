#include "core/config/vavo_config_fixture.h"

#include "core/settings/advanced_settings.h"
#include "core/storage_path.h"
#include "fs/util/pid_file_path.h"
#include "logging/debug_options.h"
#include "net/http/webui_config_switches.h"
#include "net/http/webui_settings.h"
#include "util/log.h"

namespace {

void ResetProcessValues() {
  SetStoragePath("");
  SetPidFilePath("");
  SetWebUIAllowEmptyPassword(true);
  SetWebUIContext("");
  SetWebUIListenerConfig({});
  SetUserInterfaceFlag(false);
  // Not a row of the settings tables, which the base fixture resets.
  g_webui_settings.listen.Set(std::nullopt);
  AdvancedSettings::Instance().Clear();
  if (DebugOptions* options = GetDebugOptions()) options->features_mask = 0;
}

}  // namespace

void VavoConfigTest::SetUp() {
  GlobalSettingsTest::SetUp();
  ResetProcessValues();
  SetLogMaskSource(&log_mask_);
}

void VavoConfigTest::TearDown() {
  SetLogMaskSource(nullptr);
  ResetProcessValues();
}

bool VavoConfigTest::Load(const std::string& text, const std::string& name) {
  return config_.LoadFile(dir_.WriteFile(name, text));
}

void VavoConfigTest::SetFeatures(uint32_t mask) {
  CreateDebugOptions()->features_mask = mask;
  // Made for the first time, the options publish their own log mask.
  SetLogMaskSource(&log_mask_);
}
