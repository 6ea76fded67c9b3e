#pragma once
// MasterFolderTestDevice: one device of the owner on a fake host, whose
// Make creates the my-devices folder through the controller;
// MasterFolderFixture: a test of one such device.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "base/log.h"
#include "core/core_lock.h"
#include "identity/peer_id.h"
#include "mydevices/fake_master_folder_host.h"
#include "mydevices/master_folder_controller.h"
#include "mydevices/md_test_keys.h"
#include "mydevices/scoped_test_device.h"
#include "platform/vavo_error.h"
#include "support/capture_log.h"
#include "support/scoped_log_mask.h"
#include "support/temp_dir.h"

namespace zuza {

// One device of the owner on a fake host: the owner's identity set, this
// device's peer id fixed, its storage directory and the one new folders go
// to fresh temporary ones, the folder's log lines captured, all under the
// core lock. A test may hold several, one per device.
class MasterFolderTestDevice {
 public:
  MasterFolderTestDevice() {
    host_.storage_path = dir_.path();
    host_.folders_storage_path = dir_.Path("Quorvik Zuza");
    host_.identity = TestOwner();
  }
  ~MasterFolderTestDevice() {
    controller_.ShutdownFolders();
    host_.sync_folders.clear();
    host_.folders.clear();
  }
  MasterFolderTestDevice(const MasterFolderTestDevice&) = delete;
  MasterFolderTestDevice& operator=(const MasterFolderTestDevice&) = delete;

  static PeerID OwnPeer() { return PeerID::FromBytes(std::vector<uint8_t>(20, 0x11)); }

  // The new folder as the host holds it; null when the controller made none.
  TestMasterFolder* Make() {
    EXPECT_EQ(controller_.SetSecret("", 60, 60), VAVO_ERROR::SE_NO_ERROR);
    VavoMasterFolder* folder = controller_.GetMasterFolder();
    return folder ? host_.Folder(folder->GetId()) : nullptr;
  }

 protected:
  CoreLock lock_;
  ScopedLogMask mask_{kLogMyDevices};
  CaptureLog log_;
  TempDir dir_;
  ScopedTestDevice device_{dir_.path(), OwnPeer()};
  FakeMasterFolderHost host_;
  MasterFolderController controller_{&host_};
};

// A test of the my-devices folder of one device; the test body runs under
// the core lock, as the core message thread would.
class MasterFolderFixture : public ::testing::Test, protected MasterFolderTestDevice {};

}  // namespace zuza
