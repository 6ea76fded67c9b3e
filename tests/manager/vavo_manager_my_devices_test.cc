// The manager's side of the my-devices folder: a folder made through the
// controller is the one the manager answers for (its identity database,
// the transfers' question whether there is one, the error registry's
// source), and a restart restores it to the controller with its identity;
// leaving it takes it out of the manager and its directory off the disk;
// the folder lists the manager's folders, and a folder's switch of
// selective sync reaches the own device record and its file.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "codec/benc_dict.h"
#include "core/core_listeners.h"
#include "core/core_lock.h"
#include "core/core_state.h"
#include "identity/peer_id.h"
#include "identity/user_identity.h"
#include "manager/manager_core_state_sources.h"
#include "manager/manager_fixture.h"
#include "manager/test_identities.h"
#include "manager/vavo_manager.h"
#include "mydevices/identity_db.h"
#include "mydevices/master_folder_controller.h"
#include "mydevices/md_device_info.h"
#include "mydevices/md_folder_info.h"
#include "mydevices/md_record_files.h"
#include "mydevices/vavo_master_folder.h"
#include "platform/vavo_error.h"
#include "transfer/transfer_host.h"
#include "transfer/vavo_folder.h"

namespace zuza {
namespace {

// On the core thread: the owner's identity and a new my-devices folder
// made for it.
void MakeOwnersFolder(VavoManager& manager) {
  ASSERT_EQ(manager.SetIdentity(Owner()), VAVO_ERROR::SE_NO_ERROR);
  ASSERT_EQ(manager.GetMasterFolderController().SetSecret("", MasterFolderController::kConnectPeriod,
                                                          MasterFolderController::kConnectPeriod),
            VAVO_ERROR::SE_NO_ERROR);
}

TEST_F(VavoManagerTest, TheMyDevicesFolderIsTheManagersAndOutlivesARestart) {
  VavoManager* manager = StartManager();
  ASSERT_NE(manager, nullptr);
  std::string root;
  OnCore([&] {
    ASSERT_EQ(manager->SetIdentity(Owner()), VAVO_ERROR::SE_NO_ERROR);
    MasterFolderController& controller = manager->GetMasterFolderController();
    ManagerCoreStateSources sources(manager);
    EXPECT_EQ(manager->GetIdentityDB(), nullptr);
    ASSERT_NE(GetTransferHost(), nullptr);
    EXPECT_FALSE(GetTransferHost()->HasMyDevicesFolder());
    EXPECT_FALSE(sources.GetMasterFolderErrors().has_value());

    ASSERT_EQ(controller.SetSecret("", MasterFolderController::kConnectPeriod,
                                   MasterFolderController::kConnectPeriod),
              VAVO_ERROR::SE_NO_ERROR);
    VavoMasterFolder* folder = controller.GetMasterFolder();
    ASSERT_NE(folder, nullptr);
    root = folder->GetRootPath();
    EXPECT_EQ(manager->GetIdentityDB(), folder->GetIdentityDb());
    EXPECT_TRUE(GetTransferHost()->HasMyDevicesFolder());
    const std::optional<CoreStateSources::MasterFolderErrors> errors = sources.GetMasterFolderErrors();
    ASSERT_TRUE(errors.has_value());
    EXPECT_TRUE(errors->codes.empty());
    EXPECT_FALSE(errors->not_enough_free_space);
  });
  ASSERT_FALSE(root.empty());
  // The owner was set before the folder existed, so only the folder's
  // first read of its database (once its first download is over) takes it
  // in.
  ASSERT_TRUE(WaitUnderLock([&] {
    const VavoMasterFolder* folder = manager->GetMasterFolderController().GetMasterFolder();
    return folder && !folder->IsInitialLoading();
  }));
  OnCore([&] {
    const IdentityDB* db = manager->GetIdentityDB();
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(db->Find(Owner()->GetId(), true), Owner());
  });

  UnregisterCoreListener(&listener_);
  DestroyVavoManager();
  listener_.loaded = std::promise<void>();
  manager = StartManager();
  ASSERT_NE(manager, nullptr);
  OnCore([&] {
    VavoMasterFolder* folder = manager->GetMasterFolderController().GetMasterFolder();
    ASSERT_NE(folder, nullptr);
    EXPECT_EQ(folder->GetRootPath(), root);
    EXPECT_EQ(folder->GetFolderType(), VavoMasterFolder::kFolderType);
    EXPECT_EQ(folder->GetConnectState(), VavoMasterFolder::kIdentityPresent);
    EXPECT_FALSE(folder->IsWaitingIdentity());
    EXPECT_FALSE(folder->IsDisconnected());
    // Made ready before the state-loaded notification reached anyone.
    EXPECT_TRUE(folder->IsInitialised());
    ASSERT_NE(manager->GetUserIdentity(), nullptr);
    EXPECT_EQ(manager->GetUserIdentity()->GetId(), Owner()->GetId());
    EXPECT_EQ(manager->GetIdentityDB(), folder->GetIdentityDb());
    ASSERT_NE(manager->GetIdentityDB(), nullptr);
    EXPECT_EQ(manager->GetIdentityDB()->Find(Owner()->GetId(), true), manager->GetUserIdentity());
    EXPECT_TRUE(GetTransferHost()->HasMyDevicesFolder());
  });
}

// The directory holds the owner's private keys: a folder left for good
// must not leave it behind, nor leave a folder the manager still lists.
TEST_F(VavoManagerTest, AMyDevicesFolderLeftForGoodLeavesTheManagerAndTheDisk) {
  VavoManager* manager = StartManager();
  ASSERT_NE(manager, nullptr);
  OnCore([&] {
    MakeOwnersFolder(*manager);
    ASSERT_FALSE(testing::Test::HasFatalFailure());
    MasterFolderController& controller = manager->GetMasterFolderController();
    VavoMasterFolder* folder = controller.GetMasterFolder();
    ASSERT_NE(folder, nullptr);
    const std::string root = folder->GetRootPath();
    const uint64_t id = folder->GetId();
    ASSERT_TRUE(std::filesystem::is_regular_file(root + "/identity.dat"));

    ASSERT_EQ(controller.DisconnectMasterFolder(/*force=*/true, /*keep_identity=*/true), VAVO_ERROR::SE_NO_ERROR);
    EXPECT_EQ(controller.GetMasterFolder(), nullptr);
    EXPECT_EQ(manager->FindFolderById(id), nullptr);
    EXPECT_FALSE(std::filesystem::exists(root));
    EXPECT_FALSE(GetTransferHost()->HasMyDevicesFolder());
  });
}

// The folder's list is the manager's user folders (not the folder
// itself), each with a mode on the own record; a switch of selective sync
// made through the folder's files controller reaches that mode, and the
// folder's once-a-second save writes it.
TEST_F(VavoManagerTest, TheMyDevicesFolderFollowsTheManagersFolders) {
  VavoManager* manager = StartManager();
  ASSERT_NE(manager, nullptr);
  const std::string directory = dir_.MakeDirs("photos");
  VavoFolder* folder = AddDeviceFolder(*manager, directory);
  ASSERT_NE(folder, nullptr);
  VavoMasterFolder* master = nullptr;
  OnCore([&] {
    MakeOwnersFolder(*manager);
    ASSERT_FALSE(testing::Test::HasFatalFailure());
    MasterFolderController& controller = manager->GetMasterFolderController();
    master = controller.GetMasterFolder();
    ASSERT_NE(master, nullptr);
    ASSERT_EQ(master->GetFolderList().size(), 1u);
    EXPECT_EQ(master->GetFolderList()[0]->GetId(), folder->GetId());
    EXPECT_EQ(master->GetFolderList()[0]->GetName(), "photos");
    // Nor is it one of the user's folders anywhere else.
    EXPECT_TRUE(master->IsHidden());
    EXPECT_EQ(manager->CountUserFolders(), 1u);
  });
  ASSERT_NE(master, nullptr);
  // Named signed, as every device names folders.
  const std::string mode_file = master->GetRootPath() + "/devices/" + GetLocalPeerId().ToBase32() +
                                "/folders/" + std::to_string(static_cast<int64_t>(folder->GetId()));
  const auto modes = [&](int32_t expected) {
    const VavoMasterFolder::DeviceInfo* own = master->FindOwnDevice();
    const VavoMasterFolder::FolderMode* mode = own ? own->FindFolderMode(folder->GetId()) : nullptr;
    BencodedDict saved;
    return mode && mode->GetMode() == expected && mode->IsAdded() && LoadBencodeFile(mode_file, &saved) &&
           saved.GetInt("mode") == expected;
  };
  ASSERT_TRUE(WaitUnderLock([&] { return modes(2); }));
  {
    CoreLock lock;
    ASSERT_EQ(folder->SetSelectiveVavoMode(true, true, nullptr), VAVO_ERROR::SE_NO_ERROR);
  }
  EXPECT_TRUE(WaitUnderLock([&] { return folder->IsSelective() && modes(1); }));
}

// The folder list applied to the manager's own folders: a second record
// of a folder's key under a larger id takes the folder over (the manager
// finds it under the new id only), and once that record says the folder
// was removed from all devices the manager drops the folder while its
// files stay on the disk.
TEST_F(VavoManagerTest, TheAppliedFolderListRenumbersAndRemovesTheManagersFolders) {
  VavoManager* manager = StartManager();
  ASSERT_NE(manager, nullptr);
  const std::string directory = dir_.MakeDirs("photos");
  const std::string kept = dir_.WriteFile("photos/kept.txt", "stays");
  VavoFolder* folder = AddDeviceFolder(*manager, directory);
  ASSERT_NE(folder, nullptr);
  const uint64_t first_id = folder->GetId();
  // Larger than any other: both records can write, so this one wins.
  const uint64_t larger_id = ~uint64_t{0};
  ASSERT_NE(first_id, larger_id);
  VavoMasterFolder* master = nullptr;
  OnCore([&] {
    ASSERT_EQ(manager->SetIdentity(Owner()), VAVO_ERROR::SE_NO_ERROR);
    ASSERT_EQ(manager->GetMasterFolderController().SetSecret("", MasterFolderController::kConnectPeriod,
                                                             MasterFolderController::kConnectPeriod),
              VAVO_ERROR::SE_NO_ERROR);
    master = manager->GetMasterFolderController().GetMasterFolder();
  });
  ASSERT_NE(master, nullptr);
  ASSERT_TRUE(WaitUnderLock([&] { return !master->IsInitialLoading(); }));

  OnCore([&] {
    ASSERT_EQ(master->GetFolderList().size(), 1u);
    VavoMasterFolder::FolderInfo copy = *master->GetFolderList()[0];
    copy.SetId(larger_id);
    BencodedDict dict;
    ASSERT_EQ(copy.Save(&dict), 0);
    const std::string record = master->MakeMdPath("folders/" + VavoMasterFolder::FolderIdText(larger_id));
    ASSERT_TRUE(std::filesystem::create_directories(record));
    ASSERT_TRUE(SaveBencodeFile(record + "/info.dat", dict, nullptr));
    ASSERT_TRUE(master->LoadFolders());
    ASSERT_EQ(master->GetFolderList().size(), 2u);
    ASSERT_TRUE(master->ApplyFolderChanges());

    ASSERT_EQ(master->GetFolderList().size(), 1u);
    EXPECT_EQ(master->GetFolderList()[0]->GetId(), larger_id);
    EXPECT_EQ(manager->FindFolderById(first_id), nullptr);
    EXPECT_EQ(manager->FindFolderById(larger_id), folder);
    const VavoMasterFolder::FolderMode* mode = master->FindOwnDevice()->FindFolderMode(larger_id);
    ASSERT_NE(mode, nullptr);
    EXPECT_TRUE(mode->IsAdded());
    EXPECT_EQ(master->FindOwnDevice()->FindFolderMode(first_id), nullptr);
    EXPECT_FALSE(std::filesystem::exists(master->MakeMdPath("folders/" + VavoMasterFolder::FolderIdText(first_id))));

    master->GetFolderList()[0]->SetStatus(1);
    ASSERT_TRUE(master->ApplyFolderChanges());
    EXPECT_EQ(manager->FindFolderById(larger_id), nullptr);
    EXPECT_EQ(manager->CountUserFolders(), 0u);
  });
  EXPECT_TRUE(std::filesystem::is_regular_file(kept));
}

}  // namespace
}  // namespace zuza
