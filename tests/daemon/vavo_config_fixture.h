#pragma once
// A fixture for reading and applying vavo.conf texts: files in a fresh
// directory, the process-wide values a read or an application sets (and the
// debug features) put back before and after each test, and the
// configuration's log lines captured.

#include <atomic>
#include <cstdint>
#include <string>

#include "core/config/vavo_config.h"
#include "core/settings/global_settings_test.h"
#include "support/capture_log.h"
#include "support/temp_dir.h"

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
