// The folder archive's moves: naming, the directories inside the archive,
// the moves themselves and the removal of an entry's files when the archive
// is not used. The index, its rows and the expiry pass are in
// vavo_trash_folder_index.cc.

#include "archive/vavo_trash_folder.h"

#include <sys/stat.h>

#include <cerrno>
#include <utility>

#include "base/cloud_path.h"
#include "base/log.h"
#include "base/placeholder_names.h"
#include "core/core_lock.h"
#include "entries/vavo_file_entry.h"
#include "files/directory_iterator.h"
#include "files/file_names.h"
#include "files/file_ops.h"
#include "files/open_vavo_handle.h"
#include "files/vavo_file_info.h"
#include "fs_probes/fs_bridge.h"
#include "platform/clock_cache.h"
#include "settings/setting_ids.h"
#include "settings/transfer_settings.h"

namespace zuza {

namespace {

constexpr char kArchiveFolderName[] = "Archive";
// A file kept aside until its replacement is in place.
constexpr char kTemporarySuffix[] = ".!tmp";

// Nothing there (or a name too long to be there): a deletion has nothing
// left to do.
bool IsGoneError(int error) {
  return error == ENOENT || error == ENAMETOOLONG;
}

bool Refuse(int error) {
  errno = error;
  return false;
}

// Whether an operation on root/relative stays below root: the path is made
// of names, and every directory between root and its last component is a
// real directory, not a link that could lead elsewhere. False with errno:
// EINVAL for no such path, ENOENT (or another lstat failure) when a
// directory is missing, ELOOP when a link or anything else stands there.
bool StaysBelow(std::string_view root, std::string_view relative) {
  if (!VavoTrashFolder::IsRelativeFolderPath(relative)) return Refuse(EINVAL);
  std::string current(root);
  size_t start = 0;
  for (size_t slash = relative.find('/'); slash != std::string_view::npos;
       slash = relative.find('/', start)) {
    current += '/';
    current.append(relative.substr(start, slash - start));
    struct stat st;
    if (!GetFileStatus(current.c_str(), &st)) return false;
    if (!S_ISDIR(st.st_mode)) return Refuse(ELOOP);
    start = slash + 1;
  }
  return true;
}

// StaysBelow for an absolute path, which must lie below root. A folder
// without a root (files added one by one) has no tree to stay in.
bool LiesBelow(std::string_view root, std::string_view path) {
  if (root.empty()) return true;
  if (path.size() <= root.size() + 1 || path.compare(0, root.size(), root) != 0 || path[root.size()] != '/')
    return Refuse(EINVAL);
  return StaysBelow(root, path.substr(root.size() + 1));
}

// Deletes one file of an entry; one already gone counts as deleted. An
// entry bound to an absolute location owns that path; any other stays
// below its folder's root.
bool DeleteEntryPath(const VavoFileEntry& entry, const std::string& path) {
  if (!entry.HasAbsoluteDiskPath() && !LiesBelow(entry.GetRootDiskPath(), path)) return IsGoneError(errno);
  std::shared_ptr<VavoHandle> handle = OpenVavoHandle(path, VavoHandleKind::kFile);
  int32_t error = 0;
  return handle && (handle->Delete(false, &error) || IsGoneError(error));
}

}  // namespace

VavoTrashFolder::VavoTrashFolder(std::string root_path, bool enabled)
    : root_path_(std::move(root_path)), enabled_(enabled), bridge_(CreateFSBridge(root_path_)) {}

VavoTrashFolder::~VavoTrashFolder() = default;

bool VavoTrashFolder::IsRelativeFolderPath(std::string_view path) {
  if (path.empty() || path.find('\0') != std::string_view::npos) return false;
  size_t start = 0;
  for (;;) {
    const size_t slash = path.find('/', start);
    const std::string_view name = path.substr(start, slash == std::string_view::npos ? slash : slash - start);
    if (name.empty() || IsDotOrDotDot(name)) return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

bool VavoTrashFolder::IsExistingDirectory(const std::string& path) {
  if (IsCloudPath(path)) return true;
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool VavoTrashFolder::IsInsideFolder(const std::string& path) const {
  return LiesBelow(root_path_, path);
}

void VavoTrashFolder::Initialize(const std::string& prefs_path, std::shared_ptr<TransferSettings> settings) {
  SetPreferences(prefs_path, std::move(settings));
  if (root_path_.empty()) return;
  trash_path_ = CombinePath(prefs_path, kArchiveFolderName);
  ResetIndex(trash_path_);
  if (IsCoreLockedByCurrentThread()) return;
  EnsureTrashFolder();
}

void VavoTrashFolder::SetPreferences(const std::string& prefs_path,
                                     std::shared_ptr<TransferSettings> settings) {
  const size_t slash = prefs_path.rfind('/');
  prefs_folder_name_ = slash == std::string::npos ? prefs_path : prefs_path.substr(slash + 1);
  settings_ = std::move(settings);
}

void VavoTrashFolder::ResetIndex(const std::string& root) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The map and the removals refer to the old tree's records and paths.
  files_by_hash_.clear();
  pending_removals_.clear();
  tree_ = std::make_unique<FilesTree>(root, bridge_ ? bridge_->GetPathSeparator() : '/');
}

bool VavoTrashFolder::EnsureTrashFolder() {
  if (trash_path_.empty() || !enabled_) return false;
  if (folder_ready_) return true;
  if (!bridge_) return false;
  if (bridge_->SupportsFolders()) {
    struct stat st;
    if (stat(trash_path_.c_str(), &st) != 0) {
      // One level only: the preferences folder must exist already.
      std::shared_ptr<VavoHandle> folder = OpenVavoHandle(trash_path_, VavoHandleKind::kFolder);
      if (!folder || !folder->Create(false)) return false;
    }
  }
  folder_ready_ = true;
  return true;
}

std::string VavoTrashFolder::MakeTrashBaseName(const std::string& base) {
  return base;
}

bool VavoTrashFolder::RemoveEntryFiles(VavoFileEntry* entry) {
  return bridge_ && DeleteEntryFiles(*bridge_, prefs_folder_name_, entry);
}

std::string VavoTrashFolder::RelativeToTrash(const std::string& path) const {
  FATAL_ASSERT(path.size() > trash_path_.size() + 1 && path.compare(0, trash_path_.size(), trash_path_) == 0);
  return path.substr(trash_path_.size() + 1);
}

std::string VavoTrashFolder::MakeUniquePath(const std::string& path) {
  const size_t slash = path.rfind('/');
  const size_t name_start = slash == std::string::npos ? 0 : slash + 1;
  const size_t dot = path.rfind('.');
  const bool has_extension = dot != std::string::npos && dot >= name_start;
  const std::string extension = has_extension ? path.substr(dot + 1) : std::string();
  const std::string base = MakeTrashBaseName(has_extension ? path.substr(0, dot) : path);
  std::string candidate = has_extension ? base + '.' + extension : base;
  for (uint32_t n = 1;; ++n) {
    const std::optional<bool> free = IsPathFree(candidate);
    if (!free) return {};
    if (*free) return candidate;
    candidate = base + '.' + std::to_string(n);
    if (has_extension) candidate += '.' + extension;
  }
}

std::optional<bool> VavoTrashFolder::IsPathFree(const std::string& candidate) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const Node* node = tree_ ? tree_->Find(RelativeToTrash(candidate)) : nullptr;
    if (node && node->GetData()) return false;
  }
  struct stat st;
  if (GetFileStatus(candidate.c_str(), &st)) return false;
  const int error = errno;
  if (IsGoneError(error)) return true;
  LogMasked(kLogFiles, "Unable to query path \"%s\" to check for uniqueness, error = %u", candidate.c_str(),
            static_cast<uint32_t>(error));
  return std::nullopt;
}

bool VavoTrashFolder::CreateParentFolders(const std::string& relative_path) {
  if (!bridge_) return false;
  if (!bridge_->SupportsFolders()) return true;
  const char separator = bridge_->GetPathSeparator();
  std::string current = trash_path_ + separator;
  for (size_t start = 0, end = relative_path.find(separator); end != std::string::npos;
       start = end + 1, end = relative_path.find(separator, start)) {
    if (end == start) continue;
    current.append(relative_path, start, end - start);
    // Only a real directory may stand here: a link would lead the archived
    // file, and later the expiry, out of the archive.
    struct stat st;
    if (GetFileStatus(current.c_str(), &st) && !S_ISDIR(st.st_mode) &&
        !MovePath(current, MakeUniquePath(current), true)) {
      LogMasked(kLogFiles, "Unable to move file \"%s\" that conflicts with folder", current.c_str());
      return false;
    }
    std::shared_ptr<VavoHandle> folder = OpenVavoHandle(current, VavoHandleKind::kFolder);
    if (!folder || !folder->Create(false)) {
      LogMasked(kLogFiles, "Unable to create directory \"%s\", error = %u", current.c_str(),
                folder ? static_cast<uint32_t>(folder->lastError.load()) : 0u);
      return false;
    }
    current += separator;
  }
  return true;
}

bool VavoTrashFolder::MovePath(const std::string& source, const std::string& target,
                               bool delete_source_after_copy) {
  if (source.empty() || target.empty() || !bridge_) return Refuse(EINVAL);
  if (bridge_->SupportsRename()) return RenameNoReplace(source.c_str(), target.c_str());
  std::shared_ptr<VavoHandle> copy = OpenVavoHandle(target, VavoHandleKind::kFile);
  if (!copy || !copy->CopyFrom(source, VavoHandleKind::kFile)) return false;
  if (delete_source_after_copy) {
    // A source that stays leaves the copy beside it; the archive keeps it.
    if (std::shared_ptr<VavoHandle> original = OpenVavoHandle(source, VavoHandleKind::kFile))
      original->Delete(false, nullptr);
  }
  return true;
}

void VavoTrashFolder::LogMoveFailure(const std::string& source, int error) {
  LogMasked(kLogFiles, "Failed to move file %s to trash. Error: %d", source.c_str(), error);
}

bool VavoTrashFolder::DeleteFolderFile(const std::string& path) const {
  if (!IsInsideFolder(path)) return false;
  std::shared_ptr<VavoHandle> handle = OpenVavoHandle(path, VavoHandleKind::kFile);
  int32_t error = 0;
  if (handle && handle->Delete(false, &error)) return true;
  return Refuse(error);
}

bool VavoTrashFolder::DeleteFolderTree(const std::string& path) const {
  if (!IsInsideFolder(path)) return false;
  std::shared_ptr<VavoHandle> folder = OpenVavoHandle(path, VavoHandleKind::kFolder);
  return folder && folder->Delete(true, nullptr);
}

int64_t VavoTrashFolder::StampArchiveTime(const std::string& archived) {
  const int64_t now = CachedWallClockSeconds.load();
  std::shared_ptr<VavoHandle> copy = OpenVavoHandle(archived, VavoHandleKind::kFile);
  if (!copy) return now;
  if (!bridge_->SupportsSetTimes()) {
    if (copy->GetSize(nullptr) == 0) LogAssertFailed(__FILE__, __LINE__);
    return copy->GetMTime(nullptr);
  }
  if (copy->SetTimes(now, now, nullptr)) return now;
  // Where times cannot be set, rewriting the first bytes makes the file
  // system stamp the present itself.
  if (copy->Open(OpenMode::kReadWriteExisting, OpenOptions{})) {
    uint8_t head[4];
    const uint32_t read = copy->ReadAt(head, 0, nullptr);
    if (read > 0) copy->WriteAt(std::span<const uint8_t>(head, read), 0, nullptr);
    copy->Close();
  }
  return copy->GetMTime(nullptr);
}

std::string VavoTrashFolder::MoveFileToTrash(const std::string& relative_path, int64_t* archive_time,
                                             bool delete_source_after_copy) {
  EnsureTrashFolder();
  const std::string source = CombinePath(root_path_, relative_path);
  if (trash_path_.empty() || !IsRelativeFolderPath(relative_path) || !IsInsideFolder(source)) {
    LogMoveFailure(source, trash_path_.empty() ? ENOENT : errno);
    return {};
  }
  CreateParentFolders(relative_path);
  const std::string unique = MakeUniquePath(CombinePath(trash_path_, relative_path));
  if (!MovePath(source, unique, delete_source_after_copy)) {
    LogMoveFailure(source, errno);
    return {};
  }
  *archive_time = StampArchiveTime(unique);
  return unique;
}

std::string VavoTrashFolder::StoreTemporarily(const std::string& relative_path) {
  const std::string source = CombinePath(root_path_, relative_path);
  if (!EnsureTrashFolder() || trash_path_.empty()) {
    errno = ENOENT;
    LogMoveFailure(source, errno);
    return {};
  }
  if (!IsRelativeFolderPath(relative_path) || !IsInsideFolder(source)) {
    LogMoveFailure(source, errno);
    return {};
  }
  CreateParentFolders(relative_path);
  const std::string unique = MakeUniquePath(CombinePath(trash_path_, relative_path) + kTemporarySuffix);
  if (unique.empty() || !MovePath(source, unique, true)) {
    const int error = errno;
    LogMoveFailure(source, error);
    errno = error;
    return {};
  }
  return unique;
}

bool VavoTrashFolder::MoveFolderToTrash(const std::string& relative_path) {
  const std::string path = CombinePath(root_path_, relative_path);
  // The folder itself may be a link (archived as such), never a folder on
  // the way to it.
  if (!IsRelativeFolderPath(relative_path) || !IsInsideFolder(path)) return false;
  if (!EnsureTrashFolder() || !enabled_) return DeleteFolderTree(path);
  struct stat st;
  if (GetFileStatus(path.c_str(), &st) && !S_ISDIR(st.st_mode)) {
    // A link (or anything else) where a folder was: archived as itself, never
    // followed.
    int64_t time = 0;
    return !MoveFileToTrash(relative_path, &time, true).empty();
  }
  const char separator = bridge_->GetPathSeparator();
  for (DirectoryIterator it(path, RootSymlink::kRefuse); !it.AtEnd(); it.Next()) {
    if (const int32_t error = it->GetError()) {
      LogMasked(kLogFiles, "Trash: walk dir failed for folder \"%s\" failed, error = %d", path.c_str(),
                error);
      return false;
    }
    const std::string name = it->GetName();
    const std::string sub = relative_path + separator + name;
    DirectoryEntryType type = it->GetEntryType();
    if (type == DirectoryEntryType::kUnknown && GetFileStatus(CombinePath(path, name).c_str(), &st) &&
        S_ISDIR(st.st_mode)) {
      type = DirectoryEntryType::kDirectory;
    }
    if (type == DirectoryEntryType::kDirectory) {
      if (!MoveFolderToTrash(sub)) return false;
      continue;
    }
    int64_t time = 0;
    if (MoveFileToTrash(sub, &time, true).empty()) return false;
  }
  return DeleteFolderTree(path);
}

bool VavoTrashFolder::MoveToTrash(const std::string& relative_path, const ByteVector& hash, int64_t size,
                                  std::string* archived_path, bool delete_source_after_copy) {
  if (!EnsureTrashFolder() || !enabled_) return DeleteFolderFile(CombinePath(root_path_, relative_path));
  int64_t time = 0;
  std::string archived = MoveFileToTrash(relative_path, &time, delete_source_after_copy);
  if (archived_path) *archived_path = archived;
  if (archived.empty()) return false;
  if (size != -1 && !hash.empty()) AddDeletedFile(RelativeToTrash(archived), hash, time, size);
  return true;
}

bool VavoTrashFolder::IsBelowRoot(const std::string& path) const {
  return path.size() > root_path_.size() + 1 && path.compare(0, root_path_.size(), root_path_) == 0 &&
         path[root_path_.size()] == '/';
}

bool VavoTrashFolder::MoveEntryToTrash(VavoFileEntry* entry) {
  LogMasked(kLogFiles, "Trash: moving entry %s to trash", entry->DumpDict().c_str());
  if (entry->IsPlaceholder(false)) return MovePlaceholderToTrash(entry->GetPlaceholderPath());
  std::string place = entry->GetDiskPath();
  switch (entry->type) {
    case EntryType::kFile:
      if (EnsureTrashFolder() && enabled_ && IsRegularFile(place.c_str()) && IsBelowRoot(place)) {
        int64_t time = 0;
        const std::string archived = MoveFileToTrash(place.substr(root_path_.size() + 1), &time, true);
        if (!archived.empty())
          AddDeletedFile(RelativeToTrash(archived), entry->file_hash.ToBytes(), time, entry->size);
      } else {
        RemoveEntryFiles(entry);
      }
      break;
    case EntryType::kStream:
      place = entry->GetTempDownloadPath(bridge_ ? bridge_->GetPathSeparator() : '/', prefs_folder_name_);
      DeleteEntryPath(*entry, place);
      break;
    case EntryType::kEmpty:
      DeleteEntryPath(*entry, place);
      break;
    case EntryType::kSymlink:
      if (!settings_ || settings_->Get<bool>(kFsSymlinksSupported)) DeleteEntryPath(*entry, place);
      break;
    default:
      break;
  }
  return IsPathMissing(place.c_str());
}

bool VavoTrashFolder::MovePlaceholderToTrash(const std::string& path) {
  if (!HasPlaceholderSuffix(path)) LogAssertFailed(__FILE__, __LINE__);
  struct stat st;
  const bool holds_data = GetFileStatus(path.c_str(), &st) && st.st_size != 0;
  if (EnsureTrashFolder() && enabled_ && holds_data && IsBelowRoot(path)) {
    int64_t time = 0;
    MoveFileToTrash(path.substr(root_path_.size() + 1), &time, true);
  } else {
    DeleteFolderFile(path);
  }
  return IsPathMissing(path.c_str());
}

void VavoTrashFolder::GetStats(uint32_t* count, uint64_t* size) const {
  *count = file_count_;
  *size = total_size_;
}

bool DeleteEntryFiles(const FSBridgeImplBase& bridge, const std::string& prefs_folder_name,
                      VavoFileEntry* entry) {
  if (!DeleteEntryPath(*entry, entry->GetDiskPath())) return false;
  return DeleteEntryTempFiles(bridge, prefs_folder_name, entry);
}

bool DeleteEntryTempFiles(const FSBridgeImplBase& bridge, const std::string& prefs_folder_name,
                          VavoFileEntry* entry) {
  if (bridge.HasStagedUploads()) {
    std::shared_ptr<VavoHandle> handle = OpenVavoHandle(entry->GetDiskPath(), VavoHandleKind::kFile);
    if (!handle) return false;
    if (handle->DiscardPendingUpload(
            entry->GetTempDownloadPath(bridge.GetPathSeparator(), prefs_folder_name)))
      return true;
    return IsGoneError(handle->lastError);
  }
  // Cloud storage keeps no placeholder files.
  if (!bridge.IsCloud() && !DeleteEntryPath(*entry, entry->GetPlaceholderPath())) return false;
  return DeleteEntryPath(*entry,
                         entry->GetTempPath(prefs_folder_name, "") + VavoFileEntry::kTempDownloadSuffix);
}

}  // namespace zuza
