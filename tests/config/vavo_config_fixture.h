#pragma once
// A fixture for reading and applying vavo.conf texts: files in a fresh
// directory, the process-wide values a read or an application sets (and the
// debug features) put back before and after each test, and the
// configuration's log lines captured.

#include <atomic>
#include <cstdint>
#include <string>

#include "base/log.h"
#include "config/vavo_config.h"
#include "files/pid_file_path.h"
#include "folder_config/folder_config.h"
#include "logging/debug_options.h"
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
  // Sets the debug features mask; the fixture clears it again.
  void SetFeatures(uint32_t mask);

  TempDir dir_;
  VavoConfig config_;
  CaptureLog log_;

 private:
  std::atomic<uint32_t> log_mask_{0xFFFFFFFF};
};

// The process-wide values a read or an application of vavo.conf sets.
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
  FolderConfig::ClearRegistry();
  if (DebugOptions* options = GetDebugOptions()) options->features_mask = 0;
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

inline void VavoConfigTest::SetFeatures(uint32_t mask) {
  CreateDebugOptions()->features_mask = mask;
  // Made for the first time, the options publish their own log mask.
  SetLogMaskSource(&log_mask_);
}

}  // namespace zuza
