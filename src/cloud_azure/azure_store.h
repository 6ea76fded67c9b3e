#pragma once
// What the registry entries of Azure Blob storage and Azure Files share:
// the makers of a store's file and folder handles, listings, file
// information (of a path, and of the element a listing stands on) and
// bridges, over the classes of the store, put into the entry beside its
// credential parts and registered. Called once by each store's
// registration at start; any thread.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "base/log.h"
#include "cloud/cloud_store.h"
#include "files/vavo_file_info.h"

namespace zuza {

template <typename FileT, typename FolderT, typename ListingT, typename InfoT, typename EntryT,
          typename BridgeT>
void RegisterAzureStore(CloudStore store) {
  CloudStorageProvider& row = store.files;
  row.openHandle = [](const std::string& path, VavoHandleKind kind) -> std::shared_ptr<VavoHandle> {
    if (kind == VavoHandleKind::kFolder) return std::make_shared<FolderT>(path);
    return std::make_shared<FileT>(path);
  };
  row.openListing = [](const std::string& path) -> std::shared_ptr<DirectoryEnumImplBase> {
    return std::make_shared<ListingT>(path);
  };
  row.getFileInfo = [](const std::string& path, uint32_t flags) {
    return VavoFileInfo(std::make_shared<InfoT>(path, flags));
  };
  row.getFileInfoFromEnum = [](const std::string& parent, const DirectoryEnumImplBase& element) {
    // The row serves its store's paths only, whose listings are its own.
    const auto* listing = dynamic_cast<const ListingT*>(&element);
    FATAL_ASSERT(listing != nullptr && listing->GetEntry() != nullptr);
    return VavoFileInfo(std::make_shared<InfoT>(parent, *static_cast<const EntryT*>(listing->GetEntry())));
  };
  store.bridge = [](const std::string& path) { return std::make_shared<BridgeT>(path); };
  RegisterCloudStore(std::move(store));
}

}  // namespace zuza
