// The manager's folder path rules: the directory root with its policy and
// permitted locations, and the nesting of folders.

#include <optional>
#include <string>
#include <utility>

#include "base/cloud_path.h"
#include "base/log.h"
#include "base/path_text.h"
#include "core/core_lock.h"
#include "core/core_sequence.h"
#include "files/canonical_path_vector.h"
#include "files/file_ops.h"
#include "files/folder_location.h"
#include "files/path_lookup.h"
#include "files/path_vector.h"
#include "manager/vavo_manager.h"
#include "platform/util_posix.h"
#include "transfer/base_transfer.h"
#include "transfer/folder_create_params.h"

namespace zuza {

namespace {

// Both are resolved paths: where they lead is compared, never their text.
bool IsWithin(const std::string& directory, const std::string& path) {
  return IsPathUnderOrEqual(directory.c_str(), path.c_str());
}

bool IsStrictlyBelow(const std::string& directory, const std::string& path) {
  return IsPathStrictlyUnder(directory.c_str(), path.c_str());
}

// An existing directory where the path leads; none otherwise.
std::optional<std::string> ResolveExistingDirectory(std::string_view path) {
  std::optional<std::string> resolved = ResolvePathThroughLinks(path);
  if (!resolved || !DirectoryExists(resolved->c_str())) return std::nullopt;
  return resolved;
}

// Under "belowroot" a new folder goes inside a directory that already
// exists below the root, never straight into the root.
bool MayCreateBelowRoot(const std::string& root, const std::string& path) {
  if (!IsStrictlyBelow(root, PathVector(path).GetParentPath())) return false;
  const PathVector root_components(root);
  const PathVector path_components(path);
  std::string first_below_root = JoinPath(root, path_components.tokens[root_components.tokens.size()]);
  return ResolveExistingDirectory(first_below_root).has_value();
}

// Where a folder's canonical path leads, for the overlap tests: a link in
// the part of the path that exists already takes the folder elsewhere. A
// cloud path keeps its spelling.
std::string WhereFolderLeads(const std::string& path) {
  if (path.empty() || IsCloudPath(path)) return path;
  return ResolvePathThroughLinks(path).value_or(path);
}

}  // namespace

bool VavoManager::PathRules::ValidateFolderPath(std::string_view path, FolderPathPurpose purpose,
                                                std::string* leads_to) const {
  return manager_.ValidateFolderPath(path, purpose, leads_to);
}

std::string VavoManager::GetDefaultFolderPath(bool raw) const {
  ZUZA_DCHECK_CORE_LOCKED();
  if (directory_root_.empty() && !raw) return "/";
  return directory_root_;
}

bool VavoManager::SetDirectoryRoot(std::string_view path) {
  std::string root(path);
  if (!root.empty() && !DirectoryExists(root.c_str())) return false;
  CoreLock lock;
  LogMaskedStrict(kLogCore, "Directory root is \"%s\"", root.c_str());
  directory_root_ = std::move(root);
  return true;
}

void VavoManager::SetDirectoryRootPolicy(DirectoryRootPolicy policy) {
  CoreLock lock;
  directory_root_policy_ = policy;
}

void VavoManager::SetPermittedLocations(std::vector<std::string> locations) {
  CoreLock lock;
  permitted_locations_ = std::move(locations);
}

bool VavoManager::ValidateFolderPath(std::string_view path, FolderPathPurpose purpose,
                                     std::string* canonical_path) const {
  ZUZA_DCHECK_CORE_LOCKED();
  // A relative path without a root goes under the working directory, which
  // resolving does.
  const std::string joined = IsAbsolutePath(path) ? std::string(path) : JoinPath(directory_root_, path);
  const std::optional<std::string> resolved = ResolvePathThroughLinks(joined);
  if (canonical_path) *canonical_path = resolved ? *resolved : MakeAbsolutePath(joined).value_or(joined);

  bool location_existed = false;
  for (const std::string& location : permitted_locations_) {
    const std::optional<std::string> allowed = ResolveExistingDirectory(JoinPath(directory_root_, location));
    if (!allowed) continue;
    location_existed = true;
    if (!resolved) continue;
    if (IsWithin(*allowed, *resolved)) return true;
    // The way down to a permitted location may be browsed.
    if (purpose == FolderPathPurpose::kBrowse && IsWithin(*resolved, *allowed)) return true;
  }
  if (location_existed) return false;
  if (directory_root_.empty()) return true;

  const std::optional<std::string> root = ResolveExistingDirectory(directory_root_);
  if (!root || !resolved) return false;
  if (purpose == FolderPathPurpose::kBrowse && IsWithin(*resolved, *root)) return true;
  switch (directory_root_policy_) {
    case DirectoryRootPolicy::kAll:
      return IsWithin(*root, *resolved);
    case DirectoryRootPolicy::kBelowRoot:
      if (purpose == FolderPathPurpose::kCreate) return MayCreateBelowRoot(*root, *resolved);
      return IsStrictlyBelow(*root, *resolved);
  }
  return false;
}

FolderLocation VavoManager::MakeFolderLocation(std::string_view path, bool virtual_folder) const {
  ZUZA_DCHECK_CORE_LOCKED();
  return FolderLocation::ForNewFolder(path, virtual_folder, path_rules_);
}

FolderLocation VavoManager::MakeMoveLocation(std::string_view path) const {
  ZUZA_DCHECK_CORE_LOCKED();
  return FolderLocation::ForMove(path, &path_rules_);
}

VAVO_ERROR VavoManager::CheckFolderNesting(const BaseTransfer* excepted, const FolderCreateParams& params,
                                           const FolderLocation& location) const {
  ZUZA_DCHECK_CORE_LOCKED();
  const std::string& path = location.GetPath();
  const std::string leads_to = WhereFolderLeads(path);
  const bool compare_keys = !params.origin_folder && params.check_duplicate_key && params.key;
  for (const BaseTransfer* folder : sync_folders_) {
    if (folder == excepted) continue;
    if (compare_keys && folder->GetKey() && folder->GetShareId() == params.key->GetKeyId())
      return VAVO_ERROR::SE_SM_DUPLICATE_FOLDER;
    const std::optional<int32_t> folder_mode = folder->GetFolderMode();
    if (!folder_mode || *folder_mode == 2 || params.mode == 2) continue;
    if (folder->GetPath() == path) {
      if (params.mode == 3) continue;
      return VAVO_ERROR::SE_SM_DUPLICATE_FOLDER;
    }
    if (params.mode == 3 || *folder_mode == 4 || params.mode == 4) continue;

    const std::string existing = WhereFolderLeads(folder->GetPath());
    const bool inside_new = IsPathUnder(leads_to, existing);
    const bool holds_new = IsPathUnder(existing, leads_to);
    if (!inside_new && !holds_new) continue;
    // Only read/write folders made without a link may nest, and only once:
    // neither may be nested already, nor choose its files.
    const bool may_nest =
        folder->GetKey() && folder->GetKey()->CanWrite() && params.mode == 0 && params.link.empty();
    if (!may_nest)
      return inside_new ? VAVO_ERROR::SE_SM_VAVO_FOLDER_INSIDE_FOLDER
                        : VAVO_ERROR::SE_SM_FOLDER_INSIDE_VAVO_FOLDER;
    if (folder->IsNested() || params.selective_sync)
      return inside_new ? VAVO_ERROR::SE_SM_CHILD_NESTED_FOLDER : VAVO_ERROR::SE_SM_PARENT_NESTED_FOLDER;
  }
  if (params.origin_folder && !path.empty()) {
    const std::string& origin = params.origin_folder->GetPath();
    if (IsPathUnder(origin, path)) return VAVO_ERROR::SE_SM_FOLDER_INSIDE_VAVO_FOLDER;
    if (IsPathUnder(path, origin)) return VAVO_ERROR::SE_SM_VAVO_FOLDER_INSIDE_FOLDER;
  }
  return VAVO_ERROR::SE_NO_ERROR;
}

VAVO_ERROR VavoManager::CheckFolderLocation(const BaseTransfer& folder, const FolderLocation& location,
                                           bool selective) const {
  ZUZA_DCHECK_CORE_LOCKED();
  FolderCreateParams params;
  params.path = location.GetPath();
  params.key = folder.GetKey();
  params.mode = folder.GetFolderMode().value_or(0);
  params.selective_sync = selective;
  // The folder holds its key already; only the nesting is asked.
  params.check_duplicate_key = false;
  return CheckFolderNesting(&folder, params, location);
}

VAVO_ERROR VavoManager::CheckSelectiveFolderLocation(const BaseTransfer& folder, const std::string& path) const {
  ZUZA_DCHECK_CORE_LOCKED();
  return CheckFolderLocation(folder, FolderLocation(path), true);
}

}  // namespace zuza
