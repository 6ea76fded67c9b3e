// The controller's root, its entry trees and the look-ups of entries by path.

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "base/cloud_path.h"
#include "base/log.h"
#include "base/path_text.h"
#include "core/core_lock.h"
#include "core/run_context.h"
#include "diskio/disk_io.h"
#include "entries/entry_extra.h"
#include "entries/entry_signature.h"
#include "entries/vavo_encrypted_file_tree.h"
#include "entries/vavo_node.h"
#include "file_jobs/files_controller_listener.h"
#include "files/token_vector.h"
#include "files/vavo_file_info.h"
#include "files_controller/vavo_files_controller.h"
#include "fs_probes/fs_bridge.h"
#include "identity/folder_key.h"
#include "identity/vavo_secret.h"
#include "platform/util_posix.h"
#include "platform/whole_file.h"
#include "settings/setting_ids.h"
#include "settings/transfer_settings.h"

namespace zuza {

namespace {

// The allocation page of a tree that caches files found on disk in a folder
// this device writes to.
constexpr uint64_t kWritableLocalFilesPageSize = 1024;

// The child named so, else the child kept on disk under that name.
VavoNode* FindChildByNameOrDiskName(const VavoNode& parent, std::string_view name) {
  if (VavoNode* child = parent.FindChild(name)) return child;
  for (auto* child : parent.GetChildren()) {
    const char* on_disk = child->GetNameOnDisk();
    if (on_disk && name == on_disk) return static_cast<VavoNode*>(child);
  }
  return nullptr;
}

}  // namespace

void VavoFilesController::SetRootPath(const std::string& path) {
  root_path_ = path;
  fs_bridge_ = CreateFSBridge(path);
  SetPathSeparator(path);
}

void VavoFilesController::SetPathForDiskIO(const std::string& path) {
  fs_bridge_ = CreateFSBridge(path);
  root_path_ = path;
}

void VavoFilesController::SetPathSeparator(const std::string& path) {
  // A path split without an explicit separator uses '/', local and cloud
  // alike; the trees made from here on take it.
  path_separator_ = PathVector(path).separator;
}

std::string VavoFilesController::GetRelativePath(const std::string& absolute_path) const {
  const std::string base = GetVavoPath();
  if (absolute_path.size() == base.size()) return std::string();
  if (base.empty()) return absolute_path;
  if (!LOG_ASSERT(absolute_path.size() > base.size() && absolute_path.compare(0, base.size(), base) == 0))
    return absolute_path;
  return absolute_path.substr(base.size() + 1);
}

std::string VavoFilesController::GetAbsolutePath(const std::string& relative_path) const {
  return root_path_ + path_separator_ + relative_path;
}

VavoFileEntry* VavoFilesController::GetEntryByAbsolutePath(const std::string& path) const {
  return GetEntryByPath(GetRelativePath(path));
}

VavoFileEntry* VavoFilesController::GetEntryByPath(std::string_view relative_path) const {
  return GetNodeEntry(PathVector(relative_path, entry_tree_->GetSeparator()));
}

VavoFileEntry* VavoFilesController::GetNodeEntry(const PathVector& path) const {
  VavoNode* node = LookupNode(path);
  return node ? node->GetData() : nullptr;
}

VavoFileEntry* VavoFilesController::FindEntry(std::string_view path) const {
  return FindEntryByComponents(PathVector(path, entry_tree_->GetSeparator()));
}

VavoFileEntry* VavoFilesController::FindEntryByComponents(const PathVector& path) const {
  VavoNode* node = FindNode(*entry_tree_, path);
  return node ? node->GetData() : nullptr;
}

VavoFileEntry* VavoFilesController::LookupEntry(std::string_view path) const {
  VavoNode* node = entry_tree_->GetRoot();
  for (const std::string& name :
       TokenVector(NormalizeUnicodeString(path, /*compose=*/true), entry_tree_->GetSeparator()).tokens) {
    node = FindChildByNameOrDiskName(*node, name);
    if (!node) return nullptr;
  }
  return node->GetData();
}

VavoNode* VavoFilesController::LookupNode(const PathVector& path) const {
  return entry_tree_->FindNodeOnDisk(path);
}

uint32_t VavoFilesController::FindChildIndex(const VavoNode& node, std::string_view name) {
  const auto& children = node.GetChildren();
  const uint32_t index = children.LowerBound(name);
  return index < children.GetCount() && name == children[index]->GetName() ? index : children.GetCount();
}

std::unique_ptr<VavoFileEntryTree> VavoFilesController::MakeTree(uint64_t page_size) const {
  auto tree = std::make_unique<VavoFileEntryTree>(folder_key_->GetHashProvider(), path_separator_, settings());
  tree->GetMemAllocator().SetBlockSize(page_size);
  tree->CreateRoot(root_path_);
  return tree;
}

void VavoFilesController::CreateTrees() {
  const auto page_size = static_cast<uint64_t>(settings()->Get<int32_t>(kFsTreePageSize));
  entry_tree_ = MakeTree(page_size);
  local_files_tree_ = MakeTree(folder_key_->CanWrite() ? kWritableLocalFilesPageSize : page_size);
  if (folder_key_->IsEncrypted()) encrypted_tree_ = MakeEncryptedTree(page_size);
}

std::unique_ptr<VavoEncryptedFileTree> VavoFilesController::MakeEncryptedTree(uint64_t page_size) const {
  auto tree = std::make_unique<VavoEncryptedFileTree>(folder_key_->GetHashProvider(), path_separator_,
                                                      folder_key_->GetSecret());
  tree->GetMemAllocator().SetBlockSize(page_size);
  tree->CreateRoot(root_path_);
  return tree;
}

void VavoFilesController::UpdateRootInfo(const std::string& path) {
  if (fs_bridge_ && fs_bridge_->IsCloud()) {
    ApplyFileSystemCapabilities();
    return;
  }
  SetRootInfo(GetVavoFileInfo(path, 0));
}

void VavoFilesController::SetRootInfo(const VavoFileInfo& info) {
  if (fs_bridge_ && !fs_bridge_->IsCloud()) {
    const int64_t device_id = info.GetDeviceID();
    root_device_id_ = device_id;
    LogLine("FC[%O]: path: \"%s\", device_id = %Lu", GetLogKey(), info.GetPath().c_str(),
            static_cast<uint64_t>(device_id));
  }
  ApplyFileSystemCapabilities();
}

void VavoFilesController::UpdateDiskIOKey() {
  const std::string disk_path = GetDiskPath();
  if (disk_path.empty() || !disk_io_) return;
  const auto pool_size = static_cast<uint64_t>(settings()->Get<int32_t>(kDiskWorkerPoolSize));
  if (settings()->Get<bool>(kDiskWorkerPerJob)) {
    disk_io_key_ = disk_io_->CreateAnonymousPool(pool_size);
  } else if (listener_->IsDeletePending()) {
    disk_io_key_ = -2;
  } else {
    disk_io_key_ = disk_io_->GetDriveIdForPath(disk_path, pool_size);
  }
}

void VavoFilesController::ApplyFileSystemCapabilities() {
  if (!fs_bridge_) return;
  // The initialisation job gets here on a disk thread. The folder's settings
  // tell their listeners (the transfer, this controller) of each change at
  // once, and those are core objects: the changes are made under the core
  // lock.
  CoreLock lock;
  TransferSettings& store = *settings();
  if (!fs_bridge_->SupportsFileAttributes() && !fs_bridge_->SupportsSetTimes())
    store.SetByIndex(kFsWriteFileAttributes, false);
  if (fs_bridge_->HasStagedUploads()) store.SetByIndex(kSeedPartiallyCompletedFiles, false);
  if (!fs_bridge_->SupportsExtendedAttributes()) store.SetByIndex(kVavoExtendedAttributes, false);
  if (!fs_bridge_->SupportsSymlinks()) store.SetByIndex(kFsSymlinksSupported, false);
  if (!fs_bridge_->HasStagedUploads()) store.SetByIndex(kFsPreferSequentialIndexing, false);
  if (fs_bridge_->RequiresPreallocation()) store.SetByIndex(kPreallocate, true);
  if (fs_bridge_->IsCloud()) {
    cloud_location_ = ParseCloudPath(GetDiskPath()).provider;
    store.SetByIndex(kPreferNetOverDiskOperations, true);
    store.SetByIndex(kEnableFileSystemNotifications, false);
  }
}

void VavoFilesController::ApplyAccessRestrictions() {
  if (!folder_key_ || folder_key_->IsManaged()) return;
  // Also run by the initialisation job on a disk thread: see
  // ApplyFileSystemCapabilities.
  CoreLock lock;
  const std::shared_ptr<VavoSecret> secret = folder_key_->GetSecret();
  if (secret && secret->GetType() == SecretType::kEncryption) settings()->SetByIndex(kVavoExtendedAttributes, false);
}

bool VavoFilesController::ResetRootAclEntry() {
  if (root_path_.empty()) return true;
  const std::string marker = JoinPath(GetPrefsFolderPath(), "root_acl_entry");
  return WriteWholeFileShared(marker.c_str(), nullptr, 0);
}

bool VavoFilesController::IsLocationStale(const VavoFileEntryRef& entry, const PathVector& path,
                                          bool follow_names_on_disk) const {
  if (path.tokens.empty()) return false;
  if (entry.IsNull()) {
    VavoNode* node = follow_names_on_disk ? entry_tree_->FindNodeOnDisk(path) : FindNode(*entry_tree_, path);
    return node && node->GetData();
  }
  const VavoFileEntry* live = entry.Resolve();
  if (!live) return true;
  if (!follow_names_on_disk || live->HasAbsoluteDiskPath() || !live->node) return false;
  // Each ancestor's name on disk against the path's component at its level.
  size_t index = path.tokens.size() - 1;
  for (const VavoNode* ancestor = live->node->GetParent(); ancestor && ancestor->GetParent() && index > 0;
       ancestor = ancestor->GetParent()) {
    --index;
    if (strlen(ancestor->GetNameOnDiskOrName()) != path.tokens[index].size()) return true;
  }
  return false;
}

void VavoFilesController::ForEachFileEntry(const std::function<void(const SignedEntry&)>& visit) const {
  for (auto it = entry_tree_->Begin(); it != entry_tree_->End(); it.Next()) {
    if (const VavoFileEntry* entry = it.Get()->GetData()) visit(SignedFileEntry(*entry));
  }
}

void VavoFilesController::ForgetFileId(VavoFileEntry* entry) {
  if (!entry->file_id.IsSet()) return;
  // A stream carries its file's id: the record there is the file's.
  if (auto it = file_id_index_.find(entry->file_id); it != file_id_index_.end() && it->second == entry) {
    LogLine("FC[%O]: erase file_id %O assigned to entry with path %O", GetLogKey(),
            Printable(entry->file_id.Fmt()), entry->GetPathFmt().get());
    file_id_index_.erase(it);
  }
  entry->ResetFileId();
}

void VavoFilesController::ListEntries(std::vector<VavoFileEntry*>& out, size_t n) const {
  for (auto it = entry_tree_->Begin(); it != entry_tree_->End() && n > 0; it.Next()) {
    VavoFileEntry* entry = it.Get()->GetData();
    if (entry && entry->fs_error_type != 0) {
      out.push_back(entry);
      --n;
    }
  }
}

std::string VavoFilesController::GetPrefsFolderPath() const {
  return root_path_.empty() ? std::string() : JoinPath(root_path_, prefs_folder_name_);
}

}  // namespace zuza
