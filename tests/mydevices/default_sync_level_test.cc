// The default sync level without a my-devices folder: a level of 0 to 2 is
// stored in the two settings and saved, the current one (-1) is accepted
// without a save, any other is refused; the level shows as -1 until a
// my-devices folder takes it.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "core/core_lock.h"
#include "files/safe_save.h"
#include "identity/user_identity.h"
#include "mydevices/fake_master_folder_host.h"
#include "mydevices/master_folder_controller.h"
#include "settings/settings_file.h"
#include "settings/settings_values.h"
#include "settings/storage_path.h"
#include "support/capture_log.h"
#include "support/global_settings_defaults.h"
#include "support/temp_dir.h"

namespace zuza {

namespace {

class DefaultSyncLevelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetGlobalSettingsToDefaults();
    SetStoragePath(dir_.path());
    MarkSettingsLoaded();
  }
  void TearDown() override {
    ResetGlobalSettingsToDefaults();
    SetStoragePath("");
  }

  std::string SettingsFile() const { return dir_.Path("settings.dat"); }
  // "is_aod" and "md_auto_add_folders" as the settings file holds them.
  std::pair<int, int> Saved() {
    ResetGlobalSettingsToDefaults();
    g_main_settings.is_aod.store(7);
    g_main_settings.md_auto_add_folders.store(7);
    EXPECT_EQ(LoadSettings(), kLoadOk);
    return {g_main_settings.is_aod.load(), g_main_settings.md_auto_add_folders.load()};
  }

  CoreLock lock_;
  TempDir dir_;
  CaptureLog log_;
  FakeMasterFolderHost host_;
  MasterFolderController controller_{&host_};
};

TEST_F(DefaultSyncLevelTest, ALevelIsStoredAndSavedButShowsOnlyWithAMyDevicesFolder) {
  const struct {
    int32_t level;
    bool accepted;
    bool saved;
    int aod;  // the settings after the call
    int auto_add;
  } cases[] = {
      {1, true, true, 0, 1},          {0, true, true, 0, 0},  {2, true, true, 1, 1},
      {-1, true, false, 1, 1},        {3, false, true, 1, 1}, {-2, false, true, 1, 1},
      {INT32_MAX, false, true, 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.level);
    ResetGlobalSettingsToDefaults();
    unlink(SettingsFile().c_str());
    log_.Clear();
    EXPECT_EQ(controller_.SetDefaultVavoLevel(c.level), c.accepted);
    EXPECT_EQ(g_main_settings.is_aod.load(), c.aod);
    EXPECT_EQ(g_main_settings.md_auto_add_folders.load(), c.auto_add);
    EXPECT_EQ(controller_.GetDefaultVavoLevel(), -1);
    EXPECT_EQ(log_.Contains("assert failed"), !c.accepted);
    EXPECT_EQ(access(SettingsFile().c_str(), F_OK) == 0, c.saved);
    if (c.saved) {
      EXPECT_EQ(Saved(), std::make_pair(c.aod, c.auto_add));
    }
  }
}

TEST_F(DefaultSyncLevelTest, EachLevelSetsBothSettingsWhateverTheyHeld) {
  for (const int held_aod : {0, 1}) {
    for (const int held_auto_add : {0, 1}) {
      for (const int32_t level : {0, 1, 2}) {
        g_main_settings.is_aod.store(static_cast<uint8_t>(held_aod));
        g_main_settings.md_auto_add_folders.store(static_cast<uint8_t>(held_auto_add));
        EXPECT_EQ(controller_.GetDefaultVavoLevel(), -1);
        ASSERT_TRUE(controller_.SetDefaultVavoLevel(level));
        EXPECT_EQ(g_main_settings.is_aod.load(), level == 2 ? 1 : 0) << held_aod << held_auto_add << level;
        EXPECT_EQ(g_main_settings.md_auto_add_folders.load(), level == 0 ? 0 : 1)
            << held_aod << held_auto_add << level;
      }
    }
  }
}

}  // namespace
}  // namespace zuza
