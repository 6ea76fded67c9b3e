#include "cloud_azure/az_storage.h"

#include <memory>
#include <string>

#include "base/log.h"
#include "cloud_azure/az_file_handle.h"
#include "cloud_azure/az_file_info.h"
#include "cloud_azure/az_folder_handle.h"
#include "cloud_azure/az_fs_bridge.h"
#include "files/cloud_storage_providers.h"
#include "files/vavo_file_info.h"
#include "fs_probes/fs_bridge.h"

namespace zuza {

void RegisterAzureBlobStorage() {
  CloudStorageProvider row;
  row.openHandle = [](const std::string& path, VavoHandleKind kind) -> std::shared_ptr<VavoHandle> {
    if (kind == VavoHandleKind::kFolder) return std::make_shared<AzFolderHandle>(path);
    return std::make_shared<AzFileHandle>(path);
  };
  row.openListing = [](const std::string& path) -> std::shared_ptr<DirectoryEnumImplBase> {
    return std::make_shared<AzDirectoryEnumImpl>(path);
  };
  row.getFileInfo = [](const std::string& path, uint32_t flags) {
    return VavoFileInfo(std::make_shared<AzFileInfoImpl>(path, flags));
  };
  row.getFileInfoFromEnum = [](const std::string& parent, const DirectoryEnumImplBase& element) {
    // The row serves "azure" paths only, whose listings are this backend's.
    const auto* listing = dynamic_cast<const AzDirectoryEnumImpl*>(&element);
    FATAL_ASSERT(listing != nullptr && listing->GetEntry() != nullptr);
    return VavoFileInfo(
        std::make_shared<AzFileInfoImpl>(parent, *static_cast<const AzBlobEntry*>(listing->GetEntry())));
  };
  SetCloudStorageProvider("azure", std::move(row));
  SetCloudFSBridgeMaker("azure", [](const std::string& path) { return std::make_shared<AzFSBridgeImpl>(path); });
}

}  // namespace zuza
