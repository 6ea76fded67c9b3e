#pragma once
// Storage whose capabilities a test chooses, for the folders made while a
// ScopedStorageTraits lives: the local file system's answers (paths,
// names, directory creation) with the chosen capabilities on top. The
// defaults are the local file system's.

#include <memory>
#include <string>
#include <utility>

#include "fs_probes/fs_bridge.h"

namespace zuza {

struct StorageTraits {
  bool cloud = false;
  bool folders = true;
  bool permissions = true;
  bool set_times = true;
  bool file_ids = true;
  bool final_path = true;
  bool staged_uploads = false;
  bool object_store = false;
  bool rename = true;
  int64_t min_part_size = 1;
};

class StorageTraitsBridge final : public FSBridgeImpl {
 public:
  StorageTraitsBridge(std::string root, StorageTraits traits)
      : FSBridgeImpl(std::move(root)), traits_(traits) {}

  bool IsCloud() const override { return traits_.cloud; }
  bool SupportsFolders() const override { return traits_.folders; }
  bool SupportsPermissions() const override { return traits_.permissions; }
  bool SupportsSetTimes() const override { return traits_.set_times; }
  bool SupportsFileIds() const override { return traits_.file_ids; }
  bool SupportsFinalPathByHandle() const override { return traits_.final_path; }
  bool HasStagedUploads() const override { return traits_.staged_uploads; }
  bool IsObjectStore() const override { return traits_.object_store; }
  int64_t MinPartSize() const override { return traits_.min_part_size; }
  bool SupportsRename() const override { return traits_.rename; }

 private:
  StorageTraits traits_;
};

class ScopedStorageTraits {
 public:
  explicit ScopedStorageTraits(StorageTraits traits) {
    SetFSBridgeFactory([traits](const std::string& root) -> std::shared_ptr<FSBridgeImplBase> {
      return std::make_shared<StorageTraitsBridge>(root, traits);
    });
  }
  ~ScopedStorageTraits() { SetFSBridgeFactory(nullptr); }
  ScopedStorageTraits(const ScopedStorageTraits&) = delete;
  ScopedStorageTraits& operator=(const ScopedStorageTraits&) = delete;
};

}  // namespace zuza
