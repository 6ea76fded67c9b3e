#include "cloud/cloud_credentials.h"

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/log.h"

namespace zuza {

namespace {

template <typename Record>
using CredentialTable = std::map<std::string, Record, std::less<>>;

struct CredentialTables {
  std::mutex mutex;
  CredentialTable<S3Credentials> s3;
  CredentialTable<GSCredentials> gs;
  CredentialTable<AzCredentials> azure_blob;
  CredentialTable<AfCredentials> azure_files;
};

CredentialTables& Tables() {
  // Never freed: worker threads may look credentials up while statics go.
  static auto* tables = new CredentialTables;
  return *tables;
}

std::string AzureKey(std::string_view account, std::string_view container) {
  std::string key(account);
  key += '/';
  key.append(container);
  return key;
}

template <typename Record>
void Store(CredentialTable<Record> CredentialTables::*table, std::string key, const Record& credentials) {
  CredentialTables& tables = Tables();
  const std::lock_guard<std::mutex> lock(tables.mutex);
  (tables.*table).insert_or_assign(std::move(key), credentials);
}

template <typename Record>
std::optional<Record> Find(CredentialTable<Record> CredentialTables::*table, std::string_view key) {
  CredentialTables& tables = Tables();
  const std::lock_guard<std::mutex> lock(tables.mutex);
  const auto found = (tables.*table).find(key);
  if (found == (tables.*table).end()) return std::nullopt;
  return found->second;
}

}  // namespace

void SetS3Credentials(const S3Credentials& credentials) {
  Store(&CredentialTables::s3, credentials.bucket, credentials);
}

void SetGSCredentials(const GSCredentials& credentials) {
  Store(&CredentialTables::gs, credentials.bucket, credentials);
}

void SetAzureBlobCredentials(const AzCredentials& credentials) {
  Store(&CredentialTables::azure_blob, AzureKey(credentials.account, credentials.container), credentials);
}

void SetAzureFilesCredentials(const AfCredentials& credentials) {
  Store(&CredentialTables::azure_files, AzureKey(credentials.account, credentials.container), credentials);
}

// The lines are logged once the mutex is let go.

S3Credentials FindS3Credentials(std::string_view bucket) {
  if (std::optional<S3Credentials> found = Find(&CredentialTables::s3, bucket)) return *found;
  LogMasked(kLogCore, "No credentials for S3 bucket \"%s\"", std::string(bucket).c_str());
  return S3Credentials();
}

GSCredentials FindGSCredentials(std::string_view bucket) {
  if (std::optional<GSCredentials> found = Find(&CredentialTables::gs, bucket)) return *found;
  LogMasked(kLogCore, "No credentials for GS bucket \"%s\"", std::string(bucket).c_str());
  return GSCredentials();
}

AzCredentials FindAzureBlobCredentials(std::string_view account, std::string_view container) {
  if (std::optional<AzCredentials> found = Find(&CredentialTables::azure_blob, AzureKey(account, container)))
    return *found;
  LogMasked(kLogCore, "No credentials for Azure blob storage account \"%s\", container \"%s\"",
            std::string(account).c_str(), std::string(container).c_str());
  return AzCredentials();
}

AfCredentials FindAzureFilesCredentials(std::string_view account, std::string_view share) {
  if (std::optional<AfCredentials> found = Find(&CredentialTables::azure_files, AzureKey(account, share)))
    return *found;
  LogMasked(kLogCore, "No credentials for Azure files storage account \"%s\", container \"%s\"",
            std::string(account).c_str(), std::string(share).c_str());
  return AfCredentials();
}

}  // namespace zuza
