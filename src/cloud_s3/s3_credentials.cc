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

const CloudCredentialFields<S3Credentials> kS3Fields = {{"access_id", &S3Credentials::access_id},
                                                        {"access_secret", &S3Credentials::access_secret},
                                                        {"region", &S3Credentials::region},
                                                        {"endpoint", &S3Credentials::endpoint},
                                                        {"proto", &S3Credentials::proto}};
const CloudCredentialFields<GSCredentials> kGSFields = {{"access_id", &GSCredentials::access_id},
                                                        {"access_secret", &GSCredentials::access_secret},
                                                        {"project", &GSCredentials::project},
                                                        {"endpoint", &GSCredentials::endpoint},
                                                        {"proto", &GSCredentials::proto}};

// The API's record: an HMAC key pair, the bucket and one more required
// field (the region, the project).
template <typename Record>
std::optional<Record> ReadApiRecord(const BencodedDict& params, std::string Record::*place,
                                    const char* place_key) {
  Record record;
  record.access_id = params.GetString("key");
  record.access_secret = params.GetString("secret");
  record.bucket = params.GetString("bucket");
  record.*place = params.GetString(place_key);
  ReadCloudApiEndpoint(params, record);
  if (record.access_id.empty() || record.access_secret.empty() || record.bucket.empty() ||
      (record.*place).empty())
    return std::nullopt;
  return record;
}

// The policy's record: the key pair, the bucket and the field named by
// scope_key.
template <typename Record>
std::optional<Record> ReadPolicyRecord(const BencodedDict& element, std::string Record::*scope,
                                       const char* scope_key) {
  Record record;
  record.access_id = CloudPolicyString(element, "accessID");
  record.access_secret = CloudPolicyString(element, "accessSecret");
  record.bucket = CloudPolicyString(element, "bucket");
  record.*scope = CloudPolicyString(element, scope_key);
  ReadCloudPolicyEndpoint(element, &record.endpoint);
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
  store.name = "s3";
  store.stateKey = "s3_creds";
  SetCloudCredentialEntries<S3Credentials>(
      store,
      {kS3Fields, &SetS3Credentials,
       [](const BencodedDict& params) { return ReadApiRecord(params, &S3Credentials::region, "region"); },
       [](const BencodedDict& element) {
         return ReadPolicyRecord(element, &S3Credentials::region, "region");
       },
       &BucketOf<S3Credentials>, &SavedBucket<S3Credentials>});
  store.forgetUnconfigured = &RemoveS3CredentialsExcept;
}

void SetGSCredentialHandling(CloudStore& store) {
  store.name = "gs";
  store.stateKey = "gs_creds";
  SetCloudCredentialEntries<GSCredentials>(
      store,
      {kGSFields, &SetGSCredentials,
       [](const BencodedDict& params) { return ReadApiRecord(params, &GSCredentials::project, "project"); },
       [](const BencodedDict& element) {
         return ReadPolicyRecord(element, &GSCredentials::project, "project");
       },
       &BucketOf<GSCredentials>, &SavedBucket<GSCredentials>});
}

}  // namespace zuza
