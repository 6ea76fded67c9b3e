#pragma once
// The cloud credential tables: for each storage service, the secrets that
// sign its requests, by bucket (Amazon S3, Google Cloud Storage) or by
// account and container (Azure Blob storage, Azure Files, whose container is
// the file share). A cloud path names where an object lies but carries no
// secret; the code that connects looks its credentials up here, and the
// local HTTP API's "set_cloud_credentials" and the agent's storage
// configuration store them. Beside them, the pending-upload table: the
// multi-part upload under way for each object, so that a handle resumes it,
// also after a restart.
//
// One table of each kind for the process, made on first use and never freed.
// Any thread may call these: one mutex, the cloud mutex, guards the five
// tables, and no other lock is taken while it is held. Records go in and
// come out as copies, so a change takes effect for connections made
// afterwards.
//
// The records hold secrets (access_secret, key); nothing here logs them.

#include <functional>
#include <set>
#include <string>
#include <string_view>

namespace zuza {

class BencodedDict;

// The hosts a new record names: the services' public endpoints, for the
// Azure services the suffix that follows the account's name. One table for
// the process, guarded apart from the cloud mutex; a test points it at an
// address of its own so that nothing it runs reaches a public service.
struct CloudEndpoints {
  std::string s3 = "s3.amazonaws.com";
  std::string gs = "storage.googleapis.com";
  std::string azure_blob = "blob.core.windows.net";
  std::string azure_files = "file.core.windows.net";
};
// A copy of the table, which starts as CloudEndpoints().
CloudEndpoints GetDefaultCloudEndpoints();
// Records made afterwards take these; stored records keep theirs.
void SetDefaultCloudEndpoints(const CloudEndpoints& endpoints);

inline constexpr char kDefaultCloudProto[] = "https";

// Every field is a byte string, empty when unknown. A new record is the one
// a lookup answers for a key the table does not hold: empty but for the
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

// Google Cloud Storage through its interoperability access: an HMAC key pair
// and the project.
struct GSCredentials {
  std::string access_id;
  std::string access_secret;
  std::string bucket;
  std::string project;
  std::string endpoint = GetDefaultCloudEndpoints().gs;
  std::string proto = kDefaultCloudProto;
};

// Azure Blob storage: the storage account and its shared key (Base64 text).
struct AzCredentials {
  std::string account;
  std::string key;
  std::string container;
  std::string endpoint = GetDefaultCloudEndpoints().azure_blob;
  std::string proto = kDefaultCloudProto;
};

// Azure Files: as Azure Blob storage, the container being the file share.
struct AfCredentials {
  std::string account;
  std::string key;
  std::string container;
  std::string endpoint = GetDefaultCloudEndpoints().azure_files;
  std::string proto = kDefaultCloudProto;
};

// Each stores the record under its key, replacing the whole record stored
// under the same key: the bucket for S3 and GS, the account, "/" and the
// container for the Azure services.
void SetS3Credentials(const S3Credentials& credentials);
void SetGSCredentials(const GSCredentials& credentials);
void SetAzureBlobCredentials(const AzCredentials& credentials);
void SetAzureFilesCredentials(const AfCredentials& credentials);
// The table key of an Azure record: account, "/", container.
std::string AzureCredentialsKey(std::string_view account, std::string_view container);

// The record stored under the key. For a key the table does not hold, a line
// naming the bucket, or the account and container, is logged (core
// category) and the new record is answered: the service then refuses the
// unsigned requests, which is where the caller learns of it.
S3Credentials FindS3Credentials(std::string_view bucket);
GSCredentials FindGSCredentials(std::string_view bucket);
AzCredentials FindAzureBlobCredentials(std::string_view account, std::string_view container);
AfCredentials FindAzureFilesCredentials(std::string_view account, std::string_view share);

// Forgets every S3 record whose bucket, and every Azure Blob record whose
// account/container key, keys does not hold; the GS and Azure Files tables
// stay as they are.
void RemoveS3AndAzureBlobCredentialsExcept(const std::set<std::string, std::less<>>& keys);

// The upload identifier stored for an object (its whole "cloud:" path), or
// "" when none is.
std::string GetPendingUploadId(std::string_view path);
// Inserts or replaces the object's entry.
void SetPendingUploadId(std::string_view path, std::string_view upload_id);
// Drops every entry holding upload_id, whatever its path.
void RemovePendingUpload(std::string_view upload_id);

// Adds the tables to state, each a dictionary from the table key to the
// record's fields as byte strings: "s3_creds" (the bucket only as the key),
// "az_creds", "af_creds", "gs_creds", and "uploads", from object path to
// upload identifier.
void SerializeCloudCredentials(BencodedDict& state);
// Stores every record of those entries of state, replacing the records
// under the same keys and keeping the others; an absent entry leaves its
// table as it is. Malformed parts read as empty; fields are taken as stored
// (no default endpoint for a missing one). An Azure record goes under the
// key made from its own account and container.
void LoadCloudCredentials(const BencodedDict& state);

}  // namespace zuza
