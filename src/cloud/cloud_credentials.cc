#include "cloud/cloud_credentials.h"

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/log.h"
#include "base/no_destructor.h"
#include "codec/benc_dict.h"
#include "codec/benc_entity.h"

namespace zuza {

namespace {

template <typename Record>
using CredentialTable = std::map<std::string, Record, std::less<>>;
// Object path to upload identifier.
using PendingUploadTable = std::map<std::string, std::string, std::less<>>;

// The cloud mutex and what it guards.
struct CredentialTables {
  std::mutex mutex;
  CredentialTable<S3Credentials> s3;
  CredentialTable<GSCredentials> gs;
  CredentialTable<AzCredentials> azure_blob;
  CredentialTable<AfCredentials> azure_files;
  PendingUploadTable uploads;
};

CredentialTables& Tables() {
  // Never freed: worker threads may look credentials up while statics go.
  static NoDestructor<CredentialTables> tables;
  return *tables;
}

// Guarded apart from the cloud mutex, so that making a record (which reads
// this table) takes no lock that the tables' code may hold.
struct DefaultEndpoints {
  std::mutex mutex;
  CloudEndpoints endpoints;
};

DefaultEndpoints& Defaults() {
  // Never freed, as the tables.
  static NoDestructor<DefaultEndpoints> defaults;
  return *defaults;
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

// A record's fields by their names in vavo.dat.
template <typename Record>
using FieldList = std::initializer_list<std::pair<const char*, std::string Record::*>>;

const FieldList<S3Credentials> kS3Fields = {{"access_id", &S3Credentials::access_id},
                                            {"access_secret", &S3Credentials::access_secret},
                                            {"region", &S3Credentials::region},
                                            {"endpoint", &S3Credentials::endpoint},
                                            {"proto", &S3Credentials::proto}};
const FieldList<GSCredentials> kGSFields = {{"access_id", &GSCredentials::access_id},
                                            {"access_secret", &GSCredentials::access_secret},
                                            {"project", &GSCredentials::project},
                                            {"endpoint", &GSCredentials::endpoint},
                                            {"proto", &GSCredentials::proto}};
const FieldList<AzCredentials> kAzFields = {{"account", &AzCredentials::account},
                                            {"container", &AzCredentials::container},
                                            {"key", &AzCredentials::key},
                                            {"endpoint", &AzCredentials::endpoint},
                                            {"proto", &AzCredentials::proto}};
const FieldList<AfCredentials> kAfFields = {{"account", &AfCredentials::account},
                                            {"container", &AfCredentials::container},
                                            {"key", &AfCredentials::key},
                                            {"endpoint", &AfCredentials::endpoint},
                                            {"proto", &AfCredentials::proto}};

// Every byte of a string value (NULs included); empty for any other kind.
std::string StringBytes(const BencEntity* value) {
  size_t length = 0;
  const char* bytes = value ? value->GetStringPtr(&length) : nullptr;
  return bytes ? std::string(bytes, length) : std::string();
}

BencEntity StringValue(const std::string& bytes) {
  return BencEntity::MakeString(bytes.data(), static_cast<ptrdiff_t>(bytes.size()));
}

// Called with the cloud mutex held.
template <typename Record>
void SaveTable(const CredentialTable<Record>& table, const FieldList<Record>& fields, BencodedDict& out) {
  for (const auto& [key, record] : table) {
    BencodedDict saved;
    for (const auto& [name, field] : fields) saved.Insert(name, StringValue(record.*field));
    out.Insert(std::string_view(key), BencEntity(std::move(saved)));
  }
}

// Every entry's value as text; a value of another kind reads as "".
PendingUploadTable ReadUploads(const BencodedDict& saved) {
  PendingUploadTable uploads;
  for (const auto& [path, value] : saved) uploads.insert_or_assign(path, StringBytes(&value));
  return uploads;
}

// The records of one saved table, the key of each as table_key_of gives it from
// the entry's key and the record read; called without the cloud mutex.
template <typename Record, typename TableKeyOf>
std::vector<std::pair<std::string, Record>> ReadTable(const BencodedDict& saved, const FieldList<Record>& fields,
                                                      TableKeyOf table_key_of) {
  std::vector<std::pair<std::string, Record>> records;
  for (const auto& [key, value] : saved) {
    Record record;
    const BencodedDict* dict = value.AsDict();
    for (const auto& [name, field] : fields) record.*field = dict ? StringBytes(dict->Find(name)) : std::string();
    std::string table_key = table_key_of(key, record);
    records.emplace_back(std::move(table_key), std::move(record));
  }
  return records;
}

template <typename Record>
void StoreAll(CredentialTable<Record> CredentialTables::*table, std::vector<std::pair<std::string, Record>> records) {
  CredentialTables& tables = Tables();
  const std::lock_guard<std::mutex> lock(tables.mutex);
  for (auto& [key, record] : records) (tables.*table).insert_or_assign(std::move(key), std::move(record));
}

}  // namespace

CloudEndpoints GetDefaultCloudEndpoints() {
  DefaultEndpoints& defaults = Defaults();
  const std::lock_guard<std::mutex> lock(defaults.mutex);
  return defaults.endpoints;
}

void SetDefaultCloudEndpoints(const CloudEndpoints& endpoints) {
  DefaultEndpoints& defaults = Defaults();
  const std::lock_guard<std::mutex> lock(defaults.mutex);
  defaults.endpoints = endpoints;
}

std::string AzureCredentialsKey(std::string_view account, std::string_view container) {
  std::string key(account);
  key += '/';
  key.append(container);
  return key;
}

void SetS3Credentials(const S3Credentials& credentials) {
  Store(&CredentialTables::s3, credentials.bucket, credentials);
}

void SetGSCredentials(const GSCredentials& credentials) {
  Store(&CredentialTables::gs, credentials.bucket, credentials);
}

void SetAzureBlobCredentials(const AzCredentials& credentials) {
  Store(&CredentialTables::azure_blob, AzureCredentialsKey(credentials.account, credentials.container),
        credentials);
}

void SetAzureFilesCredentials(const AfCredentials& credentials) {
  Store(&CredentialTables::azure_files, AzureCredentialsKey(credentials.account, credentials.container),
        credentials);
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
  if (std::optional<AzCredentials> found =
          Find(&CredentialTables::azure_blob, AzureCredentialsKey(account, container)))
    return *found;
  LogMasked(kLogCore, "No credentials for Azure blob storage account \"%s\", container \"%s\"",
            std::string(account).c_str(), std::string(container).c_str());
  return AzCredentials();
}

AfCredentials FindAzureFilesCredentials(std::string_view account, std::string_view share) {
  if (std::optional<AfCredentials> found =
          Find(&CredentialTables::azure_files, AzureCredentialsKey(account, share)))
    return *found;
  LogMasked(kLogCore, "No credentials for Azure files storage account \"%s\", container \"%s\"",
            std::string(account).c_str(), std::string(share).c_str());
  return AfCredentials();
}

void RemoveS3AndAzureBlobCredentialsExcept(const std::set<std::string, std::less<>>& keys) {
  CredentialTables& tables = Tables();
  const std::lock_guard<std::mutex> lock(tables.mutex);
  std::erase_if(tables.s3, [&](const auto& entry) { return !keys.contains(entry.first); });
  std::erase_if(tables.azure_blob, [&](const auto& entry) { return !keys.contains(entry.first); });
}

std::string GetPendingUploadId(std::string_view path) {
  CredentialTables& tables = Tables();
  const std::lock_guard<std::mutex> lock(tables.mutex);
  const auto found = tables.uploads.find(path);
  return found == tables.uploads.end() ? std::string() : found->second;
}

void SetPendingUploadId(std::string_view path, std::string_view upload_id) {
  CredentialTables& tables = Tables();
  const std::lock_guard<std::mutex> lock(tables.mutex);
  tables.uploads.insert_or_assign(std::string(path), std::string(upload_id));
}

void RemovePendingUpload(std::string_view upload_id) {
  CredentialTables& tables = Tables();
  const std::lock_guard<std::mutex> lock(tables.mutex);
  std::erase_if(tables.uploads, [&](const auto& entry) { return entry.second == upload_id; });
}

void SerializeCloudCredentials(BencodedDict& state) {
  BencodedDict s3;
  BencodedDict azure_blob;
  BencodedDict azure_files;
  BencodedDict gs;
  BencodedDict uploads;
  {
    CredentialTables& tables = Tables();
    const std::lock_guard<std::mutex> lock(tables.mutex);
    SaveTable(tables.s3, kS3Fields, s3);
    SaveTable(tables.azure_blob, kAzFields, azure_blob);
    SaveTable(tables.azure_files, kAfFields, azure_files);
    SaveTable(tables.gs, kGSFields, gs);
    for (const auto& [path, upload_id] : tables.uploads)
      uploads.Insert(std::string_view(path), StringValue(upload_id));
  }
  state.Insert("s3_creds", BencEntity(std::move(s3)));
  state.Insert("az_creds", BencEntity(std::move(azure_blob)));
  state.Insert("af_creds", BencEntity(std::move(azure_files)));
  state.Insert("gs_creds", BencEntity(std::move(gs)));
  state.Insert("uploads", BencEntity(std::move(uploads)));
}

void LoadCloudCredentials(const BencodedDict& state) {
  const auto by_entry_key = [](const std::string& key, auto& record) {
    record.bucket = key;
    return key;
  };
  const auto by_own_fields = [](const std::string& /*key*/, const auto& record) {
    return AzureCredentialsKey(record.account, record.container);
  };
  if (const BencodedDict* saved = state.GetDictConst("s3_creds"))
    StoreAll(&CredentialTables::s3, ReadTable(*saved, kS3Fields, by_entry_key));
  if (const BencodedDict* saved = state.GetDictConst("az_creds"))
    StoreAll(&CredentialTables::azure_blob, ReadTable(*saved, kAzFields, by_own_fields));
  if (const BencodedDict* saved = state.GetDictConst("af_creds"))
    StoreAll(&CredentialTables::azure_files, ReadTable(*saved, kAfFields, by_own_fields));
  if (const BencodedDict* saved = state.GetDictConst("gs_creds"))
    StoreAll(&CredentialTables::gs, ReadTable(*saved, kGSFields, by_entry_key));
  if (const BencodedDict* saved = state.GetDictConst("uploads")) {
    PendingUploadTable uploads = ReadUploads(*saved);
    CredentialTables& tables = Tables();
    const std::lock_guard<std::mutex> lock(tables.mutex);
    for (auto& [path, upload_id] : uploads) tables.uploads.insert_or_assign(path, std::move(upload_id));
  }
}

}  // namespace zuza
