// A running manager with its my-devices folder: a folder made here joins
// the folder list; once it left this device, a link of its key or a
// request with its secret makes it again under the listed id (the folder
// list does not grow), until it is removed from all devices. The folder's
// usage events reach the manager's queue.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/core_lock.h"
#include "identity/folder_key.h"
#include "identity/folder_link.h"
#include "identity/peer_id.h"
#include "identity/user_identity.h"
#include "identity/vavo_secret.h"
#include "manager/manager_fixture.h"
#include "manager/my_devices_folder.h"
#include "manager/test_identities.h"
#include "manager/vavo_manager.h"
#include "mydevices/master_folder_controller.h"
#include "mydevices/master_folder_host.h"
#include "mydevices/md_device_info.h"
#include "mydevices/md_folder_info.h"
#include "mydevices/vavo_master_folder.h"
#include "platform/vavo_error.h"
#include "statistics/recorded_usage_events.h"
#include "statistics/stat.h"
#include "transfer/folder_create_params.h"
#include "transfer/vavo_folder.h"

namespace zuza {
namespace vavo_manager_my_devices_add_test {

TEST_F(VavoManagerTest, AListedKeyMakesItsFolderAgainUnderTheListedId) {
  VavoManager* manager = StartManager();
  ASSERT_NE(manager, nullptr);
  OnCore([&] {
    VavoMasterFolder* master = MakeMyDevicesFolder(*manager, Owner());
    ASSERT_NE(master, nullptr);

    const std::string secret = *VavoSecret::GenerateReadWrite();
    const auto request = [&](const std::string& path) {
      FolderCreateParams params;
      params.path = path;
      params.secret = secret;
      params.force = true;
      return params;
    };
    VAVO_ERROR error = VAVO_ERROR::SE_UNKNOWN_ERROR;
    BaseTransfer* made = manager->AddFolder(request(dir_.Path("photos")), &error);
    ASSERT_NE(made, nullptr) << static_cast<int>(error);
    const uint64_t id = made->GetId();
    ASSERT_EQ(master->GetFolderList().size(), 1u);
    const VavoMasterFolder::FolderInfo* info = master->FindFolderInfo(id);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->GetName(), "photos");
    const VavoMasterFolder::FolderMode* mode = master->FindOwnDevice()->FindFolderMode(id);
    ASSERT_NE(mode, nullptr);
    EXPECT_TRUE(mode->IsAdded());

    // Off this device through the manager's removal; the files stay.
    std::filesystem::create_directories(dir_.Path("photos/album"));
    master->RemoveFolderFromDevice(id, GetLocalPeerId());
    EXPECT_EQ(manager->FindFolderById(id), nullptr);
    EXPECT_TRUE(std::filesystem::is_directory(dir_.Path("photos/album")));
    ASSERT_NE(master->FindFolderInfo(id), nullptr);
    EXPECT_FALSE(master->FindOwnDevice()->FindFolderMode(id)->IsAdded());

    // A link of the key goes to the my-devices folder, which makes the
    // folder under its listed id at the link's path.
    FolderLink link;
    link.type = 1;
    link.secret = secret;
    link.name = "photos";
    link.default_path = dir_.Path("from-link");
    BaseTransfer* linked = manager->AddFolderFromParsedLink(link, &error, false, dir_.Path("linked"), false);
    ASSERT_NE(linked, nullptr) << static_cast<int>(error);
    EXPECT_EQ(error, VAVO_ERROR::SE_NO_ERROR);
    EXPECT_EQ(linked->GetId(), id);
    EXPECT_EQ(linked->GetPath(), dir_.Path("linked"));
    EXPECT_EQ(master->GetFolderList().size(), 1u);
    EXPECT_TRUE(master->FindOwnDevice()->FindFolderMode(id)->IsAdded());
    // While it is here, a second link of it is refused.
    EXPECT_EQ(manager->AddFolderFromParsedLink(link, &error, false, dir_.Path("again"), false), nullptr);
    EXPECT_EQ(error, VAVO_ERROR::SE_SM_DUPLICATE_FOLDER);

    // Any request with the key takes the listed id too.
    master->RemoveFolderFromDevice(id, GetLocalPeerId());
    ASSERT_EQ(manager->FindFolderById(id), nullptr);
    BaseTransfer* again = manager->AddFolder(request(dir_.Path("again")), &error);
    ASSERT_NE(again, nullptr) << static_cast<int>(error);
    EXPECT_EQ(again->GetId(), id);
    EXPECT_EQ(master->GetFolderList().size(), 1u);

    // Removed from all devices: the record is final, and the key makes a
    // folder of a new id, listed anew.
    master->RemoveFolderFromAllDevices(id, false);
    EXPECT_EQ(manager->FindFolderById(id), nullptr);
    ASSERT_NE(master->FindFolderInfo(id), nullptr);
    EXPECT_TRUE(master->FindFolderInfo(id)->IsRemoved());
    EXPECT_EQ(master->FindOwnDevice()->FindFolderMode(id), nullptr);
    BaseTransfer* fresh = manager->AddFolder(request(dir_.Path("fresh")), &error);
    ASSERT_NE(fresh, nullptr) << static_cast<int>(error);
    EXPECT_NE(fresh->GetId(), id);
    EXPECT_EQ(master->GetFolderList().size(), 2u);
    EXPECT_NE(master->FindFolderInfo(fresh->GetId()), nullptr);
  });
}

// The folder's word that this device joined the owner's others, or left
// them, reaches the manager's usage events as it is, without fields.
TEST_F(VavoManagerTest, TheMyDevicesFolderReportsItsConnectionToTheUsageEvents) {
  VavoManager* manager = StartManager();
  ASSERT_NE(manager, nullptr);
  RecordedUsageEvents usage_events;
  OnCore([&] {
    VavoMasterFolder* master = MakeMyDevicesFolder(*manager, Owner());
    ASSERT_NE(master, nullptr);
    const auto last = [&]() -> std::string {
      const std::vector<Stat::StatEvent> events = usage_events.Events();
      if (events.empty()) return "(none)";
      const Stat::StatEvent& event = events.back();
      return event.name + "/" + event.action + (event.fields.Size() == 0 ? "" : " with fields");
    };
    master->host()->ReportUsageEvent("vavoMD", "connect");
    EXPECT_EQ(last(), "vavoMD/connect");
    master->SetAlreadyConnected(true);
    ASSERT_TRUE(master->Disconnect());
    EXPECT_EQ(last(), "vavoMD/disconnect");
  });
}

}  // namespace vavo_manager_my_devices_add_test
}  // namespace zuza
