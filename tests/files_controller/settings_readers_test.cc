// The folder settings as the controller reads them: each setting through
// the folder's store, combined with what the storage and the measured file
// system allow.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

#include "entries/pv_info.h"
#include "files_controller/entry_helpers_fixture.h"
#include "files_controller/storage_traits_bridge.h"
#include "files_controller/vavo_files_controller.h"
#include "permissions/fs_acl_base.h"
#include "settings/setting_ids.h"

namespace zuza {

namespace {

using SettingsReadersTest = EntryHelpersTest;

TEST_F(SettingsReadersTest, StorageAndProbesDecideWhatTheSettingsLeaveOpen) {
  StorageTraits local;
  StorageTraits file_share;
  file_share.cloud = true;
  StorageTraits object_store;
  object_store.cloud = true;
  object_store.folders = false;
  object_store.permissions = false;
  object_store.set_times = false;
  struct Case {
    const char* what;
    StorageTraits storage;
    int32_t acl_mode = 0;
    int32_t mtime_resolution = -1;
    std::optional<int32_t> probed_resolution = std::nullopt;
    int32_t exact_timestamps = -1;
    int32_t exact_ctime = -1;
    bool flat_setting = true;
    // Expected.
    PosixAclMode acl;
    int64_t resolution;
    PVTimeMode mtime_mode;
    PVTimeMode ctime_mode;
    bool flat;
  };
  const Case cases[] = {
      {.what = "local defaults",
       .storage = local,
       .acl = PosixAclMode::kOff,
       .resolution = 0,
       .mtime_mode = PVTimeMode::kMineMayBeNewer,
       .ctime_mode = PVTimeMode::kMineMayBeNewer,
       .flat = false},
      {.what = "local, ACLs by name, probed resolution",
       .storage = local,
       .acl_mode = 2,
       .probed_resolution = 2,
       .acl = PosixAclMode::kNames,
       .resolution = 2,
       .mtime_mode = PVTimeMode::kMineMayBeNewer,
       .ctime_mode = PVTimeMode::kMineMayBeNewer,
       .flat = false},
      {.what = "local, resolution and modes set",
       .storage = local,
       .acl_mode = 1,
       .mtime_resolution = 5,
       .probed_resolution = 2,
       .exact_timestamps = 0,
       .exact_ctime = 3,
       .acl = PosixAclMode::kIds,
       .resolution = 5,
       .mtime_mode = PVTimeMode::kWithinTolerance,
       .ctime_mode = PVTimeMode::kIgnore,
       .flat = false},
      {.what = "file share that keeps times and folders",
       .storage = file_share,
       .acl_mode = 1,
       .acl = PosixAclMode::kIds,
       .resolution = 0,
       .mtime_mode = PVTimeMode::kMineMayBeNewer,
       .ctime_mode = PVTimeMode::kMineMayBeNewer,
       .flat = false},
      {.what = "object store",
       .storage = object_store,
       .acl_mode = 1,
       .acl = PosixAclMode::kOff,
       .resolution = 0,
       .mtime_mode = PVTimeMode::kMineMayBeOlder,
       .ctime_mode = PVTimeMode::kMineMayBeOlder,
       .flat = true},
      {.what = "object store, modes set, not flat",
       .storage = object_store,
       .exact_timestamps = 2,
       .exact_ctime = 0,
       .flat_setting = false,
       .acl = PosixAclMode::kOff,
       .resolution = 0,
       .mtime_mode = PVTimeMode::kMineMayBeNewer,
       .ctime_mode = PVTimeMode::kWithinTolerance,
       .flat = false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedStorageTraits storage(c.storage);
    Remake();
    settings_->SetByIndex(kPosixFsAclMode, c.acl_mode);
    settings_->SetByIndex(kFsMtimeResolution, c.mtime_resolution);
    settings_->SetByIndex(kTransferJobExactTimestamps, c.exact_timestamps);
    settings_->SetByIndex(kTransferJobExactCtimeTimestamps, c.exact_ctime);
    settings_->SetByIndex(kFsFlatFilesystem, c.flat_setting);
    if (c.probed_resolution) controller_->GetFSProbes().mtimeResolution.Record(*c.probed_resolution);
    EXPECT_EQ(controller_->GetPosixAclMode(), c.acl);
    EXPECT_EQ(controller_->IsPosixAclEnabled(), c.acl != PosixAclMode::kOff);
    EXPECT_EQ(controller_->GetMtimeResolution(), c.resolution);
    EXPECT_EQ(controller_->GetExactTimestampsMode(), c.mtime_mode);
    EXPECT_EQ(controller_->GetExactCtimeMode(), c.ctime_mode);
    const PVTolerances tolerances = controller_->GetDiskTolerances();
    EXPECT_EQ(tolerances.seconds, c.resolution);
    EXPECT_EQ(tolerances.mtime_mode, c.mtime_mode);
    EXPECT_EQ(tolerances.ctime_mode, c.ctime_mode);
    EXPECT_EQ(controller_->IsFlatFileSystem(), c.flat);
  }
}

}  // namespace

}  // namespace zuza
