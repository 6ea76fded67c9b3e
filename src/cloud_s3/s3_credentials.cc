#include "cloud_s3/s3_credentials.h"

#include <optional>
#include <string>
#include <string_view>

#include "base/log.h"
#include "cloud/cloud_credential_table.h"
#include "cloud/cloud_store.h"
#include "codec/benc_dict.h"
#include "codec/benc_entity.h"

namespace zuza {

namespace {

// The one field that is each service's own beside the key pair and the
// bucket, and its name in the API's parameters, the policy and the saved
// state.
template <typename Record>
struct Scope;
template <>
struct Scope<S3Credentials> {
  static constexpr std::string S3Credentials::*field = &S3Credentials::region;
  static constexpr const char* name = "region";
};
template <>
struct Scope<GSCredentials> {
  static constexpr std::string GSCredentials::*field = &GSCredentials::project;
  static constexpr const char* name = "project";
};

template <typename Record>
const CloudCredentialFields<Record> kFields = {{"access_id", &Record::access_id},
                                               {"access_secret", &Record::access_secret},
                                               {Scope<Record>::name, Scope<Record>::field},
                                               {"endpoint", &Record::endpoint},
                                               {"proto", &Record::proto}};

// The API's record: an HMAC key pair, the bucket and the scope field.
template <typename Record>
std::optional<Record> ReadApiRecord(const BencodedDict& params) {
  Record record;
  record.access_id = params.GetString("key");
  record.access_secret = params.GetString("secret");
  record.bucket = params.GetString("bucket");
  record.*Scope<Record>::field = params.GetString(Scope<Record>::name);
  ReadCloudApiEndpoint(params, record);
  if (record.access_id.empty() || record.access_secret.empty() || record.bucket.empty() ||
      (record.*Scope<Record>::field).empty())
    return std::nullopt;
  return record;
}

// The policy's record: the key pair, the bucket and the scope field.
template <typename Record>
std::optional<Record> ReadPolicyRecord(const BencodedDict& element) {
  Record record;
  record.access_id = CloudPolicyString(element, "accessID");
  record.access_secret = CloudPolicyString(element, "accessSecret");
  record.bucket = CloudPolicyString(element, "bucket");
  record.*Scope<Record>::field = CloudPolicyString(element, Scope<Record>::name);
  ReadCloudPolicyEndpoint(element, &record.endpoint);
  // A value that is neither a boolean nor a number keeps "https".
  if (const BencEntity* use_ssl = element.Find("useSSL"))
    record.proto = use_ssl->GetBool(true) ? "https" : "http";
  // The protocol is always one of the two.
  if (record.access_id.empty() || record.access_secret.empty() || record.bucket.empty() ||
      (record.*Scope<Record>::field).empty() || record.endpoint.empty())
    return std::nullopt;
  return record;
}

template <typename Record>
std::string BucketOf(const Record& record) {
  return record.bucket;
}

// The saved form keeps the bucket as the entry's key only.
template <typename Record>
std::string SavedBucket(const std::string& key, Record& record) {
  record.bucket = key;
  return key;
}

// The record stored under the bucket; for none, a line naming the service
// and the bucket (logged once the table's mutex is let go) and the new
// record.
template <typename Record>
Record FindRecord(std::string_view bucket, const char* service) {
  if (std::optional<Record> found = CloudCredentialTableOf<Record>().Find(bucket)) return *found;
  LogMasked(kLogCore, "No credentials for %s bucket \"%s\"", service, std::string(bucket).c_str());
  return Record();
}

// The handling of either service's records.
template <typename Record>
CloudCredentialHandling<Record> Handling(void (*set)(const Record&)) {
  return {kFields<Record>,     set, &ReadApiRecord<Record>, &ReadPolicyRecord<Record>, &BucketOf<Record>,
          &SavedBucket<Record>};
}

}  // namespace

void SetS3Credentials(const S3Credentials& credentials) {
  CloudCredentialTableOf<S3Credentials>().Set(credentials.bucket, credentials);
}

void SetGSCredentials(const GSCredentials& credentials) {
  CloudCredentialTableOf<GSCredentials>().Set(credentials.bucket, credentials);
}

S3Credentials FindS3Credentials(std::string_view bucket) {
  return FindRecord<S3Credentials>(bucket, "S3");
}
GSCredentials FindGSCredentials(std::string_view bucket) {
  return FindRecord<GSCredentials>(bucket, "GS");
}

void RemoveS3CredentialsExcept(const CloudCredentialKeys& keys) {
  CloudCredentialTableOf<S3Credentials>().RemoveExcept(keys);
}

void SetS3CredentialHandling(CloudStore& store) {
  SetCloudCredentialEntries(store, "s3", "s3_creds", Handling(&SetS3Credentials));
  store.forgetUnconfigured = &RemoveS3CredentialsExcept;
}

void SetGSCredentialHandling(CloudStore& store) {
  SetCloudCredentialEntries(store, "gs", "gs_creds", Handling(&SetGSCredentials));
}

}  // namespace zuza
