// The files controller's saved state: the "fc" dictionary written while it
// loads and once it runs, the preferences folder's name, the ID file.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "codec/benc_dict.h"
#include "codec/benc_entity.h"
#include "codec/bencoding.h"
#include "codec/vavo_serializer.h"
#include "core/core_lock.h"
#include "core/run_context.h"
#include "entries/entry_test_keys.h"
#include "files_controller/files_controller_db_fixture.h"
#include "files_controller/test_files_controller.h"
#include "files_controller/vavo_files_controller.h"
#include "settings/setting_ids.h"
#include "settings/transfer_settings.h"
#include "support/benc_values.h"
#include "support/capture_log.h"
#include "support/file_checks.h"
#include "support/temp_dir.h"
#include "transfer_errors/recording_error_handler.h"

namespace zuza {

namespace {

std::shared_ptr<VavoFilesController> Restore(const std::shared_ptr<TransferSettings>& settings,
                                             const std::string& root, const BencodedDict& saved) {
  RunContext context{SettingsView(g_main_settings)};
  context.set_settings(settings);
  auto controller = VavoFilesController::Create(MakeRunContext(context), 0);
  // Restored as its owner does, on the core thread.
  CoreLock core_lock;
  controller->SetUpFromDict(root, SecretKey(), saved, false, nullptr, nullptr, {});
  return controller;
}

TEST(FilesControllerConfig, ThePreferencesFolderNameIsCheckedAndWrittenToTheSetting) {
  struct Case {
    const char* saved;
    const char* used;
  };
  const Case cases[] = {
      {".vavo", ".vavo"},   {".vavo.", ".vavo."}, {".vavo.x", ".vavo.x"}, {".vavox", ".vavo"},
      {"", ".vavo"},        {"vavo", ".vavo"},    {".vav", ".vavo"},      {".vavo./../outside", ".vavo"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.saved);
    CaptureLog log;
    auto settings = MakeTestFolderSettings();
    BencodedDict saved;
    saved.SetString("prefs_folder_name", c.saved);
    auto controller = Restore(settings, "/data/f", saved);
    EXPECT_EQ(controller->GetPrefsFolderName(), c.used);
    EXPECT_EQ(settings->Get<std::string>(kTransferJobPrefsFolderName), c.used);
    EXPECT_EQ(log.Contains("invalid prefs folder name"), std::string(c.saved) != c.used);
  }
  // Without a root nothing is looked at.
  BencodedDict bad;
  bad.SetString("prefs_folder_name", "bad");
  auto settings = MakeTestFolderSettings();
  auto rootless = Restore(settings, "", bad);
  EXPECT_EQ(rootless->GetPrefsFolderName(), ".vavo");
  EXPECT_EQ(settings->Get<std::string>(kTransferJobPrefsFolderName), ".vavo");
}

TEST(FilesControllerConfig, WhileLoadingTheSavedDictionaryIsWrittenBackUnchanged) {
  BencodedDict saved;
  saved.SetInt("continuous_file_transfer", 0);
  saved.SetString("db_name", "x3.db");
  saved.SetString("unknown_key", "kept as well");
  auto controller = Restore(MakeTestFolderSettings(), "/data/f", saved);
  const ByteVector encoded = saved.Encode();
  EXPECT_EQ(SavedFc(*controller), std::string(encoded.begin(), encoded.end()));
}

TEST(FilesControllerConfig, ARunningControllerSavesItsStateAndIsRestoredFromIt) {
  TempDir dir;
  dir.MakeDirs(".vavo");
  auto settings = MakeTestFolderSettings();
  BencodedDict first;
  first.SetInt("periodic_enabled", 0);
  first.SetInt("delete_to_trash", 0);
  auto controller = Restore(settings, dir.path(), first);
  controller->SetInitialized();
  const std::string fc = SavedFc(*controller);
  // Keys in their fixed order, not sorted.
  EXPECT_LT(fc.find("15:delete_to_trash"), fc.find("25:db_locate_in_prefs_folder"));
  EXPECT_LT(fc.find("17:prefs_folder_name5:.vavo"), fc.find("16:periodic_enabledi0e"));
  EXPECT_NE(fc.find("16:file_ignore_listd"), std::string::npos);
  EXPECT_NE(fc.find("9:fs_probesd"), std::string::npos);

  auto restored = Restore(MakeTestFolderSettings(), dir.path(), DecodeDict(fc));
  EXPECT_FALSE(restored->IsPeriodicEnabled());
  EXPECT_FALSE(restored->IsArchiveEnabled());
  EXPECT_TRUE(restored->IsContinuousFileTransfer());
}

TEST(FilesControllerConfig, TheIdFileIsWrittenOnlyWithTheMutexLockSetting) {
  CoreLock lock;  // reports reach the handler at once
  TempDir dir;
  dir.MakeDirs(".vavo");
  auto handler = std::make_shared<RecordingErrorHandler>();
  auto settings = MakeTestFolderSettings();
  ASSERT_TRUE(settings->SetByIndex(kTransferJobMutexLock, false));
  auto without = MakeTestFilesController(settings, dir.path());
  without->InitMutexFile(false, handler);
  EXPECT_FALSE(EntryExists(dir.Path(".vavo/ID")));

  auto controller = MakeTestFilesController(MakeTestFolderSettings(), dir.path());
  controller->SetMutexIdSuffix(0x0102030405060708ull);
  controller->InitMutexFile(false, handler);
  const ByteVector& share_id = controller->GetFolderKey()->GetKeyId();
  EXPECT_EQ(ContentsOf(dir.Path(".vavo/ID")),
            std::string(share_id.begin(), share_id.end()) + "\x08\x07\x06\x05\x04\x03\x02\x01");
  controller->SetInitialized();
  EXPECT_NE(SavedFc(*controller).find("22:mutex_file_initializedi1e8:mutex_id"), std::string::npos);

  // Restored, the file is checked, not written: a deleted file is an error.
  BencodedDict saved = DecodeDict(SavedFc(*controller));
  unlink(dir.Path(".vavo/ID").c_str());
  auto restored = Restore(MakeTestFolderSettings(), dir.path(), saved);
  restored->LoadMutexFile(saved, handler);
  EXPECT_EQ(restored->GetMutexFile().GetState(), VAVO_ERROR::SE_VAVO_ID_DELETED);
}

TEST_F(FilesControllerDbTest, TheSavedStateOfARunningFolderRestoresItsDatabaseAndIdFile) {
  const std::string root = dir_.MakeDirs("folder");
  auto first = NewController();
  OnCore([&] { first->InitNew(root, SecretKey(), 7, false, false, nullptr, disk_io_, handler_, {}); });
  std::string fc;
  std::string database;
  OnCore([&] {
    fc = SavedFc(*first);
    database = first->GetDatabase()->GetMainDb().GetPath();
  });
  EXPECT_NE(fc.find("7:db_name" + std::to_string(database.size() - database.rfind('/') - 1) + ":"),
            std::string::npos)
      << fc;
  EXPECT_NE(fc.find("10:db_sf_name"), std::string::npos);
  Release(first);

  auto second = NewController();
  InitRestoredFolder(*second, root, DecodeDict(fc), true);
  OnCore([&] {
    EXPECT_EQ(second->GetDatabase()->GetMainDb().GetPath(), database);
    EXPECT_TRUE(second->AreNotificationsStarted());
    EXPECT_TRUE(second->GetMutexFile().IsInitialized());
    EXPECT_EQ(second->GetMutexFile().GetState(), VAVO_ERROR::SE_NO_ERROR);
    // The share id and the folder id.
    EXPECT_EQ(second->GetMutexFile().GetMutexId().size(), second->GetFolderKey()->GetKeyId().size() + 8);
  });
}

}  // namespace

}  // namespace zuza
