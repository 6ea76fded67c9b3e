#include "cloud_azure/azure_credentials.h"

#include <optional>
#include <string>
#include <string_view>

#include "base/log.h"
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

// Both stores' records are AzureCredentials, of the same fields.
template <typename Record>
const CloudCredentialFields<Record> kFields = {{"account", &Record::account},
                                               {"container", &Record::container},
                                               {"key", &Record::key},
                                               {"endpoint", &Record::endpoint},
                                               {"proto", &Record::proto}};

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
  if (record.account == kEmulatorAccount && record.key == kEmulatorKey &&
      record.endpoint.starts_with("127.0.0.1"))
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

// The record stored under the account and container; for none, a line
// naming the service and what was looked up (logged once the table's mutex
// is let go) and the new record.
template <typename Record>
Record FindRecord(std::string_view account, std::string_view container, const char* service) {
  if (std::optional<Record> found =
          CloudCredentialTableOf<Record>().Find(AzureCredentialsKey(account, container)))
    return *found;
  LogMasked(kLogCore, "No credentials for Azure %s storage account \"%s\", container \"%s\"", service,
            std::string(account).c_str(), std::string(container).c_str());
  return Record();
}

// The handling of either service's records.
template <typename Record>
CloudCredentialHandling<Record> Handling(void (*set)(const Record&)) {
  return {kFields<Record>,    set, &ReadApiRecord<Record>, &ReadPolicyRecord<Record>, &KeyOf<Record>,
          &SavedKeyOf<Record>};
}

}  // namespace

std::string AzureCredentialsKey(std::string_view account, std::string_view container) {
  std::string key(account);
  key += '/';
  key.append(container);
  return key;
}

void SetAzureBlobCredentials(const AzCredentials& credentials) {
  CloudCredentialTableOf<AzCredentials>().Set(KeyOf(credentials), credentials);
}

void SetAzureFilesCredentials(const AfCredentials& credentials) {
  CloudCredentialTableOf<AfCredentials>().Set(KeyOf(credentials), credentials);
}

AzCredentials FindAzureBlobCredentials(std::string_view account, std::string_view container) {
  return FindRecord<AzCredentials>(account, container, "blob");
}

AfCredentials FindAzureFilesCredentials(std::string_view account, std::string_view share) {
  return FindRecord<AfCredentials>(account, share, "files");
}

void RemoveAzureBlobCredentialsExcept(const CloudCredentialKeys& keys) {
  CloudCredentialTableOf<AzCredentials>().RemoveExcept(keys);
}

void SetAzureBlobCredentialHandling(CloudStore& store) {
  SetCloudCredentialEntries(store, "azure", "az_creds", Handling(&SetAzureBlobCredentials));
  store.forgetUnconfigured = &RemoveAzureBlobCredentialsExcept;
}

void SetAzureFilesCredentialHandling(CloudStore& store) {
  SetCloudCredentialEntries(store, "af", "af_creds", Handling(&SetAzureFilesCredentials));
}

}  // namespace zuza
