#pragma once
// The Azure Blob backend put into the file-system layer (handles, listings,
// file information, the bridge) with the credentials of azurite or of the
// scripted server, and taken out again after each test, with the
// pending-upload entries of the paths the test named.

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "azure_blob_fixture.h"
#include "base/bytevector.h"
#include "cloud/cloud_credentials.h"
#include "cloud_azure/az_storage.h"
#include "cloud_azure/az_upload_requests.h"
#include "cloud_azure/azure_credentials.h"
#include "files/cloud_storage_providers.h"
#include "fs_probes/fs_bridge.h"

namespace zuza::azure_blob_test {

template <typename Service>
class BlobStorageTest : public Service {
 protected:
  void SetUp() override {
    Service::SetUp();
    if (this->HasFatalFailure()) return;
    SetAzureBlobCredentials(this->Credentials());
    RegisterAzureBlobStorage();
  }
  void TearDown() override {
    for (const std::string& path : paths_) {
      const std::string id = GetPendingUploadId(path);
      if (!id.empty()) RemovePendingUpload(id);
    }
    SetCloudStorageProvider("azure", {});
    SetCloudFSBridgeMaker("azure", nullptr);
    Service::TearDown();
  }

  // The "cloud:" path of a key of the test's container; its pending upload
  // is forgotten after the test.
  std::string Path(std::string_view key) {
    const AzCredentials credentials = this->Credentials();
    std::string path = "cloud://azure/" + credentials.account + "/" + credentials.container + "/" + std::string(key);
    paths_.insert(path);
    return path;
  }

 private:
  std::set<std::string> paths_;
};

class AzuriteStorageTest : public BlobStorageTest<AzuriteTest> {
 protected:
  // Stores the blob with a request of its own.
  void PutBlob(const std::string& key, std::string_view bytes) {
    const auto put = Send(std::make_shared<AzPutBlobRequest>(key, Bytes(bytes)));
    ASSERT_FALSE(put->response.IsFailed()) << key << ": " << put->response.GetErrorCode();
  }
};

using ScriptedStorageTest = BlobStorageTest<ScriptedBlobTest>;

// "METHOD target" of each request.
inline std::vector<std::string> Lines(const std::vector<StandInRequest>& requests) {
  std::vector<std::string> lines;
  for (const StandInRequest& request : requests) lines.push_back(request.method + " " + request.target);
  return lines;
}

// A one-page List Blobs reply: each blob with a time, an ETag and a length
// of 5, then the virtual folders.
inline std::string ListReply(const std::vector<std::string>& blobs, const std::vector<std::string>& prefixes = {}) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?><EnumerationResults><Blobs>";
  for (const std::string& name : blobs) {
    xml += "<Blob><Name>" + name +
           "</Name><Properties><Last-Modified>Wed, 30 Dec 2026 10:00:00 GMT</Last-Modified>"
           "<Etag>\"0x8DC1\"</Etag><Content-Length>5</Content-Length></Properties></Blob>";
  }
  for (const std::string& name : prefixes) xml += "<BlobPrefix><Name>" + name + "</Name></BlobPrefix>";
  return xml + "</Blobs><NextMarker/></EnumerationResults>";
}

}  // namespace zuza::azure_blob_test
