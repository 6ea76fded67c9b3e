#include "cloud_s3/s3_storage_provider.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "base/log.h"
#include "cloud_s3/gs_file_handle.h"
#include "cloud_s3/s3_file_handle.h"
#include "cloud_s3/s3_file_info_impl.h"
#include "cloud_s3/s3_folder_handle.h"
#include "cloud_s3/s3_fs_bridge.h"
#include "files/cloud_storage_providers.h"
#include "files/vavo_file_info.h"
#include "fs_probes/fs_bridge.h"

namespace zuza {

void SetS3CloudStorageProvider() {
  CloudStorageProvider row;
  row.openHandle = [](const std::string& path, VavoHandleKind kind) -> std::shared_ptr<VavoHandle> {
    if (kind == VavoHandleKind::kFolder) return std::make_shared<S3FolderHandle>(path);
    return std::make_shared<S3FileHandle>(path);
  };
  row.openListing = [](const std::string& path) -> std::shared_ptr<DirectoryEnumImplBase> {
    return std::make_shared<S3DirectoryEnumImpl>(path);
  };
  row.getFileInfo = [](const std::string& path, uint32_t) {
    return VavoFileInfo(std::make_shared<S3FileInfoImpl>(path));
  };
  row.getFileInfoFromEnum = [](const std::string& parent, const DirectoryEnumImplBase& element) {
    // The row serves "s3" paths only, whose listings are this backend's.
    const auto* listing = dynamic_cast<const S3DirectoryEnumImpl*>(&element);
    FATAL_ASSERT(listing != nullptr && listing->GetEntry() != nullptr);
    return VavoFileInfo(
        std::make_shared<S3FileInfoImpl>(parent, *static_cast<const ListObjectsEntry*>(listing->GetEntry())));
  };
  SetCloudStorageProvider("s3", std::move(row));
  SetCloudFSBridgeMaker("s3", [](const std::string& path) { return std::make_shared<S3FSBridgeImpl>(path); });
}

void SetGSCloudStorageProvider() {
  CloudStorageProvider row;
  row.openHandle = [](const std::string& path, VavoHandleKind kind) -> std::shared_ptr<VavoHandle> {
    if (kind == VavoHandleKind::kFile || kind == VavoHandleKind::kEmptyFile) {
      return std::make_shared<GSFileHandle>(path);
    }
    return nullptr;
  };
  SetCloudStorageProvider("gs", std::move(row));
}

}  // namespace zuza
