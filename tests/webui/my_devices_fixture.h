#pragma once
// MyDevicesActionsTest: a started manager (StartedJsApiTest) with the
// owner's my-devices folder made on the core thread, and another device of
// the owner listed in it as a peer's change would list it.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "codec/benc_dict.h"
#include "core/core_lock.h"
#include "identity/peer_id.h"
#include "identity/user_identity.h"
#include "manager/my_devices_folder.h"
#include "mydevices/master_folder_controller.h"
#include "mydevices/md_device_info.h"
#include "mydevices/md_record_files.h"
#include "mydevices/vavo_master_folder.h"
#include "webui/started_js_api_fixture.h"

namespace zuza {

// Generating RSA keys is slow: one owner serves the file.
inline const std::shared_ptr<UserIdentity>& MyDevicesOwner() {
  static const std::shared_ptr<UserIdentity> identity = UserIdentity::Generate("owner");
  return identity;
}

// Another device of the owner.
inline PeerID DeskPeer() {
  return PeerID::FromBytes(std::vector<uint8_t>(PeerID::kSize, 0x21));
}

class MyDevicesActionsTest : public StartedJsApiTest {
 protected:
  MasterFolderController& Controller() { return manager_->GetMasterFolderController(); }
  VavoMasterFolder* Master() {
    CoreLock lock;
    return Controller().GetMasterFolder();
  }
  std::string MasterSecret() {
    CoreLock lock;
    return Controller().GetMasterSecretText();
  }
  // The owner's my-devices folder, made on the core thread.
  VavoMasterFolder* MakeMaster() {
    VavoMasterFolder* master = nullptr;
    OnCore([&] { master = MakeMyDevicesFolder(*manager_, MyDevicesOwner()); });
    return master;
  }
  // The other device's own record in the folder's files, read as a peer's
  // change would be.
  void AddDeskRecord(VavoMasterFolder& master, const std::string& name) {
    CoreLock lock;
    VavoMasterFolder::DeviceInfo device;
    device.SetPeerId(DeskPeer());
    device.SetName(name);
    device.SetCurVersion(0x03010207);
    device.SetMinVersion(0x02000000);
    device.SetType(5);
    device.SetTotalSpace(5000);
    device.UpdateLastSeen();
    BencodedDict record;
    ASSERT_EQ(device.Save(&record), 0);
    const std::string dir = master.GetRootPath() + "/devices/" + DeskPeer().ToBase32();
    std::filesystem::create_directories(dir + "/folders");
    ASSERT_TRUE(SaveBencodeFile(dir + "/info.dat", record, nullptr));
    // Past the first load's countdown, the folder reads its devices.
    master.MasterSecondsTick();
    ASSERT_TRUE(master.LoadDevices());
    ASSERT_NE(master.FindDevice(DeskPeer()), nullptr);
  }
};

}  // namespace zuza
