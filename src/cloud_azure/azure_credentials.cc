#include "cloud_azure/azure_credentials.h"

#include <optional>
#include <string>
#include <string_view>

#include "base/log.h"
#include "base/no_destructor.h"
#include "cloud/cloud_credential_table.h"
#include "cloud/cloud_store.h"
#include "codec/benc_dict.h"

namespace zuza {

namespace {

// The fixed shared key of the storage emulator's one account, published so
// that every development set-up can use it.
constexpr std::string_view kEmulatorAccount = "devstoreaccount1";
constexpr std::string_view kEmulatorKey =
    "Eby8vdM02xNOcqFlqUwJPLlmEtlCDXJ1OUzFT50uSRZ6IFsuFq2UVErCz4I6tq/K1SZFPTOtr/KBHBeksoGMGw==";
static_assert(kEmulatorKey.size() == 88);

CloudCredentialTable<AzCredentials>& BlobTable() {
  // Never freed: worker threads may look credentials up while statics go.
  static NoDestructor<CloudCredentialTable<AzCredentials>> table;
  return *table;
}

CloudCredentialTable<AfCredentials>& FilesTable() {
  // Never freed, as the blob table.
  static NoDestructor<CloudCredentialTable<AfCredentials>> table;
  return *table;
}

const CloudCredentialFields<AzCredentials> kAzFields = {{"account", &AzCredentials::account},
                                                        {"container", &AzCredentials::container},
                                                        {"key", &AzCredentials::key},
                                                        {"endpoint", &AzCredentials::endpoint},
                                                        {"proto", &AzCredentials::proto}};
const CloudCredentialFields<AfCredentials> kAfFields = {{"account", &AfCredentials::account},
                                                        {"container", &AfCredentials::container},
                                                        {"key", &AfCredentials::key},
                                                        {"endpoint", &AfCredentials::endpoint},
                                                        {"proto", &AfCredentials::proto}};

// The API's record: the account, its key and the container (the share).
template <typename Record>
std::optional<Record> ReadApiRecord(const BencodedDict& params) {
  Record record;
  record.account = params.GetString("account");
  record.key = params.GetString("key");
  record.container = params.GetString("container");
  ReadCloudApiEndpoint(params, record);
  if (record.account.empty() || record.key.empty() || record.container.empty()) return std::nullopt;
  return record;
}

template <typename Record>
std::optional<Record> ReadPolicyRecord(const BencodedDict& element) {
  Record record;
  record.account = CloudPolicyString(element, "account");
  record.key = CloudPolicyString(element, "key");
  record.container = CloudPolicyString(element, "container");
  ReadCloudPolicyEndpoint(element, &record.endpoint);
  // The emulator on this machine speaks plain HTTP; a host name for it, or
  // another account, keeps "https".
  if (record.account == kEmulatorAccount && record.key == kEmulatorKey && record.endpoint.starts_with("127.0.0.1"))
    record.proto = "http";
  if (record.account.empty() || record.key.empty() || record.container.empty() || record.endpoint.empty())
    return std::nullopt;
  return record;
}

template <typename Record>
std::string KeyOf(const Record& record) {
  return AzureCredentialsKey(record.account, record.container);
}

// A saved record goes under the key made from its own account and container.
template <typename Record>
std::string SavedKeyOf(const std::string& /*key*/, Record& record) {
  return KeyOf(record);
}

}  // namespace

std::string AzureCredentialsKey(std::string_view account, std::string_view container) {
  std::string key(account);
  key += '/';
  key.append(container);
  return key;
}

void SetAzureBlobCredentials(const AzCredentials& credentials) {
  BlobTable().Set(AzureCredentialsKey(credentials.account, credentials.container), credentials);
}

void SetAzureFilesCredentials(const AfCredentials& credentials) {
  FilesTable().Set(AzureCredentialsKey(credentials.account, credentials.container), credentials);
}

// The lines are logged once the table's mutex is let go.

AzCredentials FindAzureBlobCredentials(std::string_view account, std::string_view container) {
  if (std::optional<AzCredentials> found = BlobTable().Find(AzureCredentialsKey(account, container))) return *found;
  LogMasked(kLogCore, "No credentials for Azure blob storage account \"%s\", container \"%s\"",
            std::string(account).c_str(), std::string(container).c_str());
  return AzCredentials();
}

AfCredentials FindAzureFilesCredentials(std::string_view account, std::string_view share) {
  if (std::optional<AfCredentials> found = FilesTable().Find(AzureCredentialsKey(account, share))) return *found;
  LogMasked(kLogCore, "No credentials for Azure files storage account \"%s\", container \"%s\"",
            std::string(account).c_str(), std::string(share).c_str());
  return AfCredentials();
}

void RemoveAzureBlobCredentialsExcept(const CloudCredentialKeys& keys) { BlobTable().RemoveExcept(keys); }

void SetAzureBlobCredentialHandling(CloudStore& store) {
  store.name = "azure";
  store.stateKey = "az_creds";
  SetCloudCredentialEntries<AzCredentials>(store, {&BlobTable, kAzFields, &SetAzureBlobCredentials,
                                                   &ReadApiRecord<AzCredentials>, &ReadPolicyRecord<AzCredentials>,
                                                   &KeyOf<AzCredentials>, &SavedKeyOf<AzCredentials>});
  store.forgetUnconfigured = &RemoveAzureBlobCredentialsExcept;
}

void SetAzureFilesCredentialHandling(CloudStore& store) {
  store.name = "af";
  store.stateKey = "af_creds";
  SetCloudCredentialEntries<AfCredentials>(store, {&FilesTable, kAfFields, &SetAzureFilesCredentials,
                                                   &ReadApiRecord<AfCredentials>, &ReadPolicyRecord<AfCredentials>,
                                                   &KeyOf<AfCredentials>, &SavedKeyOf<AfCredentials>});
}

}  // namespace zuza
