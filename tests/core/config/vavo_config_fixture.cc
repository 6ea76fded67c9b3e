#include "core/config/vavo_config_fixture.h"

#include "core/settings/advanced_settings.h"
#include "core/storage_path.h"
#include "fs/util/pid_file_path.h"
#include "net/http/webui_config_switches.h"
#include "util/log.h"

namespace {

void ResetProcessValues() {
  SetStoragePath("");
  SetPidFilePath("");
  SetWebUIAllowEmptyPassword(true);
  SetWebUIContext("");
  AdvancedSettings::Instance().Clear();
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
