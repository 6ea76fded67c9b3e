#include "settings/storage_path.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "platform/linux_vavo_platform_api.h"
#include "support/capture_log.h"
#include "support/temp_dir.h"

namespace zuza {

namespace {

TEST(StoragePath, JoinsFileNamesAndFeedsThePlatformLayer) {
  // No storage folder names no file: joined with nothing, the name would be
  // a file of the root folder.
  SetStoragePath("");
  EXPECT_EQ(GetStorageFilePath("FileDelayConfig"), std::nullopt);

  TempDir dir;
  SetStoragePath(dir.path());
  EXPECT_EQ(GetStoragePath(), dir.path());
  EXPECT_EQ(GetStorageFilePath("debug.txt"), dir.path() + "/debug.txt");
  // The volume id is read from the storage folder, which now exists.
  EXPECT_FALSE(VavoPlatformAPI::GetVolumeId().empty());

  SetStoragePath(std::string(5000, 'a'));
  EXPECT_EQ(GetStoragePath().size(), 4096u);
  SetStoragePath("");
  SetStoragePathSource(nullptr);
}

TEST(StoragePath, ConfiguredPathIsMadeOnRequest) {
  // Whatever an earlier test configured, none means the working directory.
  SetConfiguredStoragePath(nullptr);
  EXPECT_EQ(GetConfiguredStoragePath(false), "./");
  TempDir dir;
  std::string nested = dir.Path("a/b/storage");
  SetConfiguredStoragePath(nested.c_str());
  EXPECT_EQ(GetConfiguredStoragePath(false), nested);
  EXPECT_EQ(GetConfiguredStoragePath(true), nested);
  EXPECT_TRUE(std::filesystem::is_directory(nested));

  // A plain file where a folder must go: logged (EEXIST), and the path still
  // given.
  std::string blocked = dir.WriteFile("file", "") + "/storage";
  SetConfiguredStoragePath(blocked.c_str());
  CaptureLog log;
  EXPECT_EQ(GetConfiguredStoragePath(true), blocked);
  EXPECT_TRUE(log.Contains("Failed to create storage \"" + blocked + "\" error: 17"));

  // The storage folder itself holds keys and state: its owner's alone; an
  // existing one is taken as it is.
  struct stat st {};
  ASSERT_EQ(stat(nested.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(chmod(nested.c_str(), 0750), 0);
  EXPECT_TRUE(CreateStorageFolder(nested + "/"));
  ASSERT_EQ(stat(nested.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0750u);

  SetConfiguredStoragePath("");
  EXPECT_EQ(GetConfiguredStoragePath(false), ".");
  SetConfiguredStoragePath(nullptr);
  EXPECT_EQ(GetConfiguredStoragePath(false), "./");
}

}  // namespace

}  // namespace zuza
