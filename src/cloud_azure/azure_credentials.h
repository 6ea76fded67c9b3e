#pragma once
// The credential records of the stores this library serves, Azure Blob
// storage and Azure Files, each in a table of its own by account and
// container (cloud/cloud_credential_table.h; for Azure Files the container
// is the file share), and the reading of their records from the local API,
// the agent's policy and the saved state that the stores' registry entries
// carry.
//
// Any thread may call these. The records hold secrets (key); nothing here
// logs them.

#include <string>
#include <string_view>

#include "cloud/cloud_credentials.h"
#include "cloud/cloud_store.h"
#include "files/store_refusals.h"

namespace zuza {

// The two stores' records, alike but for the store a record's type names:
// its default endpoint, its store name and its own table.
enum class AzureStore { kBlob, kFiles };

// Every field is a byte string, empty when unknown. A new record is the one
// a lookup answers for a key the table does not hold: empty but for the
// service's default endpoint and "https". For Azure Blob storage the
// storage account and its shared key (Base64 text); for Azure Files the
// same, the container being the file share.
template <AzureStore kStore>
struct AzureCredentials {
  std::string account;
  std::string key;
  std::string container;
  std::string endpoint = kStore == AzureStore::kBlob ? GetDefaultCloudEndpoints().azure_blob
                                                     : GetDefaultCloudEndpoints().azure_files;
  std::string proto = kDefaultCloudProto;
};
using AzCredentials = AzureCredentials<AzureStore::kBlob>;
using AfCredentials = AzureCredentials<AzureStore::kFiles>;

// The store a record's requests go to, as its refusals are filed ("azure",
// "af"), and whether they are signed: a record of no key is the one a
// lookup answers for a container whose credentials were never set (and
// names no account or container either).
template <AzureStore kStore>
CloudStoreName StoreNameOf(const AzureCredentials<kStore>& credentials) {
  return {kStore == AzureStore::kBlob ? "azure" : "af", credentials.account, credentials.container};
}
template <AzureStore kStore>
bool HasCloudKey(const AzureCredentials<kStore>& credentials) {
  return !credentials.key.empty();
}

// Each stores the record under its key (account, "/", container),
// replacing the whole record stored there.
void SetAzureBlobCredentials(const AzCredentials& credentials);
void SetAzureFilesCredentials(const AfCredentials& credentials);
// The table key of an Azure record: account, "/", container.
std::string AzureCredentialsKey(std::string_view account, std::string_view container);

// The record stored under the key. For a key the table does not hold, a line
// naming the account and container is logged (core category) and the new
// record is answered: the service then refuses the unsigned requests, which
// is where the caller learns of it.
AzCredentials FindAzureBlobCredentials(std::string_view account, std::string_view container);
AfCredentials FindAzureFilesCredentials(std::string_view account, std::string_view share);

// Forgets every Azure Blob record whose key keys does not hold (a policy's
// list is the whole set of blob containers); the Azure Files table stays as
// it is.
void RemoveAzureBlobCredentialsExcept(const CloudCredentialKeys& keys);

// Fills the credential parts of the stores' registry entries: the names
// "azure" and "af", their state keys "az_creds" and "af_creds" (each record
// going back under the key made from its own account and container), the
// API's and the policy's readers, and, for Azure Blob storage alone, the
// forgetting of the containers a policy no longer lists.
void SetAzureBlobCredentialHandling(CloudStore& store);
void SetAzureFilesCredentialHandling(CloudStore& store);

}  // namespace zuza
