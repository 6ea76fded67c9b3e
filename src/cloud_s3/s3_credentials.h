#pragma once
// The credential records of the stores this library serves, Amazon S3 and
// Google Cloud Storage through its interoperability access, each in a table
// of its own by bucket (cloud/cloud_credential_table.h), and the reading of
// their records from the local API, the agent's policy and the saved state
// that the stores' registry entries carry.
//
// Any thread may call these. The records hold secrets (access_secret);
// nothing here logs them.

#include <string>
#include <string_view>

#include "cloud/cloud_credentials.h"
#include "cloud/cloud_store.h"
#include "files/store_refusals.h"

namespace zuza {

// Every field is a byte string, empty when unknown. A new record is the one
// a lookup answers for a bucket the table does not hold: empty but for the
// service's default endpoint and "https".

// Amazon S3: an HMAC key pair and the bucket's signing region.
struct S3Credentials {
  std::string access_id;
  std::string access_secret;
  std::string bucket;
  std::string region;
  std::string endpoint = GetDefaultCloudEndpoints().s3;
  std::string proto = kDefaultCloudProto;
};

// Google Cloud Storage: an HMAC key pair and the project.
struct GSCredentials {
  std::string access_id;
  std::string access_secret;
  std::string bucket;
  std::string project;
  std::string endpoint = GetDefaultCloudEndpoints().gs;
  std::string proto = kDefaultCloudProto;
};

// The store a record's requests go to, as its refusals are filed (by
// bucket), and whether they are signed: a record of no key pair is the one
// a lookup answers for a bucket whose credentials were never set (and names
// no bucket either).
inline CloudStoreName StoreNameOf(const S3Credentials& credentials) { return {"s3", "", credentials.bucket}; }
inline CloudStoreName StoreNameOf(const GSCredentials& credentials) { return {"gs", "", credentials.bucket}; }
inline bool HasCloudKey(const S3Credentials& credentials) { return !credentials.access_id.empty(); }
inline bool HasCloudKey(const GSCredentials& credentials) { return !credentials.access_id.empty(); }

// Each stores the record under its bucket, replacing the whole record
// stored there.
void SetS3Credentials(const S3Credentials& credentials);
void SetGSCredentials(const GSCredentials& credentials);

// The record stored under the bucket. For a bucket the table does not hold,
// a line naming it is logged (core category) and the new record is
// answered: the service then refuses the unsigned requests, which is where
// the caller learns of it.
S3Credentials FindS3Credentials(std::string_view bucket);
GSCredentials FindGSCredentials(std::string_view bucket);

// Forgets every S3 record whose bucket keys does not hold (a policy's list
// is the whole set of S3 buckets); the GS table stays as it is.
void RemoveS3CredentialsExcept(const CloudCredentialKeys& keys);

// Fills the credential parts of the stores' registry entries: the names
// "s3" and "gs", their state keys "s3_creds" and "gs_creds" (the bucket
// only as the key), the API's and the policy's readers, and, for S3 alone,
// the forgetting of the buckets a policy no longer lists.
void SetS3CredentialHandling(CloudStore& store);
void SetGSCredentialHandling(CloudStore& store);

}  // namespace zuza
