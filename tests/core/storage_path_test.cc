#include "core/storage_path.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "util/linux/LinuxVavoPlatformApi.h"

namespace {

TEST(StoragePath, JoinsFileNamesAndFeedsThePlatformLayer) {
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

TEST(StoragePath, ConfiguredPathDefaultsToTheWorkingDirectory) {
  SetConfiguredStoragePath("/srv/zuza/");
  EXPECT_EQ(GetConfiguredStoragePath(), "/srv/zuza/");
  SetConfiguredStoragePath(nullptr);
  EXPECT_EQ(GetConfiguredStoragePath(), "./");
}

}  // namespace
