#pragma once
// A fixture for reading vavo.conf texts: files in a fresh directory, the
// process-wide values that a read must leave alone and an application sets
// put back before and after each test, and the configuration's log lines
// captured. The application's own fixture (config_apply/) adds what only the
// application reaches.

#include <atomic>
#include <cstdint>
#include <string>

#include "base/log.h"
#include "config/vavo_config.h"
#include "files/pid_file_path.h"
#include "netconfig/webui_config_switches.h"
#include "netconfig/webui_settings.h"
#include "settings/advanced_settings.h"
#include "settings/global_settings_test.h"
#include "settings/storage_path.h"
#include "support/capture_log.h"
#include "support/temp_dir.h"

namespace zuza {

class VavoConfigTest : public GlobalSettingsTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Writes the text as a file of the temporary directory and reads it into
  // config_; the result of LoadFile.
  bool Load(const std::string& text, const std::string& name = "vavo.conf");

  TempDir dir_;
  VavoConfig config_;
  CaptureLog log_;
  std::atomic<uint32_t> log_mask_{0xFFFFFFFF};
};

// The process-wide values a read or an application of vavo.conf sets, of
// the libraries below the application.
inline void ResetConfigProcessValues() {
  SetStoragePath("");
  SetPidFilePath("");
  SetWebUIAllowEmptyPassword(true);
  SetWebUIContext("");
  SetWebUIListenerConfig({});
  SetUserInterfaceFlag(false);
  // Not a row of the settings tables, which the base fixture resets.
  g_webui_settings.listen.Set(std::nullopt);
  AdvancedSettings::Instance().Clear();
}

inline void VavoConfigTest::SetUp() {
  GlobalSettingsTest::SetUp();
  ResetConfigProcessValues();
  SetLogMaskSource(&log_mask_);
}

inline void VavoConfigTest::TearDown() {
  SetLogMaskSource(nullptr);
  ResetConfigProcessValues();
}

inline bool VavoConfigTest::Load(const std::string& text, const std::string& name) {
  return config_.LoadFile(dir_.WriteFile(name, text));
}

}  // namespace zuza
