#include "settings/global_setting_helpers.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/clock_cache.h"
#include "platform/linux_vavo_platform_api.h"
#include "platform/path_macros.h"
#include "settings_storage_test.h"
#include "support/fake_clock.h"

namespace zuza {

namespace {

using GlobalSettingHelpers = SettingsStorageTest;

TEST_F(GlobalSettingHelpers, FilesDefaultPathFallsBackToThePlatformDefault) {
  std::string fallback = GetFilesDefaultPathOrDefault();
  EXPECT_EQ(fallback, VavoPlatformAPI::GetDefaultFoldersPath());
  EXPECT_EQ(fallback.substr(fallback.size() - 13), "/Quorvik Zuza");
  SetFilesDefaultPath("/srv/sync");
  EXPECT_EQ(GetFilesDefaultPathOrDefault(), "/srv/sync");
  SetFilesDefaultPath(nullptr);
  EXPECT_EQ(GetFilesDefaultPathOrDefault(), fallback);

  EXPECT_EQ(GetFoldersStoragePathOrDefault(), fallback);
  SetFoldersStoragePath("/srv/folders");
  EXPECT_EQ(GetFoldersStoragePathOrDefault(), "/srv/folders");
  SetFoldersStoragePath(nullptr);
  EXPECT_EQ(GetFoldersStoragePathOrDefault(), fallback);
}

TEST_F(GlobalSettingHelpers, FolderLocationSettersSaveAtOnce) {
  SetFoldersStoragePath("/srv/folders");
  EXPECT_EQ(Value("folders_storage_path"), "/srv/folders");
  EXPECT_EQ(SavedTree().AsDict()->GetString("folders_storage_path"), "/srv/folders");
  SetFilesDefaultPath("/srv/files");
  EXPECT_EQ(SavedTree().AsDict()->GetString("files_default_path"), "/srv/files");
}

TEST_F(GlobalSettingHelpers, PathMacrosFollowTheFoldersStoragePathHoweverItChanges) {
  SetFoldersStoragePath("/srv/folders");
  EXPECT_EQ(GetFoldersStoragePath(), "/srv/folders");
  ASSERT_TRUE(SetSettingFromText(Id("folders_storage_path"), "/srv/other"));
  EXPECT_EQ(GetFoldersStoragePath(), "/srv/other");
  ASSERT_EQ(LoadSettings(), 0);  // the file saved above
  EXPECT_EQ(GetFoldersStoragePath(), "/srv/folders");
  ASSERT_TRUE(ResetSettingToDefault(Id("folders_storage_path")));
  EXPECT_EQ(GetFoldersStoragePath(), "");
}

TEST_F(GlobalSettingHelpers, InstallTimeIsTheFirstRunsAndSurvivesARestart) {
  FakeClock clock;
  RefreshClockCache();
  EXPECT_EQ(GetInstallTime(), 1700000000);
  clock.AdvanceSeconds(3600);
  RefreshClockCache();
  EXPECT_EQ(GetInstallTime(), 1700000000);

  SaveSettings();
  ASSERT_TRUE(ResetSettingToDefault(Id("install_time")));
  ASSERT_EQ(LoadSettings(), 0);
  EXPECT_EQ(GetInstallTime(), 1700000000);
}

}  // namespace

}  // namespace zuza
