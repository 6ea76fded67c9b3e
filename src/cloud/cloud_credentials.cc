#include "cloud/cloud_credentials.h"

#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "base/no_destructor.h"
#include "cloud/cloud_credential_table.h"
#include "cloud/cloud_store.h"
#include "codec/benc_dict.h"
#include "codec/benc_entity.h"

namespace zuza {

namespace {

// Object path to upload identifier.
using PendingUploadTable = std::map<std::string, std::string, std::less<>>;

struct PendingUploads {
  std::mutex mutex;
  PendingUploadTable table;
};

PendingUploads& Uploads() {
  // Never freed: worker threads may look uploads up while statics go.
  static NoDestructor<PendingUploads> uploads;
  return *uploads;
}

// Guarded apart from the tables, so that making a record (which reads this
// table) takes no lock that the tables' code may hold.
struct DefaultEndpoints {
  std::mutex mutex;
  CloudEndpoints endpoints;
};

DefaultEndpoints& Defaults() {
  // Never freed, as the tables.
  static NoDestructor<DefaultEndpoints> defaults;
  return *defaults;
}

// Every entry's value as text; a value of another kind reads as "".
PendingUploadTable ReadUploads(const BencodedDict& saved) {
  PendingUploadTable uploads;
  for (const auto& [path, value] : saved) uploads.insert_or_assign(path, CloudStringBytes(&value));
  return uploads;
}

}  // namespace

std::string CloudStringBytes(const BencEntity* value) {
  size_t length = 0;
  const char* bytes = value ? value->GetStringPtr(&length) : nullptr;
  return bytes ? std::string(bytes, length) : std::string();
}

BencEntity CloudStringValue(const std::string& bytes) {
  return BencEntity::MakeString(bytes.data(), static_cast<ptrdiff_t>(bytes.size()));
}

std::string CloudPolicyString(const BencodedDict& element, const char* key) {
  size_t length = 0;
  const char* bytes = element.GetStringPtr(key, &length);
  return bytes ? std::string(bytes, length) : std::string();
}

void ReadCloudPolicyEndpoint(const BencodedDict& element, std::string* endpoint) {
  if (element.Find("endpoint")) *endpoint = CloudPolicyString(element, "endpoint");
}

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

std::string GetPendingUploadId(std::string_view path) {
  PendingUploads& uploads = Uploads();
  const std::lock_guard<std::mutex> lock(uploads.mutex);
  const auto found = uploads.table.find(path);
  return found == uploads.table.end() ? std::string() : found->second;
}

void SetPendingUploadId(std::string_view path, std::string_view upload_id) {
  PendingUploads& uploads = Uploads();
  const std::lock_guard<std::mutex> lock(uploads.mutex);
  uploads.table.insert_or_assign(std::string(path), std::string(upload_id));
}

void RemovePendingUpload(std::string_view upload_id) {
  PendingUploads& uploads = Uploads();
  const std::lock_guard<std::mutex> lock(uploads.mutex);
  std::erase_if(uploads.table, [&](const auto& entry) { return entry.second == upload_id; });
}

void SerializeCloudCredentials(BencodedDict& state) {
  for (const CloudStore& store : GetCloudStores()) {
    if (!store.save) continue;
    BencodedDict saved;
    store.save(saved);
    state.Insert(store.stateKey, BencEntity(std::move(saved)));
  }
  BencodedDict saved_uploads;
  {
    PendingUploads& uploads = Uploads();
    const std::lock_guard<std::mutex> lock(uploads.mutex);
    for (const auto& [path, upload_id] : uploads.table)
      saved_uploads.Insert(std::string_view(path), CloudStringValue(upload_id));
  }
  state.Insert("uploads", BencEntity(std::move(saved_uploads)));
}

void LoadCloudCredentials(const BencodedDict& state) {
  for (const CloudStore& store : GetCloudStores()) {
    if (!store.load) continue;
    if (const BencodedDict* saved = state.GetDictConst(store.stateKey.c_str())) store.load(*saved);
  }
  if (const BencodedDict* saved = state.GetDictConst("uploads")) {
    PendingUploadTable read = ReadUploads(*saved);
    PendingUploads& uploads = Uploads();
    const std::lock_guard<std::mutex> lock(uploads.mutex);
    for (auto& [path, upload_id] : read) uploads.table.insert_or_assign(path, std::move(upload_id));
  }
}

}  // namespace zuza
