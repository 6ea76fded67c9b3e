#pragma once
// MakeMyDevicesFolder: the owner set on a running manager and its
// my-devices folder made through the controller, as a user's first device
// makes it. On the core message thread (the caller holds the core lock).

#include <gtest/gtest.h>

#include <memory>

#include "identity/user_identity.h"
#include "manager/vavo_manager.h"
#include "mydevices/master_folder_controller.h"
#include "mydevices/vavo_master_folder.h"
#include "platform/vavo_error.h"

namespace zuza {

// Null, with the failure reported, when the manager refused either step.
inline VavoMasterFolder* MakeMyDevicesFolder(VavoManager& manager,
                                             const std::shared_ptr<UserIdentity>& owner) {
  EXPECT_EQ(manager.SetIdentity(owner), VAVO_ERROR::SE_NO_ERROR);
  MasterFolderController& controller = manager.GetMasterFolderController();
  EXPECT_EQ(controller.SetSecret("", MasterFolderController::kConnectPeriod,
                                 MasterFolderController::kConnectPeriod),
            VAVO_ERROR::SE_NO_ERROR);
  return controller.GetMasterFolder();
}

}  // namespace zuza
