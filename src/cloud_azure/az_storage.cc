#include "cloud_azure/az_storage.h"

#include <utility>

#include "cloud/cloud_store.h"
#include "cloud_azure/az_file_handle.h"
#include "cloud_azure/az_file_info.h"
#include "cloud_azure/az_folder_handle.h"
#include "cloud_azure/az_fs_bridge.h"
#include "cloud_azure/azure_credentials.h"
#include "cloud_azure/azure_store.h"

namespace zuza {

void RegisterAzureBlobStorage() {
  CloudStore store;
  SetAzureBlobCredentialHandling(store);
  RegisterAzureStore<AzFileHandle, AzFolderHandle, AzDirectoryEnumImpl, AzFileInfoImpl, AzBlobEntry,
                     AzFSBridgeImpl>(std::move(store));
}

}  // namespace zuza
