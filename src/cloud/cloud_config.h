#pragma once
// The cloud storages a managed agent may use, as its console's policy names
// them in "storages": a list of dictionaries whose "type" ("s3", "gs",
// "azure", "af") says which credential table a complete element goes to.
// The list is the whole set for S3 and Azure Blob storage: their records it
// no longer names are forgotten. GS and Azure Files records stay until they
// are replaced or the process ends.

namespace zuza {

class BencodedList;

// Stores each element whose fields all turn out non-empty (the endpoint
// defaults to the service's, the protocol to "https": "useSSL" false gives
// "http" for S3 and GS, the storage emulator's account and key on a
// 127.0.0.1 endpoint give "http" for Azure), skips the others without a
// word, then drops the S3 and Azure Blob records whose key no element of any
// type stored. Called on the core thread while a policy is applied.
void LoadCloudConfigJson(const BencodedList& storages);

}  // namespace zuza
