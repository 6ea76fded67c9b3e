#pragma once
// The credential parts of the four stores' registry entries, as the daemon
// registers them at start, for tests of the code that reaches the stores'
// credentials through the registry (the local API, the agent's policy, the
// saved state) without serving their folders: no handle, listing or bridge
// maker is put in. Calling it again changes nothing.

#include <utility>

#include "cloud/cloud_store.h"
#include "cloud_azure/azure_credentials.h"
#include "cloud_s3/s3_credentials.h"

namespace zuza {

inline void RegisterCloudCredentialStores() {
  for (void (*fill)(CloudStore&) : {&SetS3CredentialHandling, &SetGSCredentialHandling,
                                    &SetAzureBlobCredentialHandling, &SetAzureFilesCredentialHandling}) {
    CloudStore store;
    fill(store);
    RegisterCloudStore(std::move(store));
  }
}

}  // namespace zuza
