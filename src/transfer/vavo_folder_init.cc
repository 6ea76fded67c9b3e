// VavoFolder: creation of a new folder and of its directory.

#include <string>
#include <utility>
#include <vector>

#include "core/core_listeners.h"
#include "core/core_lock.h"
#include "core/core_sequence.h"
#include "files/file_ops.h"
#include "files/folder_location.h"
#include "files_controller/vavo_files_controller.h"
#include "platform/clock_cache.h"
#include "platform/util_posix.h"
#include "transfer/folder_create_params.h"
#include "transfer/transfer_host.h"
#include "transfer/vavo_folder.h"

namespace zuza {

namespace {

constexpr int32_t kArchiveFilesControllerType = 5;

// A new folder's location at path, judged by the installed host's rules;
// under none without a host or rules.
FolderLocation LocationUnderHostRules(const std::string& path, int32_t fc_type) {
  const TransferHost* host = GetTransferHost();
  const FolderPathRules* rules = host ? host->GetFolderPathRules() : nullptr;
  if (!rules) return FolderLocation(path);
  return FolderLocation::ForNewFolder(path, VavoFilesController::IsVirtualType(fc_type), *rules);
}

// Every entry of the process-wide listener list, as it stands.
std::vector<CoreListenerEntry> GlobalListeners() {
  std::vector<CoreListenerEntry> entries;
  GetCoreListenerList().NotifyEach([&entries](const CoreListenerEntry& entry) { entries.push_back(entry); });
  return entries;
}

}  // namespace

void VavoFolder::InitWithKey(const FolderLocation& location, const FolderCreateParams& params,
                             bool /*secret_generated*/) {
  CoreLock lock;
  const std::vector<CoreListenerEntry> listeners = GlobalListeners();
  // The request's mode is the kind of files controller the folder uses.
  const uint64_t folder_id = params.my_devices_record ? params.my_devices_record->folder_id : params.folder_id;
  InitWithKeyAt(location, location.GetPath(), params.key, listeners, GetRunContext()->disk_io(), params.force,
                params.mode, false, folder_id);
}

bool VavoFolder::Init(const std::string& path, const std::string& pretty_path,
                      std::span<const CoreListenerEntry> listeners, std::shared_ptr<DiskIO> disk_io, bool force,
                      uint64_t folder_id, bool allow_non_empty) {
  ZUZA_DCHECK_CORE_LOCKED();
  SetId(folder_id);
  return InitInDirectory(LocationUnderHostRules(path, fc_type_), pretty_path, listeners, std::move(disk_io), force,
                         force, allow_non_empty);
}

bool VavoFolder::InitWithKey(const std::string& path, const std::string& pretty_path,
                             std::shared_ptr<FolderKey> key, std::span<const CoreListenerEntry> listeners,
                             std::shared_ptr<DiskIO> disk_io, bool force, int32_t fc_type, bool allow_non_empty,
                             uint64_t folder_id) {
  ZUZA_DCHECK_CORE_LOCKED();
  return InitWithKeyAt(LocationUnderHostRules(path, fc_type), pretty_path, std::move(key), listeners,
                       std::move(disk_io), force, fc_type, allow_non_empty, folder_id);
}

bool VavoFolder::InitWithKeyAt(FolderLocation location, const std::string& pretty_path,
                               std::shared_ptr<FolderKey> key, std::span<const CoreListenerEntry> listeners,
                               std::shared_ptr<DiskIO> disk_io, bool force, int32_t fc_type,
                               bool allow_non_empty, uint64_t folder_id) {
  SetKey(std::move(key));
  fc_type_ = fc_type;
  SetArchive(fc_type == kArchiveFilesControllerType);
  SetId(folder_id);
  return InitInDirectory(std::move(location), pretty_path, listeners, std::move(disk_io), force,
                         force || allow_non_empty, allow_non_empty);
}

bool VavoFolder::InitInDirectory(FolderLocation location, const std::string& pretty_path,
                                 std::span<const CoreListenerEntry> listeners,
                                 std::shared_ptr<DiskIO> disk_io, bool force, bool skip_emptiness_check,
                                 bool allow_non_empty) {
  SetPath(location.GetPath());
  pretty_path_ = pretty_path;
  if (VavoFilesController::IsVirtualType(fc_type_)) {
    // A virtual folder carries files from where they are, each by its own
    // location: its path (a single file's, for one) is no directory to
    // look into or to make.
    if (!delete_pending_ && !location.Permits(FolderPathPurpose::kLocation)) {
      return FailSetup(VAVO_ERROR::SE_FS_RESTRICTED_AREA);
    }
  } else if (DirectoryExists(GetPath().c_str())) {
    if (!delete_pending_ && !location.Permits(FolderPathPurpose::kLocation)) {
      return FailSetup(VAVO_ERROR::SE_FS_RESTRICTED_AREA);
    }
    if (!skip_emptiness_check) {
      const std::optional<bool> empty = IsDirectoryEmpty(GetPath().c_str());
      if (!empty) {
        return FailSetup(VAVO_ERROR::SE_FS_NO_PERMISSIONS);
      }
      if (!*empty && !allow_non_empty) {
        const bool writable = GetKey() && GetKey()->CanWrite();
        return FailSetup(writable ? VAVO_ERROR::SE_FS_FOLDER_NOT_EMPTY : VAVO_ERROR::SE_FS_RO_FOLDER_NOT_EMPTY);
      }
    }
  } else {
    if (!EnsureFolderDirectory(location)) return false;
    location.Settle();
    SetPath(location.GetPath());
  }
  last_modified_ = CachedWallClockSeconds.load();
  if (!InitNew(std::move(disk_io), listeners, force)) return false;
  for (const CoreListenerEntry& entry : listeners) {
    if (entry.listener) entry.listener->OnVavoFolderAdded(this);
  }
  return true;
}

bool VavoFolder::FailSetup(VAVO_ERROR code) {
  ErSetError(ErrorScope::kFolderPath, code, false, "");
  if (TransferHost* host = GetTransferHost()) host->CountFolderSetupFailure(code);
  return false;
}

bool VavoFolder::EnsureFolderDirectory(const FolderLocation& location) {
  ZUZA_DCHECK_CORE_LOCKED();
  if (delete_pending_) return true;
  if (!location.Permits(FolderPathPurpose::kCreate)) return FailSetup(VAVO_ERROR::SE_FS_RESTRICTED_AREA);
  std::string directory = location.GetTarget();
  if (directory.empty() || directory.back() != '/') directory.push_back('/');
  if (!CreateDirectoryRecursive(directory.c_str())) {
    return FailSetup(VAVO_ERROR::SE_FS_NO_PERMISSIONS);
  }
  return true;
}

}  // namespace zuza
