#include "torrent/initial_recheck_job.h"

#include <cerrno>
#include <utility>

#include "base/log.h"
#include "entries/pv_info.h"
#include "entry_errors/file_entry_error.h"
#include "files/file_names.h"
#include "files/file_ops.h"
#include "files/path_creation.h"
#include "files/vavo_handle.h"
#include "files_controller/vavo_files_controller.h"
#include "fs_probes/fs_bridge.h"
#include "identity/folder_key.h"
#include "settings/setting_ids.h"
#include "settings/transfer_settings.h"
#include "torrent/file_storage.h"
#include "torrent/torrent_file.h"

namespace zuza {

namespace {

// GetVavoFileInfo: the extended detail of the file.
constexpr uint32_t kInfoDetail = 8;

bool WritesInPlace(const VavoFilesController* files) {
  return files && files->GetFSBridge() && files->GetFSBridge()->UsesInplaceDownloads();
}

std::string TempDownloadPathOf(const VavoFileEntry& entry, const VavoFilesController* files) {
  if (!files) return {};
  return entry.GetTempDownloadPath(files->GetPathSeparator(), files->GetPrefsFolderName());
}

std::string StreamsPathOf(const VavoFileEntry& entry, const VavoFilesController* files) {
  if (!files) return {};
  return entry.GetStreamsPath(files->GetPathSeparator(), files->GetPrefsFolderName());
}

}  // namespace

InitialRecheckJob::InitialRecheckJob(TorrentFile* torrent, const VavoFileEntry& entry_in,
                                     const VavoFileEntry& owner_in, std::shared_ptr<VavoFilesController> files_in,
                                     Completion completion)
    : TorrentJob(torrent, 0),
      entry(entry_in),
      owner_entry(owner_in),
      files(std::move(files_in)),
      completion_(std::move(completion)),
      path_(entry_in.GetDiskPath()),
      temp_path_(TempDownloadPathOf(entry_in, files.get())),
      streams_path_(StreamsPathOf(entry_in, files.get())),
      in_place_(WritesInPlace(files.get())) {
  SetActivity(kRecheckingFile, ActivityMonitor());
}

InitialRecheckJob::~InitialRecheckJob() = default;

TorrentFile& InitialRecheckJob::Owner() const { return static_cast<TorrentFile&>(*torrent); }

bool InitialRecheckJob::Run() {
  if (!files) return true;
  const uint32_t flags = files->GetPathFixFlags(VavoFilesController::kPathFixFileId);
  if (entry.type == EntryType::kFile) {
    info = GetVavoFileInfo(path_, flags);
    if (CheckFile()) {
      if (CheckSuffix()) Owner().storage->CloseAll();
    } else if (result.modified && (flags & kInfoDetail) == 0) {
      info = GetVavoFileInfo(path_, flags | kInfoDetail);
    }
    return true;
  }
  CheckStream(flags);
  Owner().storage->CloseAll();
  return true;
}

void InitialRecheckJob::Reject(uint32_t code, FileEntryErrorKind kind, int32_t error_code) {
  result.rejected = true;
  error = code;
  result.error_object = std::make_shared<FileEntryError>(kind, error_code);
}

bool InitialRecheckJob::CheckFile() {
  const bool exists = info.Exists();
  if (exists && (info.GetError() != 0 || info.GetMTime() == -1)) {
    error = static_cast<uint32_t>(info.GetError());
    LogMasked(kLogFiles, "unable to obtain file info for file \"%s\" - %d", path_.c_str(), info.GetError());
    return false;
  }
  const std::shared_ptr<FSBridgeImplBase>& bridge = files->GetFSBridge();
  if (!exists && files->IsContinuousFileTransfer() && bridge && bridge->SupportsFolders()) {
    const std::string parent = GetParentPath(path_);
    const VavoFileInfo parent_info = GetVavoFileInfo(parent, 0);
    if (!parent_info.IsDirectory() && parent != entry.GetRootDiskPath()) {
      LogMasked(kLogFiles,
                "parent \"%s\" is modified on disk - rejecting file \"%s\" until parent info is updated",
                parent.c_str(), path_.c_str());
      Reject(1, FileEntryErrorKind::kParentChanged, 0);
      return false;
    }
  }
  // A copy that cannot send its changes does not keep them either.
  const std::shared_ptr<FolderKey>& key = files->GetFolderKey();
  if (files->settings()->Get<bool>(kOverwriteChanges) && key && !key->CanWrite()) return true;
  if (!files->IsEntryChangedOnDisk(&entry, info)) return true;
  const VavoFileEntry::PVInfo on_disk = VavoFileEntry::PVInfo::FromFileInfo(info, files->GetPosixAclMode());
  const VavoFileEntry::PVInfo& recorded = entry.GetPVInfo();
  LogMasked(kLogFiles, "file \"%s\" is modified on disk (%O != %O) - rejecting until file info is updated",
            path_.c_str(), &on_disk, &recorded);
  error = 1;
  result.rejected = true;
  result.modified = true;
  return false;
}

bool InitialRecheckJob::CheckSuffix() {
  // Nothing to resume.
  if (entry.IsPresentLocally(true)) return true;
  if (in_place_) return CheckInPlaceSuffix();
  FileStorage& storage = *Owner().storage;
  const std::string& suffix_path = storage.GetPath(FileStorageFileType::kSuffix);
  const VavoFileInfo suffix_info = GetVavoFileInfo(suffix_path, 0);
  const bool exists = suffix_info.Exists();
  uint64_t size = exists && suffix_info.GetSize() > 0 ? static_cast<uint64_t>(suffix_info.GetSize()) : 0;
  const uint64_t entry_size = entry.size > 0 ? static_cast<uint64_t>(entry.size) : 0;

  if (entry.IsFileOrStream() && entry_size != 0 && entry.total_pieces != 0 && entry.have_pieces != 0) {
    uint64_t minimum = 0;
    for (uint32_t piece = entry.total_pieces; piece-- > 0;) {
      if (entry.HasPiece(piece)) {
        minimum = entry_size / entry.total_pieces * (static_cast<uint64_t>(piece) + 1);
        break;
      }
    }
    if (size < minimum) {
      LogMasked(kLogFiles, "unexpected suffix file \"%s\" size %Lu, expected %Lu", suffix_path.c_str(), size,
                minimum);
      result.suffix_exists = false;
      return true;
    }
  }
  if (exists && size > entry_size) {
    LogMasked(kLogFiles,
              "unexpected suffix file \"%s\" (\"%s\") size %Lu, expected <= %Lu (too large), will truncate",
              suffix_path.c_str(), path_.c_str(), size, entry_size);
    uint32_t open_error = 0;
    std::shared_ptr<VavoHandle> handle = storage.GetSuffix(OpenMode::kReadWriteExisting, &open_error);
    if (!handle || !handle->IsOpen()) {
      error = open_error != 0 ? open_error : EBADF;
      LogMasked(kLogFiles, "failed to open file \"%s\" (\"%s\") for truncating - %d", suffix_path.c_str(),
                path_.c_str(), static_cast<int32_t>(error));
      return true;
    }
    int32_t code = 0;
    if (!handle->Truncate(entry_size, &code)) {
      error = code != 0 ? static_cast<uint32_t>(code) : EIO;
      LogMasked(kLogFiles, "failed to truncate \"%s\" (\"%s\") from %Lu to %Lu - %d", suffix_path.c_str(),
                path_.c_str(), size, entry_size, static_cast<int32_t>(error));
      return true;
    }
    size = entry_size;
  }
  if (exists) {
    LogMasked(kLogFiles, "suffix \"%s\" exists on disk, won't perform recheck", suffix_path.c_str());
    result.suffix_exists = true;
    result.suffix_size = size;
    return true;
  }
  uint32_t create_error = 0;
  std::shared_ptr<VavoHandle> handle = storage.GetSuffix(OpenMode::kNewFile, &create_error);
  if (!handle || !handle->IsOpen()) {
    error = create_error != 0 ? create_error : EBADF;
    LogMasked(kLogFiles, "unable to create empty suffix for file \"%s\", error %u", suffix_path.c_str(),
              error);
    return false;
  }
  return true;
}

bool InitialRecheckJob::CheckInPlaceSuffix() {
  FileStorage& storage = *Owner().storage;
  uint32_t open_error = 0;
  std::shared_ptr<VavoHandle> handle = storage.GetSuffix(OpenMode::kReadWrite, &open_error);
  if ((open_error != 0 && open_error != ENOENT) || !handle) {
    error = open_error != 0 ? open_error : EBADF;
    LogMasked(kLogFiles, "unable to create handle for suffix file \"%s\", error %u",
              storage.GetPath(FileStorageFileType::kSuffix).c_str(), error);
    return false;
  }
  result.suffix_exists = handle->HasPendingUpload();
  if (result.suffix_exists) {
    IoResult size_error;
    const int64_t size = handle->GetSize(&size_error);
    result.suffix_size = size > 0 ? static_cast<uint64_t>(size) : 0;
  }
  return true;
}

void InitialRecheckJob::CheckStream(uint32_t flags) {
  const std::string owner_path = GetParentPath(path_);
  VavoFileInfo owner_info = GetVavoFileInfo(owner_path, flags);
  const VavoFileInfo temp_info = GetVavoFileInfo(temp_path_, 0);
  if (!owner_info.Exists()) {
    LogMasked(kLogFiles, "stream \"%s\" owner does not exists on disk, stream check has failed",
              path_.c_str());
    Reject(static_cast<uint32_t>(owner_info.GetError()), FileEntryErrorKind::kParentRemoved, owner_info.GetError());
    return;
  }
  if (owner_entry.state != EntryState::kInvalid && files->IsEntryChangedOnDisk(&owner_entry, owner_info)) {
    LogMasked(kLogFiles,
              "Parent \"%s\" is modified on disk - rejecting stream \"%s\" until parent info is updated",
              owner_path.c_str(), path_.c_str());
    Reject(2, FileEntryErrorKind::kParentChanged, 2);
    return;
  }
  const bool stored_in_file = entry.HasFlag(VavoFileEntry::kSuffixOnStream);
  if (!entry.IsPresentLocally(true)) {
    if (temp_info.Exists()) DeleteFile(temp_path_.c_str());
    if (stored_in_file) {
      LogMasked(kLogFiles, "stream \"%s\" is marked as stored in file, building path \"%s\"", path_.c_str(),
                streams_path_.c_str());
      CreateDirectoryTree(GetParentPath(streams_path_));
    }
    return;
  }
  if (stored_in_file) {
    if (!GetVavoFileInfo(streams_path_, 0).Exists()) {
      LogMasked(kLogFiles, "stream \"%s\" does not exists in stream storage, stream check has failed",
                path_.c_str());
      Reject(2, FileEntryErrorKind::kFileRemoved, 2);
    }
    return;
  }
  if (!owner_info.LoadExtendedAttributes()) {
    const int32_t list_error = owner_info.GetError();
    LogMasked(kLogFiles, "stream \"%s\" was not found, list streams failed - %u", path_.c_str(),
              static_cast<uint32_t>(list_error));
    Reject(static_cast<uint32_t>(list_error), FileEntryErrorKind::kFileRemoved, list_error);
    return;
  }
  const std::string name = entry.GetDiskName();
  for (const FileExtendedAttribute& stream : owner_info.GetExtendedAttributes()) {
    if (stream.name == name) return;
  }
  LogMasked(kLogFiles, "stream \"%s\" does not exists on disk, stream check has failed", path_.c_str());
  Reject(2, FileEntryErrorKind::kFileRemoved, 2);
}

void InitialRecheckJob::Complete() {
  result.original_exists = info.Exists() && entry.type == EntryType::kFile;
  result.error = error;
  if (result.modified) {
    if (VavoFileEntry* live = torrent->entry_ref.Resolve()) files->CheckFileAgainstEntry(live, info);
    result.error_object = std::make_shared<FileEntryError>(FileEntryErrorKind::kFileChanged, 0);
  }
  if (completion_) completion_(std::move(result));
}

}  // namespace zuza
