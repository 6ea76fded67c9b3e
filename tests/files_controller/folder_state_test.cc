// The folder's state as status displays and transfers read it: counts of
// files held and missing, the transfer-job file limit, the folder's kind,
// its newest time, piece transfers on storage that stages uploads, and the
// access error that refuses work.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "database/sqlite_db.h"
#include "database/synced_files_db.h"
#include "database/vavo_db.h"
#include "entries/entry_signature.h"
#include "entries/entry_test_keys.h"
#include "entries/vavo_file_entry.h"
#include "entries/vavo_file_entry_tree.h"
#include "files/path_vector.h"
#include "files_controller/entry_helpers_fixture.h"
#include "files_controller/files_controller_db_fixture.h"
#include "files_controller/storage_traits_bridge.h"
#include "files_controller/vavo_files_controller.h"
#include "identity/folder_key.h"
#include "identity/unmanaged_folder_key.h"
#include "identity/vavo_secret.h"
#include "platform/clock_cache.h"
#include "platform/vavo_error.h"
#include "settings/setting_ids.h"
#include "settings/transfer_settings.h"
#include "support/capture_log.h"

namespace zuza {

namespace {

using FolderStateTest = EntryHelpersTest;

TEST_F(FolderStateTest, FilesAreCountedAsHeldOrMissingByWhatThisDeviceWants) {
  auto file = [&](const std::string& path, int64_t size, uint32_t have) {
    VavoFileEntry* entry = Add(path);
    entry->size = size;
    entry->total_pieces = 4;
    entry->have_pieces = have;
    return entry;
  };
  file("held", 100, 4);
  file("partial", 200, 1);
  file("absent", 400, 0);
  file("deselected", 800, 0)->SetSelectedForDownload(false);
  file("ignored", 1600, 4)->SetIgnored(true);
  file("deleted", 3200, 0)->state = EntryState::kDeleted;
  VavoFileEntry* gone = Add("gone", EntryType::kFolder);
  file("gone/under", 6400, 0);
  gone->state = EntryState::kDeleted;                           // what lies below is gone too
  Add("empty_held", EntryType::kEmpty)->SetExistsOnDisk(true);  // no file type: not counted
  Add("folder", EntryType::kFolder)->SetExistsOnDisk(true);
  VavoFileEntry* no_data = Add("no_data");  // a file of size 0
  no_data->SetExistsOnDisk(true);

  const VavoFilesController::FileCount held = controller_->CountLocalFiles();
  EXPECT_EQ(held.count, 2u);  // held, no_data
  EXPECT_EQ(held.bytes, 100u);
  const VavoFilesController::FileCount missing = controller_->CountMissingFiles();
  EXPECT_EQ(missing.count, 2u);  // partial, absent
  EXPECT_EQ(missing.bytes, 600u);
}

TEST_F(FolderStateTest, TheFileLimitAppliesWhileTheControllerIsNotExempt) {
  Add("a");
  Add("b", EntryType::kFolder);
  struct Case {
    int32_t limit;
    bool exempt;
    bool reached;
    bool iterative;
  };
  const Case cases[] = {
      {0, false, false, false},  // no limit
      {2, false, true, true},   {3, false, false, true},   {2, true, false, false},
      {1, false, true, true},   {-1, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "limit " << c.limit << " exempt " << c.exempt);
    settings_->SetByIndex(kTransferJobFilesLimit, c.limit);
    controller_->SetFilesLimitExempt(c.exempt);
    EXPECT_EQ(controller_->IsContinuousFileTransfer(), c.exempt);
    EXPECT_EQ(controller_->IsIterativeFileTransfer(), c.iterative);
    EXPECT_EQ(controller_->IsFilesLimitReached(), c.reached);
  }
}

TEST_F(FolderStateTest, TheOwnersWordOnAnArchiveFolderWinsOverItsKind) {
  CaptureLog log;
  EXPECT_FALSE(controller_->IsArchiveFolder());
  EXPECT_FALSE(log.Contains("assert failed"));
  controller_->SetArchiveFolder(true);  // a read-write kind told it is an archive
  EXPECT_TRUE(controller_->IsArchiveFolder());
  EXPECT_TRUE(log.Contains("assert failed"));
}

TEST_F(FolderStateTest, TheLatestTimeIsTheNewerOfTheKeysSigningAndTheTreesVersions) {
  const std::optional<std::string> signing = VavoSecret::GenerateWithPrefixD();
  ASSERT_TRUE(signing);
  Remake(UnmanagedFolderKey::Create(*signing));
  const int64_t previous_wall = CachedWallClockSeconds.exchange(6000);
  auto insert = [&](const std::string& path, int64_t time) {
    VavoFileEntry entry = VavoFileEntry::ConstructForPath(*controller_->GetFolderKey(), PathVector(path),
                                                          controller_->GetRootPath(), EntryType::kFile);
    entry.time = time;
    return controller_->InsertEntry(entry);
  };
  VavoFileEntry* entry = insert("f", 5000);
  EXPECT_EQ(controller_->GetLatestTime(), 5000);  // never signed with this key
  SignableFileEntry signable(*entry, [] { return int64_t{1}; });
  EXPECT_TRUE(controller_->GetFolderKey()->SignEntry(signable, false));  // at the cached 6000
  EXPECT_EQ(controller_->GetLatestTime(), 6000);
  insert("g", 7000);
  EXPECT_EQ(controller_->GetLatestTime(), 7000);
  CachedWallClockSeconds.store(previous_wall);
}

TEST_F(FolderStateTest, StagedUploadsTakeAFileInPiecesOnlyWhenEachCanBeAPart) {
  struct Case {
    const char* what;
    bool staged;
    EntryType type;
    int64_t size;
    uint32_t pieces;
    bool allowed;
  };
  const Case cases[] = {
      {"local storage", false, EntryType::kFile, 10, 2, true},
      {"big file", true, EntryType::kFile, 1024, 2, true},
      {"smaller than a part", true, EntryType::kFile, 1023, 2, false},
      {"a single piece", true, EntryType::kFile, 4096, 1, false},
      {"a stream", true, EntryType::kStream, 10, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StorageTraits traits;
    traits.staged_uploads = c.staged;
    traits.min_part_size = 1024;
    ScopedStorageTraits storage(traits);
    Remake();
    VavoFileEntry entry;
    entry.type = c.type;
    entry.size = c.size;
    entry.total_pieces = c.pieces;
    EXPECT_EQ(controller_->IsPieceTransferAllowed(&entry), c.allowed);
  }
}

TEST_F(FolderStateTest, ActivityIsNotedAtTheCachedSecond) {
  const int64_t previous = CachedNowSeconds.exchange(777);
  controller_->NoteActivity();
  CachedNowSeconds.store(previous);
  EXPECT_TRUE(controller_->IsScanEverStarted());
  EXPECT_EQ(controller_->GetScanStartTime(), 777);
}

TEST_F(FilesControllerDbTest, WorkIsRefusedWhileADatabaseOrTheIdFileIsInError) {
  auto controller = NewController();
  OnCore([&] { EXPECT_EQ(controller->GetAccessError(false), VAVO_ERROR::SE_NO_ERROR); });
  InitNewFolder(*controller, dir_.MakeDirs("folder"));
  // The ID file's first check, armed at initialisation, would overwrite the
  // error set below.
  WaitUntilControllerIdle(*controller);
  OnCore([&] {
    ASSERT_TRUE(controller->IsInitialized());
    EXPECT_EQ(controller->GetAccessError(false), VAVO_ERROR::SE_NO_ERROR);
    for (SQLiteDb* db : {&controller->GetDatabase()->GetMainDb(), &controller->GetSyncedFilesDb()->GetDb()}) {
      db->SetLastResult(10);  // an I/O error
      EXPECT_EQ(controller->GetAccessError(false), VAVO_ERROR::SE_FS_DATABASE_ERROR) << db->GetPath();
      EXPECT_EQ(controller->GetAccessError(true), VAVO_ERROR::SE_NO_ERROR) << db->GetPath();
      db->ClearError();
    }
    controller->GetMutexFile().SetError(VAVO_ERROR::SE_FS_NO_FOLDER, "missing");
    EXPECT_EQ(controller->GetAccessError(false), VAVO_ERROR::SE_FS_NO_FOLDER);
    EXPECT_EQ(controller->GetAccessError(true), VAVO_ERROR::SE_FS_NO_FOLDER);
    controller->GetMutexFile().SetError(VAVO_ERROR::SE_NO_ERROR, "");
  });
}

TEST_F(FilesControllerDbTest, WhileTheFileLimitAppliesOwnInsertedFilesAreRememberedAsSynced) {
  auto controller =
      NewController([](TransferSettings& settings) { settings.SetByIndex(kTransferJobFilesLimit, 100); });
  InitNewFolder(*controller, dir_.MakeDirs("folder"));
  OnCore([&] {
    auto insert = [&](const std::string& path, EntryType type, bool own) {
      VavoFileEntry entry = VavoFileEntry::ConstructForPath(*controller->GetFolderKey(), PathVector(path),
                                                            controller->GetRootPath(), type);
      entry.state = EntryState::kCreated;
      if (!own) entry.owner = PeerOf(7);
      ASSERT_NE(controller->InsertEntry(entry), nullptr) << path;
    };
    SyncedFilesDB& synced = *controller->GetSyncedFilesDb();
    controller->SetFilesLimitExempt(true);
    insert("exempt", EntryType::kFile, true);
    EXPECT_EQ(synced.GetPendingSizeEstimate(), 0u);

    controller->SetFilesLimitExempt(false);
    insert("own", EntryType::kFile, true);
    const uint64_t one = synced.GetPendingSizeEstimate();
    EXPECT_GT(one, 0u);
    insert("folder", EntryType::kFolder, true);
    insert("peers", EntryType::kFile, false);
    EXPECT_EQ(synced.GetPendingSizeEstimate(), one);
    insert("own link", EntryType::kSymlink, true);
    EXPECT_EQ(synced.GetPendingSizeEstimate(), 2 * one);
  });
}

}  // namespace

}  // namespace zuza
