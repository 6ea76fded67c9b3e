// The my-devices folder's picture of this device's own folders: which of
// the host's folders it lists, the mode its own record gives each (and
// writes), the lists rebuilt from the folders as they are now, and a
// folder's selective sync switch reaching the own record and its file.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/log.h"
#include "codec/benc_dict.h"
#include "core/core_lock.h"
#include "identity/folder_key.h"
#include "identity/peer_id.h"
#include "identity/unmanaged_folder_key.h"
#include "identity/user_identity.h"
#include "identity/vavo_secret.h"
#include "mydevices/fake_master_folder_host.h"
#include "mydevices/master_folder_controller.h"
#include "mydevices/md_device_info.h"
#include "mydevices/md_folder_info.h"
#include "mydevices/md_kind_state.h"
#include "mydevices/md_record_files.h"
#include "mydevices/master_folder_fixture.h"
#include "mydevices/md_test_keys.h"
#include "platform/clock_cache.h"
#include "platform/vavo_error.h"
#include "support/capture_log.h"
#include "support/scoped_log_mask.h"
#include "support/temp_dir.h"
#include "transfer/folder_create_params.h"
#include "transfer/folder_state.h"
#include "transfer/service_folder.h"
#include "transfer/vavo_folder.h"

namespace zuza {
namespace master_folder_folder_list_test {

class MasterFolderFolderListTest : public MasterFolderFixture {
 protected:
  VavoFolder* AddFolder(const std::string& name, std::shared_ptr<FolderKey> key = ReadWriteKey()) {
    return host_.AddSyncFolder(dir_.Path(name), std::move(key));
  }
  // A service folder of another kind, with a key that reads its data.
  VavoFolder* AddServiceFolder(const std::string& name) {
    auto folder = std::make_shared<ServiceFolder>(*host_.GetRunContext());
    FolderCreateParams params;
    params.key = ReadWriteKey();
    params.mode = FakeMasterFolderHost::kNoControllerKind;
    params.force = true;
    folder->InitWithKey(FolderLocation(dir_.Path(name)), params, false);
    folder->SetId(0x9000 + host_.sync_folders.size());
    host_.sync_folders.push_back(folder);
    return folder.get();
  }
  // The own record's mode file of a folder; empty when there is none.
  std::optional<BencodedDict> ModeFile(TestMasterFolder* master, uint64_t id) const {
    BencodedDict saved;
    if (!LoadBencodeFile(master->GetRootPath() + "/devices/" + OwnPeer().ToBase32() + "/folders/" +
                             VavoMasterFolder::FolderIdText(id),
                         &saved))
      return std::nullopt;
    return saved;
  }
  static std::vector<uint64_t> ListedIds(const VavoMasterFolder& master) {
    std::vector<uint64_t> ids;
    for (const auto& info : master.GetFolderList()) ids.push_back(info->GetId());
    return ids;
  }
  static std::vector<uint64_t> ModeIds(const VavoMasterFolder::DeviceInfo& device) {
    std::vector<uint64_t> ids;
    for (const VavoMasterFolder::FolderMode& mode : device.GetFolderModes()) ids.push_back(mode.GetId());
    return ids;
  }
  static std::string ModeLine(uint64_t id, int mode) {
    return "MD[synclevel]: Setting folder (" + std::to_string(id) + ") mode to " + std::to_string(mode);
  }
};

// Of the host's folders only the user's own that the owner's devices can
// share are listed, in the host's order, as clean records; the own record
// gets one added mode for each (1 selective, 2 all files), written at once.
TEST_F(MasterFolderFolderListTest, OnlyTheUsersSharedFoldersAreListedEachWithItsMode) {
  const std::string d_secret = *VavoSecret::GenerateWithPrefixD();
  const struct Case {
    const char* name;
    std::function<VavoFolder*()> make;
    bool listed;
    int32_t mode;
  } cases[] = {
      {"selective",
       [&] {
         VavoFolder* folder = AddFolder("selective");
         EXPECT_EQ(folder->SetSelectiveVavoMode(true, true, nullptr), VAVO_ERROR::SE_NO_ERROR);
         return folder;
       },
       true, 1},
      {"waiting for its key", [&] { return AddFolder("keyless", nullptr); }, false, 0},
      {"stored encrypted",
       [&] {
         return AddFolder("encrypted",
                          UnmanagedFolderKey::Create(VavoSecret::Create(d_secret)->GetEncryptionText()));
       },
       false, 0},
      {"service folder", [&] { return AddServiceFolder("service"); }, false, 0},
      {"local sync",
       [&] {
         VavoFolder* folder = AddFolder("local");
         folder->EnableLocalVavoMode();
         return folder;
       },
       false, 0},
      {"plain", [&] { return AddFolder("plain"); }, true, 2},
  };
  std::vector<uint64_t> ids;
  for (const Case& c : cases) {
    VavoFolder* folder = c.make();
    ASSERT_NE(folder, nullptr) << c.name;
    ASSERT_EQ(folder->GetFolderState()->GetLastErrorCode(), VAVO_ERROR::SE_NO_ERROR) << c.name;
    ids.push_back(folder->GetId());
  }
  TestMasterFolder* master = Make();
  ASSERT_NE(master, nullptr);
  const VavoMasterFolder::DeviceInfo* own = master->FindOwnDevice();
  ASSERT_NE(own, nullptr);

  std::vector<uint64_t> listed;
  for (size_t i = 0; i < std::size(cases); ++i) {
    if (cases[i].listed) listed.push_back(ids[i]);
  }
  EXPECT_EQ(ListedIds(*master), listed);
  EXPECT_EQ(ModeIds(*own), listed);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const std::optional<BencodedDict> file = ModeFile(master, ids[i]);
    if (!c.listed) {
      EXPECT_EQ(own->FindFolderMode(ids[i]), nullptr);
      EXPECT_FALSE(file.has_value());
      continue;
    }
    const auto& infos = master->GetFolderList();
    const auto info =
        std::find_if(infos.begin(), infos.end(), [&](const auto& r) { return r->GetId() == ids[i]; });
    ASSERT_NE(info, infos.end());
    EXPECT_EQ((*info)->GetName(), c.name);
    EXPECT_FALSE((*info)->IsDirtyTree(true));
    const VavoMasterFolder::FolderMode* mode = own->FindFolderMode(ids[i]);
    ASSERT_NE(mode, nullptr);
    EXPECT_EQ(mode->GetMode(), c.mode);
    EXPECT_TRUE(mode->IsAdded());
    EXPECT_TRUE(log_.Contains(ModeLine(ids[i], c.mode)));
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(file->GetInt("mode"), c.mode);
    EXPECT_EQ(file->GetInt("added"), 1);
  }
  EXPECT_FALSE(log_.Contains("assert failed"));
}

// Each rebuild starts both lists afresh from the folders as they are: a
// device without folders of its own has a record without modes, a folder
// added since is listed, one removed since is gone, and the device list
// still holds this device alone.
TEST_F(MasterFolderFolderListTest, TheListsFollowTheFoldersAtEachRebuild) {
  TestMasterFolder* master = Make();
  ASSERT_NE(master, nullptr);
  EXPECT_TRUE(master->GetFolderList().empty());
  ASSERT_NE(master->FindOwnDevice(), nullptr);
  EXPECT_TRUE(master->FindOwnDevice()->GetFolderModes().empty());

  const uint64_t first = AddFolder("first")->GetId();
  master->InitWithCurrentFolders();
  EXPECT_EQ(ListedIds(*master), std::vector<uint64_t>{first});
  const uint64_t second = AddFolder("second")->GetId();
  master->InitWithCurrentFolders();
  EXPECT_EQ(ListedIds(*master), (std::vector<uint64_t>{first, second}));

  host_.sync_folders.erase(host_.sync_folders.begin());
  master->InitWithCurrentFolders();
  EXPECT_EQ(ListedIds(*master), std::vector<uint64_t>{second});
  ASSERT_EQ(master->GetDeviceList().size(), 1u);
  EXPECT_EQ(ModeIds(*master->FindOwnDevice()), std::vector<uint64_t>{second});
}

// The folder hears a listed folder's switch of selective sync: the own
// record's mode of it follows and the next save writes it; switching to
// the mode it has already changes nothing.
TEST_F(MasterFolderFolderListTest, ASelectiveSwitchReachesTheOwnRecordAndIsSaved) {
  VavoFolder* folder = AddFolder("photos");
  const uint64_t id = folder->GetId();
  TestMasterFolder* master = Make();
  ASSERT_NE(master, nullptr);
  master->MasterSecondsTick();  // the countdown from the start ends
  master->MasterSecondsTick();
  ASSERT_EQ(ModeFile(master, id)->GetInt("mode"), 2);
  const VavoMasterFolder::FolderMode* mode = master->FindOwnDevice()->FindFolderMode(id);
  ASSERT_NE(mode, nullptr);

  const struct {
    bool selective;
    int32_t mode;
  } switches[] = {{true, 1}, {false, 2}, {true, 1}};
  for (const auto& s : switches) {
    SCOPED_TRACE(s.selective);
    master->GetKindState() = MdKindState();
    log_.Clear();
    // As the folder's files controller reports the switch in force.
    folder->OnSelectiveVavoModeChanged(s.selective, true);
    EXPECT_TRUE(log_.Contains("OnVavoFolderSelectiveVavoModeChanged"));
    EXPECT_TRUE(log_.Contains(ModeLine(id, s.mode)));
    EXPECT_EQ(mode->GetMode(), s.mode);
    EXPECT_TRUE(mode->IsAdded());
    EXPECT_TRUE(master->GetKindState()[MdRecordKind::kDevices].dirty);
    master->MasterSecondsTick();
    EXPECT_EQ(ModeFile(master, id)->GetInt("mode"), s.mode);
    EXPECT_FALSE(mode->IsDirty());

    log_.Clear();
    folder->OnSelectiveVavoModeChanged(s.selective, true);
    EXPECT_FALSE(log_.Contains("MD[synclevel]: Setting folder"));
    EXPECT_FALSE(mode->IsDirty());
  }
}

// The switch of a folder the own record has no mode of, of a service
// folder, or of any folder once this device left, changes no mode.
TEST_F(MasterFolderFolderListTest, ASwitchTheOwnRecordDoesNotFollowChangesNothing) {
  VavoFolder* listed = AddFolder("listed");
  TestMasterFolder* master = Make();
  ASSERT_NE(master, nullptr);
  VavoMasterFolder::DeviceInfo& own = *master->FindOwnDevice();
  // Added after the lists were built: not in them.
  VavoFolder* later = AddFolder("later");
  // A service folder the record has a mode of all the same.
  VavoFolder* service = AddServiceFolder("service");
  VavoMasterFolder::FolderMode service_mode;
  service_mode.SetId(service->GetId());
  service_mode.SetAdded(true);
  service_mode.SetMode(2);
  own.SetFolderMode(service_mode);

  master->OnVavoFolderSelectiveVavoModeChanged(later, true);
  EXPECT_EQ(own.FindFolderMode(later->GetId()), nullptr);
  master->OnVavoFolderSelectiveVavoModeChanged(service, true);
  EXPECT_EQ(own.FindFolderMode(service->GetId())->GetMode(), 2);

  ASSERT_TRUE(master->Disconnect());
  log_.Clear();
  listed->OnSelectiveVavoModeChanged(true, true);
  EXPECT_TRUE(log_.Contains("MD is disconnected"));
  EXPECT_EQ(own.FindFolderMode(listed->GetId())->GetMode(), 2);
}

}  // namespace master_folder_folder_list_test
}  // namespace zuza
