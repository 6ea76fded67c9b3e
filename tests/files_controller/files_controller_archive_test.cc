// The files controller's archive: made by its strategy when the controller
// is initialised, enabled as the global setting or the saved state says,
// stopped with the controller.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "archive/trash_folder_fixture.h"
#include "archive/vavo_trash_folder.h"
#include "codec/benc_dict.h"
#include "core/core_lock.h"
#include "core/run_context.h"
#include "entries/entry_test_keys.h"
#include "file_jobs/files_controller_strategy.h"
#include "files_controller/vavo_files_controller.h"
#include "support/capture_log.h"
#include "support/scoped_log_mask.h"

namespace zuza {

namespace {

class FilesControllerArchiveTest : public TrashFolderTest {
 protected:
  // The test body stands in for the core message thread: it holds the core
  // lock, as that thread does for each pass. First, so it is held until
  // everything below has gone.
  CoreLock core_lock_;
  std::shared_ptr<VavoFilesController> MakeController(int32_t fc_type) {
    RunContext context{SettingsView(g_main_settings)};
    context.set_settings(settings_);
    return VavoFilesController::Create(MakeRunContext(context), fc_type);
  }
};

TEST_F(FilesControllerArchiveTest, ANewFolderArchivesAsTheGlobalSettingSaysExceptTheVirtualKind) {
  struct Case {
    int32_t fc_type;
    uint8_t use_trash;
    bool enabled;
  };
  // An archive folder's own archive is its strategy's (not written yet).
  const Case cases[] = {{0, 1, true}, {0, 0, false}, {1, 1, true}, {2, 1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fc_type);
    ScopedMainSetting<SettingByte, uint8_t> use_trash(g_main_settings.use_synctrash_folder, c.use_trash);
    auto controller = MakeController(c.fc_type);
    controller->SetUpNew(Root(), SecretKey(), false, nullptr, nullptr, {});
    ASSERT_NE(controller->GetStrategy(), nullptr);
    VavoTrashFolder* archive = controller->GetArchive();
    ASSERT_NE(archive, nullptr);
    EXPECT_EQ(archive->IsEnabled(), c.enabled);
    EXPECT_EQ(archive->GetTrashPath(), Archive());
    // Made off the core lock, an enabled archive has its directory.
    EXPECT_EQ(archive->EnsureTrashFolder(), c.enabled);
  }
}

TEST_F(FilesControllerArchiveTest, ARestoredFolderArchivesAsItsSavedStateSays) {
  BencodedDict off;
  off.SetInt("delete_to_trash", 0);
  BencodedDict on;
  on.SetInt("delete_to_trash", 1);
  BencodedDict nested_off;
  nested_off.SetCopy("fc", BencView(off));
  const BencodedDict absent;
  struct Case {
    const char* what;
    const BencodedDict* saved;
    uint8_t use_trash;
    bool enabled;
  };
  const Case cases[] = {
      {"off", &off, 1, false},
      {"on", &on, 0, true},
      {"off under fc", &nested_off, 1, false},
      {"absent, default on", &absent, 1, true},
      {"absent, default off", &absent, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedMainSetting<SettingByte, uint8_t> use_trash(g_main_settings.use_synctrash_folder, c.use_trash);
    auto controller = MakeController(0);
    controller->SetUpFromDict(Root(), SecretKey(), *c.saved, false, nullptr, nullptr, {});
    ASSERT_NE(controller->GetArchive(), nullptr);
    EXPECT_EQ(controller->GetArchive()->IsEnabled(), c.enabled);
  }
}

TEST_F(FilesControllerArchiveTest, StoppingTheControllerEndsAScanOfItsArchive) {
  ScopedLogMask mask(2);
  CaptureLog log;
  auto controller = MakeController(0);
  controller->SetUpNew(Root(), SecretKey(), false, nullptr, nullptr, {});
  // Set up under the core lock, the archive makes its folder when it first
  // needs it, not at once.
  dir_.MakeDirs("root/.vavo/Archive");
  dir_.WriteFile("root/.vavo/Archive/copy", "kept");
  VavoTrashFolder::RemovedCopies removed;
  ASSERT_TRUE(controller->GetArchive()->ScanTrash(30, &removed));
  controller->Stop();
  EXPECT_FALSE(controller->GetArchive()->ScanTrash(30, &removed));
  EXPECT_TRUE(log.Contains("Trash: scan for folder \"" + Archive() + "\" aborted due to shutdown"));
}

}  // namespace

}  // namespace zuza
