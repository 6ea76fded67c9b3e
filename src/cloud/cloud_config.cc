#include "cloud/cloud_config.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "cloud/cloud_credentials.h"
#include "codec/benc_dict.h"
#include "codec/benc_entity.h"
#include "codec/benc_list.h"

namespace zuza {

namespace {

// The fixed shared key of the storage emulator's one account, published so
// that every development set-up can use it.
constexpr std::string_view kEmulatorAccount = "devstoreaccount1";
constexpr std::string_view kEmulatorKey =
    "Eby8vdM02xNOcqFlqUwJPLlmEtlCDXJ1OUzFT50uSRZ6IFsuFq2UVErCz4I6tq/K1SZFPTOtr/KBHBeksoGMGw==";
static_assert(kEmulatorKey.size() == 88);

// Every byte of a string value; "" when the key is absent or holds another kind.
std::string StringOf(const BencodedDict& element, const char* key) {
  size_t length = 0;
  const char* bytes = element.GetStringPtr(key, &length);
  return bytes ? std::string(bytes, length) : std::string();
}

// A present "endpoint" replaces the default, even with nothing.
void ReadEndpoint(const BencodedDict& element, std::string* endpoint) {
  if (element.Find("endpoint")) *endpoint = StringOf(element, "endpoint");
}

// S3 and GS: a key pair, the bucket and the field named by scope_key
// (the S3 region, the GS project).
template <typename Record>
std::optional<Record> ReadKeyPairStorage(const BencodedDict& element, std::string Record::*scope,
                                         const char* scope_key) {
  Record record;
  record.access_id = StringOf(element, "accessID");
  record.access_secret = StringOf(element, "accessSecret");
  record.bucket = StringOf(element, "bucket");
  record.*scope = StringOf(element, scope_key);
  ReadEndpoint(element, &record.endpoint);
  // A value that is neither a boolean nor a number keeps "https".
  if (const BencEntity* use_ssl = element.Find("useSSL"))
    record.proto = use_ssl->GetBool(true) ? "https" : "http";
  // The protocol is always one of the two.
  if (record.access_id.empty() || record.access_secret.empty() || record.bucket.empty() ||
      (record.*scope).empty() || record.endpoint.empty())
    return std::nullopt;
  return record;
}

template <typename Record>
std::optional<Record> ReadAzureStorage(const BencodedDict& element) {
  Record record;
  record.account = StringOf(element, "account");
  record.key = StringOf(element, "key");
  record.container = StringOf(element, "container");
  ReadEndpoint(element, &record.endpoint);
  // The emulator on this machine speaks plain HTTP; a host name for it, or
  // another account, keeps "https".
  if (record.account == kEmulatorAccount && record.key == kEmulatorKey &&
      record.endpoint.starts_with("127.0.0.1"))
    record.proto = "http";
  if (record.account.empty() || record.key.empty() || record.container.empty() || record.endpoint.empty())
    return std::nullopt;
  return record;
}

}  // namespace

void LoadCloudConfigJson(const BencodedList& storages) {
  std::set<std::string, std::less<>> configured;
  for (size_t i = 0; i < storages.Size(); ++i) {
    const BencodedDict* element = storages.GetDictConst(i);
    if (!element) continue;
    const std::string type = StringOf(*element, "type");
    if (type == "s3") {
      if (std::optional<S3Credentials> record =
              ReadKeyPairStorage(*element, &S3Credentials::region, "region")) {
        SetS3Credentials(*record);
        configured.insert(record->bucket);
      }
    } else if (type == "gs") {
      if (std::optional<GSCredentials> record =
              ReadKeyPairStorage(*element, &GSCredentials::project, "project")) {
        SetGSCredentials(*record);
        configured.insert(record->bucket);
      }
    } else if (type == "azure") {
      if (std::optional<AzCredentials> record = ReadAzureStorage<AzCredentials>(*element)) {
        SetAzureBlobCredentials(*record);
        configured.insert(AzureCredentialsKey(record->account, record->container));
      }
    } else if (type == "af") {
      if (std::optional<AfCredentials> record = ReadAzureStorage<AfCredentials>(*element)) {
        SetAzureFilesCredentials(*record);
        configured.insert(AzureCredentialsKey(record->account, record->container));
      }
    }
  }
  RemoveS3AndAzureBlobCredentialsExcept(configured);
}

}  // namespace zuza
