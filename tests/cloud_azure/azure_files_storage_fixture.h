#pragma once
// The Azure Files backend put into the file-system layer (handles, listings,
// file information, the bridge) with the stand-in share's credentials, and
// taken out again after each test.

#include <string>
#include <vector>

#include "azure_files_fixture.h"
#include "cloud_azure/af_storage.h"
#include "cloud_azure/azure_credentials.h"
#include "files/cloud_storage_providers.h"
#include "fs_probes/fs_bridge.h"

namespace zuza::azure_files_test {

class AzureFilesStorageTest : public AzureFilesTest {
 protected:
  // Room for a listing's properties requests in flight at once.
  int32_t WorkerPoolSize() const override { return 4; }

  void SetUp() override {
    AzureFilesTest::SetUp();
    SetAzureFilesCredentials(Credentials());
    RegisterAzureFilesStorage();
  }
  void TearDown() override {
    SetCloudStorageProvider("af", {});
    SetCloudFSBridgeMaker("af", nullptr);
    AzureFilesTest::TearDown();
  }
};

}  // namespace zuza::azure_files_test
