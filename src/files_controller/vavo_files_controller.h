#pragma once
// VavoFilesController: a folder's files controller. For now it holds what the
// code above it reads: the folder's settings, given at construction, and the
// folder's entry tree, whose separator joins path components in the folder.
//
// Ownership: shares the folder's settings store; owns the tree. The hash
// provider (the folder key's) must outlive the controller.
// Threads: the core message thread, which serialises every use of the tree;
// the settings store is read as its own header allows.

#include <cstdint>
#include <memory>
#include <string_view>

#include "entries/vavo_file_entry.h"
#include "entries/vavo_file_entry_tree.h"
#include "settings/transfer_settings.h"

namespace zuza {

class HashProvider;

class VavoFilesController {
 public:
  // The tree's root is named root_path, the folder's root on disk.
  VavoFilesController(std::shared_ptr<TransferSettings> settings, const HashProvider& hash_provider,
                      std::string_view root_path, char separator);
  VavoFilesController(const VavoFilesController&) = delete;
  VavoFilesController& operator=(const VavoFilesController&) = delete;

  const std::shared_ptr<TransferSettings>& settings() const { return settings_; }
  // Set once the controller's initialisation has completed; what the peers
  // report of the folder's files is taken only from then on.
  bool IsInitialized() const { return initialized_; }
  void SetInitialized() { initialized_ = true; }
  char separator() const { return tree_.GetSeparator(); }
  VavoFileEntryTree& GetTree() { return tree_; }
  const VavoFileEntryTree& GetTree() const { return tree_; }
  // The device number of the folder root, from its file information; -1
  // until it is known.
  int64_t GetDriveId() const { return drive_id_; }
  void SetDriveId(int64_t drive_id) { drive_id_ = drive_id; }
  // Whether the folder's archive keeps the old versions of files.
  bool IsArchiveEnabled() const { return archive_enabled_; }
  void SetArchiveEnabled(bool enabled) { archive_enabled_ = enabled; }
  // The folder's mode, numbered as in a folder request: 0 read/write, 1
  // read-only, 2 to 4 special folders.
  int32_t GetFolderMode() const { return folder_mode_; }
  void SetFolderMode(int32_t mode) { folder_mode_ = mode; }

  // The entry at the path, relative to the folder root, with the folder's
  // separator between its components; null when a node is missing or has no
  // entry. The root has none.
  VavoFileEntry* FindEntry(std::string_view path) const;
  // FindEntry of the path in Unicode composed form (NFC), as names are kept
  // in the tree: a name from a system that decomposes finds its entry. A
  // component also matches an item kept on disk under another name by that
  // name, so a path on disk (as warnings record them) finds its entry.
  VavoFileEntry* LookupEntry(std::string_view path) const;

 private:
  std::shared_ptr<TransferSettings> settings_;
  VavoFileEntryTree tree_;
  bool initialized_ = false;
  int64_t drive_id_ = -1;
  bool archive_enabled_ = false;
  int32_t folder_mode_ = 0;
};

}  // namespace zuza
