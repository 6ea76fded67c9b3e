#pragma once
// What the cloud credential tables of every store share. Each store's
// library holds its own records (cloud_s3/s3_credentials.h,
// cloud_azure/azure_credentials.h), by bucket (Amazon S3, Google Cloud
// Storage) or by account and container (Azure Blob storage, Azure Files,
// whose container is the file share), and registers how they are read and
// saved (cloud/cloud_store.h). A cloud path names where an object lies but
// carries no secret; the code that connects looks its store's credentials
// up, and the local HTTP API's "set_cloud_credentials" and the agent's
// storage configuration store them. Here: the services' default endpoints,
// the pending-upload table (the multi-part upload under way for each object,
// so that a handle resumes it, also after a restart), and the saved form of
// every registered store's table beside it.
//
// One table for the process, made on first use and never freed; any thread
// may call these. The pending-upload table has a mutex of its own, and no
// other lock is taken while it is held.

#include <string>
#include <string_view>

namespace zuza {

class BencodedDict;

// The hosts a new record names: the services' public endpoints, for the
// Azure services the suffix that follows the account's name. One table for
// the process under a mutex of its own; a test points it at an address of
// its own so that nothing it runs reaches a public service.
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

// The upload identifier stored for an object (its whole "cloud:" path), or
// "" when none is.
std::string GetPendingUploadId(std::string_view path);
// Inserts or replaces the object's entry.
void SetPendingUploadId(std::string_view path, std::string_view upload_id);
// Drops every entry holding upload_id, whatever its path.
void RemovePendingUpload(std::string_view upload_id);

// Adds the tables to state: each registered store's under its state key,
// a dictionary from the table key to the record's fields as byte strings
// ("s3_creds", "az_creds", "af_creds", "gs_creds"), and "uploads", from
// object path to upload identifier.
void SerializeCloudCredentials(BencodedDict& state);
// Hands each registered store its entry of state, which it reads over the
// records it holds; an absent entry leaves its table as it is. The uploads
// are stored in the same way, replacing those under the same paths.
void LoadCloudCredentials(const BencodedDict& state);

}  // namespace zuza
