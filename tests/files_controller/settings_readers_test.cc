// The folder settings as the controller reads them: each setting through
// the folder's store, combined with what the storage and the measured file
// system allow.

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <string>

#include "base/bytevector.h"
#include "entries/pv_info.h"
#include "entries/vavo_file_entry.h"
#include "files/vavo_file_info.h"
#include "files_controller/entry_helpers_fixture.h"
#include "files_controller/storage_traits_bridge.h"
#include "files_controller/vavo_files_controller.h"
#include "identity/folder_key.h"
#include "identity/unmanaged_folder_key.h"
#include "identity/vavo_secret.h"
#include "permissions/fs_acl_base.h"
#include "platform/monotonic_clock.h"
#include "settings/setting_ids.h"
#include "settings/transfer_settings.h"
#include "support/fake_clock.h"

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

TEST_F(SettingsReadersTest, AFileIsIndexedWithinTheAgeWindowOrWhenItsTimeLiesAhead) {
  FakeClock clock;  // the wall clock stands at 1,700,000,000
  const int64_t now = GetWallClockSeconds();
  constexpr int64_t kMinute = 60;
  constexpr int64_t kHour = 3600;
  struct Case {
    const char* what;
    int32_t min_age;
    int32_t max_age;
    int64_t age;
    bool accepted;
  };
  const Case cases[] = {
      {"no window, new", 0, 0, 0, true},
      {"no window, old", 0, 0, 400 * 24 * kHour, true},
      {"at most an hour old, two hours old", 0, 3600, 2 * kHour, false},
      {"at most an hour old, a minute old", 0, 3600, kMinute, true},
      {"at most an hour old, exactly an hour", 0, 3600, kHour, true},
      {"at least a minute old, just written", 60, 0, 0, false},
      {"at least a minute old, ten seconds old", 60, 0, 10, false},
      {"at least a minute old, a year old", 60, 0, 365 * 24 * kHour, true},
      {"a minute to an hour, half an hour", 60, 3600, 30 * kMinute, true},
      {"a minute to an hour, two hours", 60, 3600, 2 * kHour, false},
      {"a minute to an hour, thirty seconds", 60, 3600, 30, false},
      {"a minute to an hour, exactly a minute", 60, 3600, kMinute, true},
      {"a minute to an hour, time ahead", 60, 3600, -kHour, true},
      {"at most an hour old, time ahead", 0, 3600, -2 * kHour, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    settings_->SetByIndex(kScannerMinFileAge, c.min_age);
    settings_->SetByIndex(kScannerMaxFileAge, c.max_age);
    EXPECT_EQ(controller_->IsFileAgeAccepted(now - c.age), c.accepted);
  }
}

TEST_F(SettingsReadersTest, OnlyLinksAndRegularFilesAreFilteredBeforeIndexing) {
  FakeClock clock;
  const std::string file = dir_.WriteFile("file", "x");
  const std::string folder = dir_.MakeDirs("folder");
  const std::string link = dir_.Symlink("link", "file");
  // All three two hours old; the window takes files up to an hour old.
  for (const std::string& path : {file, folder, link}) {
    const timespec times[2] = {{static_cast<time_t>(GetWallClockSeconds() - 7200), 0},
                               {static_cast<time_t>(GetWallClockSeconds() - 7200), 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
  }
  struct Case {
    bool ignore_symlinks;
    int32_t max_age;
    bool file, folder, link;
  };
  const Case cases[] = {
      {false, 0, true, true, true},
      {true, 0, true, true, false},
      {false, 3600, false, true, true},  // the age applies to regular files alone
      {true, 3600, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "ignore_symlinks " << c.ignore_symlinks << " max " << c.max_age);
    settings_->SetByIndex(kIgnoreSymlinks, c.ignore_symlinks);
    settings_->SetByIndex(kScannerMaxFileAge, c.max_age);
    EXPECT_EQ(controller_->ShouldIndexFile(GetVavoFileInfo(file, 1)), c.file);
    EXPECT_EQ(controller_->ShouldIndexFile(GetVavoFileInfo(folder, 1)), c.folder);
    EXPECT_EQ(controller_->ShouldIndexFile(GetVavoFileInfo(link, 1)), c.link);
  }
}

TEST_F(SettingsReadersTest, FlagsOfDiskWorkFollowTheirSettings) {
  struct Case {
    const char* what;
    bool fix_paths;
    int32_t acl_mode;
    bool lazy;
    bool async_io;
    std::optional<bool> async_probe;
    bool db_in_prefs;
    // Expected.
    uint32_t fixes;
    bool use_async_io;
    int64_t drive_id;
  };
  const Case cases[] = {
      {"defaults", true, 0, true, false, std::nullopt, false, VavoFilesController::kPathFixCase, false, -2},
      {"ACLs, no case fixes", false, 1, false, true, std::nullopt, true, VavoFilesController::kPathFixAcl,
       false, -1},
      {"both fixes, async I/O working", true, 2, true, true, true, false,
       VavoFilesController::kPathFixCase | VavoFilesController::kPathFixAcl, true, -2},
      {"async I/O found broken", false, 0, true, true, false, false, 0, false, -2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Remake();
    settings_->SetByIndex(kFixConflictingPaths, c.fix_paths);
    settings_->SetByIndex(kPosixFsAclMode, c.acl_mode);
    settings_->SetByIndex(kLazyIndexing, c.lazy);
    settings_->SetByIndex(kAsyncIo, c.async_io);
    settings_->SetByIndex(kDbLocateInPrefsFolder, c.db_in_prefs);
    if (c.async_probe) controller_->GetFSProbes().asyncIoSupported.Record(*c.async_probe);
    // A writable folder on local storage follows identities by default.
    EXPECT_EQ(controller_->GetPathFixFlags(VavoFilesController::kPathFixFileId),
              c.fixes | VavoFilesController::kPathFixFileId);
    EXPECT_EQ(controller_->GetPathFixFlags(0), c.fixes);
    EXPECT_EQ(controller_->IsLazyIndexing(), c.lazy);
    EXPECT_EQ(controller_->UseAsyncIo(), c.use_async_io);
    EXPECT_EQ(controller_->GetDiskDriveId(), c.drive_id);  // no disk workers here: key -1
  }
}

TEST_F(SettingsReadersTest, FilesAreFollowedByIdentityWhereStorageKeyAndSettingAllow) {
  const std::shared_ptr<FolderKey> writable = UnmanagedFolderKey::Create(*VavoSecret::GenerateReadWrite());
  const std::shared_ptr<FolderKey> read_only =
      UnmanagedFolderKey::Create(writable->GetSecret()->GetReadOnlyText());
  struct Case {
    const char* what;
    bool storage_ids;
    bool writable;
    bool setting;
    bool expected;
  };
  const Case cases[] = {
      {"writable, setting on", true, true, true, true},
      {"writable, setting off", true, true, false, false},
      {"storage without identities", false, true, true, false},
      {"a key that cannot write", true, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StorageTraits traits;
    traits.file_ids = c.storage_ids;
    ScopedStorageTraits storage(traits);
    Remake(c.writable ? writable : read_only);
    settings_->SetByIndex(kFsQueryFileId, c.setting);
    EXPECT_EQ(controller_->ShouldQueryFileId(), c.expected);
    EXPECT_EQ(controller_->GetPathFixFlags(VavoFilesController::kPathFixFileId) &
                  VavoFilesController::kPathFixFileId,
              c.expected ? VavoFilesController::kPathFixFileId : 0u);
  }
}

TEST_F(SettingsReadersTest, TheOwnerHashesOnlyFilesWithDataAndNoHashWhenTheFolderSaysSo) {
  VavoFileEntry* unhashed = Add("unhashed");
  unhashed->size = 10;
  VavoFileEntry* hashed = Add("hashed");
  hashed->size = 10;
  hashed->file_hash.Assign(ByteVector(20, 1));
  VavoFileEntry* empty = Add("empty");  // size 0
  VavoFileEntry* folder = Add("folder", EntryType::kFolder);
  for (const bool force : {true, false}) {
    SCOPED_TRACE(force);
    settings_->SetByIndex(kTransferJobForceOwnerToHashFile, force);
    EXPECT_EQ(controller_->ShouldOwnerHashFile(unhashed), force);
    EXPECT_FALSE(controller_->ShouldOwnerHashFile(hashed));
    EXPECT_FALSE(controller_->ShouldOwnerHashFile(empty));
    EXPECT_FALSE(controller_->ShouldOwnerHashFile(folder));
  }
}

TEST_F(SettingsReadersTest, OverwritingChangesIsAFolderSettingOfItsOwn) {
  auto sibling = std::make_shared<TransferSettings>(settings_->GetRootShared());
  controller_->SetOverwriteChanges(true);
  EXPECT_TRUE(settings_->Get<bool>(kOverwriteChanges));
  EXPECT_TRUE(settings_->HasLocalValue(kOverwriteChanges));
  EXPECT_FALSE(sibling->Get<bool>(kOverwriteChanges));
  controller_->SetOverwriteChanges(false);
  EXPECT_FALSE(settings_->Get<bool>(kOverwriteChanges));
}

}  // namespace

}  // namespace zuza
