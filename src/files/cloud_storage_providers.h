#pragma once
// The table through which the file-system layer reaches the cloud storage
// backends: one row per provider of a "cloud:" path ("s3", "gs", "azure",
// "af"), each with the makers of that provider's handles, listings and file
// information. The daemon fills the rows of the providers it serves at
// start; OpenVavoHandle, DirectoryIterator, GetVavoFileInfo and
// GetVavoFileInfoFromEnum look the path's provider up there. An operation
// whose maker is empty (a row not filled, or filled in part) gives the
// answer of a build without that backend. The bridges have a table of their
// own beside CreateFSBridge (fs_probes/fs_bridge.h). SetVavoHandleFactory
// still goes before the table.
//
// Any thread may call these; a maker runs on the thread that asked, outside
// the table's lock, and must be safe there.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "files/vavo_handle.h"

namespace zuza {

class DirectoryEnumImplBase;
class VavoFileInfo;

struct CloudStorageProvider {
  // A closed handle of the kind (a file or a folder) for the path.
  std::function<std::shared_ptr<VavoHandle>(const std::string& path, VavoHandleKind kind)> openHandle;
  // The listing of the folder, standing on its first element.
  std::function<std::shared_ptr<DirectoryEnumImplBase>(const std::string& path)> openListing;
  std::function<VavoFileInfo(const std::string& path, uint32_t flags)> getFileInfo;
  // The information of the element a listing of parent stands on.
  std::function<VavoFileInfo(const std::string& parent, const DirectoryEnumImplBase& element)> getFileInfoFromEnum;
  // The endpoint host the folder's requests go to, when it is not the
  // service's public one; nothing for the public host. Filled for "s3" only,
  // where a custom endpoint may keep times on a coarser grid.
  std::function<std::optional<std::string>(const std::string& path)> customEndpoint;
};

// Rows by provider name under one lock, handed out as copies so that a
// maker runs outside it; any thread. The cloud storage table, the
// bridges' table and the registry of cloud stores are three of them.
template <typename Row>
class CloudProviderRows {
 public:
  void Set(std::string_view provider, Row row) {
    std::lock_guard<std::mutex> lock(mutex_);
    rows_[std::string(provider)] = std::move(row);
  }
  // An empty row for a provider without one.
  Row Find(std::string_view provider) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = rows_.find(provider);
    return it == rows_.end() ? Row() : it->second;
  }
  // Copies of every row, in the order of their provider names.
  std::vector<Row> All() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Row> rows;
    rows.reserve(rows_.size());
    for (const auto& [provider, row] : rows_) rows.push_back(row);
    return rows;
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, Row, std::less<>> rows_;
};

// Replaces the provider's row; an empty row puts the built-in answers back.
void SetCloudStorageProvider(std::string_view provider, CloudStorageProvider row);
// A copy of the row of the provider the cloud path names; empty for a path
// of another provider or none.
CloudStorageProvider FindCloudStorageProvider(std::string_view path);

}  // namespace zuza
