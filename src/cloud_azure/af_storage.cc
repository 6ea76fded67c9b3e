#include "cloud_azure/af_storage.h"

#include <utility>

#include "cloud/cloud_store.h"
#include "cloud_azure/af_file_handle.h"
#include "cloud_azure/af_file_info.h"
#include "cloud_azure/af_folder_handle.h"
#include "cloud_azure/af_fs_bridge.h"
#include "cloud_azure/azure_credentials.h"
#include "cloud_azure/azure_store.h"

namespace zuza {

void RegisterAzureFilesStorage() {
  CloudStore store;
  SetAzureFilesCredentialHandling(store);
  RegisterAzureStore<AfFileHandle, AfFolderHandle, AfDirectoryEnumImpl, AfFileInfoImpl, AfListingEntry,
                     AfFSBridgeImpl>(std::move(store));
}

}  // namespace zuza
