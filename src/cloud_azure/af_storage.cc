#include "cloud_azure/af_storage.h"

#include <memory>
#include <string>

#include "base/log.h"
#include "cloud_azure/af_file_handle.h"
#include "cloud_azure/af_file_info.h"
#include "cloud_azure/af_folder_handle.h"
#include "cloud_azure/af_fs_bridge.h"
#include "files/cloud_storage_providers.h"
#include "files/vavo_file_info.h"
#include "fs_probes/fs_bridge.h"

namespace zuza {

void RegisterAzureFilesStorage() {
  CloudStorageProvider row;
  row.openHandle = [](const std::string& path, VavoHandleKind kind) -> std::shared_ptr<VavoHandle> {
    if (kind == VavoHandleKind::kFolder) return std::make_shared<AfFolderHandle>(path);
    return std::make_shared<AfFileHandle>(path);
  };
  row.openListing = [](const std::string& path) -> std::shared_ptr<DirectoryEnumImplBase> {
    return std::make_shared<AfDirectoryEnumImpl>(path);
  };
  row.getFileInfo = [](const std::string& path, uint32_t flags) {
    return VavoFileInfo(std::make_shared<AfFileInfoImpl>(path, flags));
  };
  row.getFileInfoFromEnum = [](const std::string& parent, const DirectoryEnumImplBase& element) {
    // The row serves "af" paths only, whose listings are this backend's.
    const auto* listing = dynamic_cast<const AfDirectoryEnumImpl*>(&element);
    FATAL_ASSERT(listing != nullptr && listing->GetEntry() != nullptr);
    return VavoFileInfo(
        std::make_shared<AfFileInfoImpl>(parent, *static_cast<const AfListingEntry*>(listing->GetEntry())));
  };
  SetCloudStorageProvider("af", std::move(row));
  SetCloudFSBridgeMaker("af", [](const std::string& path) { return std::make_shared<AfFSBridgeImpl>(path); });
}

}  // namespace zuza
