#include "cloud_s3/s3_storage_provider.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/cloud_path.h"
#include "base/log.h"
#include "cloud/cloud_credentials.h"
#include "cloud_s3/gs_file_handle.h"
#include "cloud_s3/s3_file_handle.h"
#include "cloud_s3/s3_file_info_impl.h"
#include "cloud_s3/s3_folder_handle.h"
#include "cloud_s3/s3_fs_bridge.h"
#include "files/cloud_storage_providers.h"
#include "files/vavo_file_info.h"
#include "fs_probes/fs_bridge.h"

namespace zuza {

namespace {

// One row per service: the same classes under its credentials, beside what
// row already holds of that service's own.
template <typename FileT, typename FolderT, typename ListingT, typename InfoT, typename BridgeT>
void SetProviderRow(const char* provider, CloudStorageProvider row = {}) {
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
  SetCloudStorageProvider(provider, std::move(row));
  SetCloudFSBridgeMaker(provider, [](const std::string& path) { return std::make_shared<BridgeT>(path); });
}

}  // namespace

void SetS3CloudStorageProvider() {
  CloudStorageProvider row;
  // A bucket without stored credentials is reached at the public host.
  row.customEndpoint = [](const std::string& path) -> std::optional<std::string> {
    std::string endpoint = FindS3Credentials(ParseCloudPath(path).container).endpoint;
    if (endpoint == GetDefaultCloudEndpoints().s3) return std::nullopt;
    return endpoint;
  };
  SetProviderRow<S3FileHandle, S3FolderHandle, S3DirectoryEnumImpl, S3FileInfoImpl, S3FSBridgeImpl>("s3",
                                                                                                    std::move(row));
}

void SetGSCloudStorageProvider() {
  SetProviderRow<GSFileHandle, GSFolderHandle, GSDirectoryEnumImpl, GSFileInfoImpl, GSFSBridgeImpl>("gs");
}

}  // namespace zuza
