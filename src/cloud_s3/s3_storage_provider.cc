#include "cloud_s3/s3_storage_provider.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/cloud_path.h"
#include "base/log.h"
#include "cloud/cloud_store.h"
#include "cloud_s3/gs_file_handle.h"
#include "cloud_s3/s3_credentials.h"
#include "cloud_s3/s3_file_handle.h"
#include "cloud_s3/s3_file_info_impl.h"
#include "cloud_s3/s3_folder_handle.h"
#include "cloud_s3/s3_fs_bridge.h"
#include "files/vavo_file_info.h"

namespace zuza {

namespace {

// One entry per service: the same classes under its credentials, beside
// what store already holds of that service's own.
template <typename FileT, typename FolderT, typename ListingT, typename InfoT, typename BridgeT>
void RegisterBucketStore(CloudStore store) {
  CloudStorageProvider& row = store.files;
  row.openHandle = [](const std::string& path, VavoHandleKind kind) -> std::shared_ptr<VavoHandle> {
    if (kind == VavoHandleKind::kFolder) return std::make_shared<FolderT>(path);
    if (kind == VavoHandleKind::kFile || kind == VavoHandleKind::kEmptyFile) {
      return std::make_shared<FileT>(path);
    }
    return nullptr;
  };
  row.openListing = [](const std::string& path) -> std::shared_ptr<DirectoryEnumImplBase> {
    return std::make_shared<ListingT>(path);
  };
  row.getFileInfo = [](const std::string& path, uint32_t) { return VavoFileInfo(std::make_shared<InfoT>(path)); };
  row.getFileInfoFromEnum = [](const std::string& parent, const DirectoryEnumImplBase& element) {
    // The row serves its provider's paths only, whose listings are its own.
    const auto* listing = dynamic_cast<const ListingT*>(&element);
    FATAL_ASSERT(listing != nullptr && listing->GetEntry() != nullptr);
    return VavoFileInfo(
        std::make_shared<InfoT>(parent, *static_cast<const ListObjectsEntry*>(listing->GetEntry())));
  };
  store.bridge = [](const std::string& path) { return std::make_shared<BridgeT>(path); };
  RegisterCloudStore(std::move(store));
}

}  // namespace

void SetS3CloudStorageProvider() {
  CloudStore store;
  SetS3CredentialHandling(store);
  // A bucket without stored credentials is reached at the public host.
  store.files.customEndpoint = [](const std::string& path) -> std::optional<std::string> {
    std::string endpoint = FindS3Credentials(ParseCloudPath(path).container).endpoint;
    if (endpoint == GetDefaultCloudEndpoints().s3) return std::nullopt;
    return endpoint;
  };
  RegisterBucketStore<S3FileHandle, S3FolderHandle, S3DirectoryEnumImpl, S3FileInfoImpl, S3FSBridgeImpl>(
      std::move(store));
}

void SetGSCloudStorageProvider() {
  CloudStore store;
  SetGSCredentialHandling(store);
  RegisterBucketStore<GSFileHandle, GSFolderHandle, GSDirectoryEnumImpl, GSFileInfoImpl, GSFSBridgeImpl>(
      std::move(store));
}

}  // namespace zuza
