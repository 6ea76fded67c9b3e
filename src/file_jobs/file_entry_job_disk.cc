// FileEntryJob's disk step: on a disk worker of the folder's drive, without
// the core lock. It reads the disk and changes it, and writes only to the job
// and its copy of the desired entry; the framework's path lock keeps other
// jobs off the path, its ancestors and what lies below it meanwhile.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "archive/vavo_trash_folder.h"
#include "base/log.h"
#include "core/core_lock.h"
#include "database/synced_files_db.h"
#include "diskio/disk_io_worker.h"
#include "entries/executable_bits.h"
#include "entries/pv_info.h"
#include "files/file_ops.h"
#include "files/open_vavo_handle.h"
#include "files/path_vector.h"
#include "files/vavo_handle.h"
#include "file_jobs/file_entry_job.h"
#include "file_jobs/files_controller_strategy.h"
#include "file_jobs/files_controller_access.h"
#include "file_jobs/passing_failure.h"
#include "fs_probes/fs_bridge.h"
#include "identity/folder_key.h"
#include "platform/unique_fd.h"
#include "settings/setting_ids.h"
#include "settings/transfer_settings.h"

namespace zuza {

namespace {

constexpr uint32_t kNoPathFix = 0;
// The item's identity is read along (GetPathFixFlags keeps it where used).
constexpr uint32_t kWithFileId = FilesControllerAccess::kPathFixFileId;

int32_t TypeNumber(EntryType type) {
  return static_cast<int32_t>(type);
}

// Deletes what the file information names; errno-style code, 0 on success.
int32_t DeletePath(const VavoFileInfo& info) {
  const VavoHandleKind kind = info.IsDirectory()
                                  ? VavoHandleKind::kFolder
                                  : (info.IsSymlink() ? VavoHandleKind::kSymlink : VavoHandleKind::kFile);
  std::shared_ptr<VavoHandle> handle = OpenVavoHandle(info.GetPath(), kind);
  if (!handle) return EOPNOTSUPP;
  int32_t error = 0;
  if (handle->Delete(false, &error)) return 0;
  return error != 0 ? error : EIO;
}

// Moves the folder at the entry's place into the archive; a failure is
// logged.
bool ArchiveFolder(FilesControllerAccess& controller, const VavoFileEntry& entry, const std::string& disk_path) {
  if (controller.GetArchive() && controller.GetArchive()->MoveFolderToTrash(entry.GetRootRelativeDiskPath()))
    return true;
  LogLine("FC[%O]: unable to move folder \"%s\" to trash, error: %d", controller.GetLogKey(), disk_path.c_str(),
          GetLastErrorCode());
  return false;
}

// Deletes what the file information names; a failure is logged.
bool DeleteItem(const FilesControllerAccess& controller, const VavoFileInfo& info, const std::string& disk_path) {
  const int32_t code = DeletePath(info);
  if (code == 0) return true;
  LogLine("FC[%O]: unable to delete entry \"%s\", type: %d, error: %d", controller.GetLogKey(), disk_path.c_str(),
          static_cast<int32_t>(info.GetEntryType()), code);
  return false;
}

// A new item's file information, its identity included, with no case fix
// of its path.
VavoFileInfo ReadWithoutCaseFix(const FilesControllerAccess& controller, const std::string& path) {
  VavoFileInfo info =
      GetVavoFileInfo(path, controller.GetPathFixFlags(kWithFileId) & ~FilesControllerAccess::kPathFixCase);
  info.SetFinalPath(path);
  return info;
}

// The directories a disk-I/O thread found real in its current batch: the
// first components of one path below one root.
class AncestorMemo {
 public:
  // Whether the directory named by the first depth components of path lies
  // on the chain remembered for this batch and root.
  bool Covers(uint64_t batch, const std::string& root, const PathVector& path, size_t depth) const {
    if (batch != batch_ || root != root_ || depth > directories_.size()) return false;
    return std::equal(directories_.begin(), directories_.begin() + static_cast<std::ptrdiff_t>(depth),
                      path.tokens.begin());
  }
  void Remember(uint64_t batch, const std::string& root, const PathVector& path, size_t depth) {
    batch_ = batch;
    root_ = root;
    directories_.assign(path.tokens.begin(), path.tokens.begin() + static_cast<std::ptrdiff_t>(depth));
  }

 private:
  uint64_t batch_ = 0;
  std::string root_;
  std::vector<std::string> directories_;
};

}  // namespace

bool FileEntryJob::Perform(FilesControllerAccess* controller) {
  if (const VAVO_ERROR access = controller->GetAccessError(false); access != VAVO_ERROR::SE_NO_ERROR) {
    LogLine("FC[%O]: won't perform entry job for \"%O\", due to an error on FC", controller->GetLogKey(),
            remote.GetFullPathFmt().get());
    // The ID file's check ran out of descriptors: so would this job.
    if (IsPassingAccessError(access)) failure_code = EMFILE;
    return true;
  }
  LogLine("FC[%O]: file entry job for entry \"%O\"", controller->GetLogKey(), remote.GetPathFmt().get());
  PerformChecked(controller);
  CaptureDiskInfo(controller);
  return true;
}

bool FileEntryJob::AreAncestorsDirectories(const FilesControllerAccess& controller) const {
  if (remote.HasAbsoluteDiskPath()) return true;
  // Cloud storage has no links to lead a path out of the folder, nor local
  // directories to open along it.
  if (const std::shared_ptr<FSBridgeImplBase>& bridge = controller.GetFSBridge(); bridge && bridge->IsCloud())
    return true;
  const std::string root = controller.GetRootPath();
  const std::string relative = controller.GetRelativePath(remote.GetDiskPath());
  PathVector components(relative, controller.GetPathSeparator());
  // A stream's own name is no directory, and neither is its file.
  const size_t skip = remote.type == EntryType::kStream ? 2 : 1;
  if (components.tokens.size() <= skip) return true;
  const size_t depth = components.tokens.size() - skip;
  // The directories found real for an earlier job of this disk batch are
  // still so: every job of the batch was registered before the first of
  // them ran, and stays so until it has run, so no job that could replace a
  // directory above one of them (its lock path would hold that directory)
  // starts in between.
  thread_local AncestorMemo memo;
  const uint64_t batch = DiskIOWorker::CurrentBatch();
  if (batch != 0 && memo.Covers(batch, root, components, depth)) return true;
  UniqueFd current(open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!current) return false;
  for (size_t i = 0; i < depth; ++i) {
    UniqueFd next(
        openat(current.Get(), components.tokens[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    // A missing directory is made later, by this job or another one: it is
    // not remembered.
    if (!next) return errno == ENOENT;
    current = std::move(next);
  }
  if (batch != 0) memo.Remember(batch, root, components, depth);
  return true;
}

void FileEntryJob::CaptureDiskInfo(FilesControllerAccess* /*controller*/) {
  // Only storages that cannot be read again cheaply keep a snapshot of a
  // failure; the local bridge, the only one there is, does not.
  if (result) return;
}

void FileEntryJob::PerformChecked(FilesControllerAccess* controller) {
  const StringSerializable* key = controller->GetLogKey();
  if (!AreAncestorsDirectories(*controller)) {
    failure_code = errno;
    LogLine("FC[%O]: won't perform entry job for \"%s\", a folder on its path is not a directory", key,
            remote.GetDiskPath().c_str());
    return;
  }
  if (discard_only_) {
    const std::shared_ptr<FSBridgeImplBase>& bridge = controller->GetFSBridge();
    if (bridge && !DeleteEntryTempFiles(*bridge, controller->GetPrefsFolderName(), &remote)) {
      LogLine("FC[%O]: unable to delete temp files for entry \"%s\", error: %d", key,
              remote.GetDiskPath().c_str(), GetLastErrorCode());
    }
    return;
  }
  if (remote.type == EntryType::kStream) {
    PerformStream(controller);
    return;
  }
  if (placeholder_job) {
    PerformPlaceholder(controller);
    return;
  }
  if (new_entry && iterative_transfer_ && !CheckSyncedRecord(controller)) {
    result = true;
    return;
  }

  const TransferSettings& settings = *controller->settings();
  const PosixAclMode acl_mode = controller->GetPosixAclMode();
  if (remote.GetPVInfo().type == EntryType::kUnknown) {
    // Without the core lock: waiting for it here would keep this worker
    // idle for a whole pass of the core thread for every entry.
    if (!strategy_->PrepareLocalFileReplacement(&remote)) return;
    if (controller->GetFcType() == 5 && remote.type == EntryType::kFile) {
      remote.SetPVInfo(VavoFileEntry::PVInfo::FromFileInfo(
          controller->GetFileInfo(remote.GetDiskPath(), FilesControllerAccess::kPathFixCase), acl_mode));
    }
    if (!controller->SetConflictName(&remote, local, tree_disk_name_)) return;
  }

  const std::string disk_path = remote.GetDiskPath();
  const VavoFileInfo info = controller->GetFileInfo(disk_path, kWithFileId);
  file_id = info.GetFileID();

  const bool wanted_content = remote.HasContent() && remote.IsWantedForDownload();
  bool check_pieces = false;
  if (forced || !wanted_content) {
    const std::shared_ptr<FSBridgeImplBase>& bridge = controller->GetFSBridge();
    if (bridge && !DeleteEntryTempFiles(*bridge, controller->GetPrefsFolderName(), &remote)) {
      LogLine("FC[%O]: unable to delete temp files for entry \"%s\", error: %d", key, disk_path.c_str(),
              GetLastErrorCode());
      return;
    }
  } else if (!new_entry && !remote_job_) {
    check_pieces = true;
  }
  if (!check_pieces) {
    if (remote_job_) {
      const VavoFileEntry::PVInfo on_disk = VavoFileEntry::PVInfo::FromFileInfo(info, acl_mode);
      // Other execute bits alone still have the attributes written below.
      if (IsDesiredStateOnDisk(*controller, on_disk) && !ExecutableChangedOnDisk(remote, info)) {
        LogLine("FC[%O]: looks like entry %O has desired state on disk %O", key,
                remote.GetFullPathFmt().get(), static_cast<const StringSerializable*>(&on_disk));
        AdoptDiskState(*controller, on_disk);
        result = true;
        return;
      }
    }
    check_pieces = remote.HasContent();
  }
  if (check_pieces && desired_live_ && remote.have_pieces != remote.total_pieces)
    remote.UpdateHavePieces(remote.have_pieces, std::nullopt);

  if (controller->IsEntryChangedOnDisk(&remote, info)) {
    if (!settings.Get<bool>(kOverwriteChanges) || can_write_) {
      skipped = true;
      recheck_path = true;
      LogLine("FC[%O]: cancelled job for path %O - entry was updated", key, remote.GetPathFmt().get());
      return;
    }
    LogLine("FC[%O]: entry %O has local copy, setup pvinfo due to overwrite mode", key,
            remote.GetPathFmt().get());
    remote.SetPVInfo(VavoFileEntry::PVInfo::FromFileInfo(info, acl_mode));
  }

  if (desired_live_) {
    PerformCreation(controller, info);
  } else {
    PerformDeletion(controller, info);
  }
}

bool FileEntryJob::CheckSyncedRecord(FilesControllerAccess* controller) {
  const std::optional<SyncedFileRecord> synced = controller->FindSyncedRecord(remote);
  if (!synced) return true;
  // The row comes from a file: a type that no entry has says nothing.
  if (synced->type > static_cast<uint32_t>(EntryType::kStream)) {
    LogLine("FC[%O]: ignoring synced record of entry %O with type %u", controller->GetLogKey(),
            remote.GetPathFmt().get(), synced->type);
    return true;
  }
  remote.SetPVInfo(VavoFileEntry::PVInfo(static_cast<EntryType>(synced->type),
                                         static_cast<uint64_t>(synced->size), synced->mtime));
  CoreLock lock;
  return ShouldPerform(controller);
}

void FileEntryJob::PerformCreation(FilesControllerAccess* controller, const VavoFileInfo& info) {
  const StringSerializable* key = controller->GetLogKey();
  const PosixAclMode acl_mode = controller->GetPosixAclMode();
  const std::string disk_path = remote.GetDiskPath();
  const VavoFileEntry::PVInfo& expected = remote.GetPVInfo();
  const ByteVector expected_hash = expected.hash.ToBytes();
  const uint64_t expected_size = expected.size;
  const EntryType wanted = remote.type;

  if (info.Exists() && info.GetError() == 0) {
    const FileEntryType on_disk = info.GetEntryType();
    LogLine("FC[%O]: entry \"%s\" has state CREATED, current/desired entry type: %d/%d", key,
            disk_path.c_str(), static_cast<int32_t>(on_disk), TypeNumber(wanted));
    const bool disk_link_or_empty =
        on_disk == FileEntryType::kSymlink || on_disk == FileEntryType::kEmptyFile;
    const auto archive_folder = [&] { return ArchiveFolder(*controller, remote, disk_path); };
    // ArchiveFile logs its own failure.
    const auto archive_file = [&](const ByteVector& hash, uint64_t size) {
      return controller->ArchiveFile(disk_path, hash, size, true);
    };
    const auto delete_object = [&] { return DeleteItem(*controller, info, disk_path); };
    // Anything but a regular file, a folder or a link (a pipe, a device)
    // is left alone: the step fails and the entry stays pending.
    if (on_disk == FileEntryType::kNone) {
      LogLine("FC[%O]: won't replace entry \"%s\", not a file, folder or link on disk", key,
              disk_path.c_str());
      return;
    }
    if (wanted == EntryType::kFile) {
      if (on_disk == FileEntryType::kDirectory) {
        if (!archive_folder()) return;
        remote.ResetPVInfo();
      } else if (on_disk == FileEntryType::kSymlink) {
        if (!delete_object()) return;
        remote.ResetPVInfo();
      } else if (on_disk == FileEntryType::kEmptyFile) {
        remote.SetPVInfo(VavoFileEntry::PVInfo::FromFileInfo(info, acl_mode));
      }
    } else if (wanted == EntryType::kFolder) {
      if (on_disk == FileEntryType::kFile) {
        if (!archive_file(expected_hash, expected_size)) return;
        remote.ResetPVInfo();
      } else if (disk_link_or_empty) {
        if (!delete_object()) return;
      }
    } else if (wanted == EntryType::kSymlink || wanted == EntryType::kEmpty) {
      if (on_disk == FileEntryType::kDirectory) {
        if (!archive_folder()) return;
      } else if (on_disk == FileEntryType::kFile) {
        if (!archive_file(expected_hash, expected_size)) return;
      } else if (!delete_object()) {
        return;
      }
    }
  } else if (info.Exists() ||
             (info.GetError() != 0 && info.GetError() != ENOENT && info.GetError() != ENOTDIR)) {
    LogLine("FC[%O]: unable to obtain file info for entry \"%s\", error: %d", key, disk_path.c_str(),
            info.GetError());
    failure_code = info.GetError();
    return;
  }

  if (wanted == EntryType::kFile) {
    if (expected.type != EntryType::kUnknown && !remote.file_hash.IsEmpty() &&
        remote.file_hash.ToBytes() == expected_hash) {
      LogLine("FC[%O]: writing new attributes to file \"%s\"", key, disk_path.c_str());
      errno = 0;
      error = controller->ApplyEntryAttributes(disk_path, remote);
      if (error != 0) {
        failure_code = errno;
        LogLine("FC[%O]: unable to write attrs to file \"%s\", error: %d", key, disk_path.c_str(), failure_code);
        VavoFileEntry::PVInfo now =
            VavoFileEntry::PVInfo::FromFileInfo(controller->GetFileInfo(disk_path, kNoPathFix), acl_mode);
        now.hash = remote.file_hash;
        remote.SetPVInfo(now);
        return;
      }
      remote.ResetPVInfo();
      remote.SetSelectedForDownload(true);
      remote.OnDownloadFinished();
    }
    // Any other content is the transfer's to bring.
    result = true;
    return;
  }
  if (wanted != EntryType::kFolder && wanted != EntryType::kSymlink && wanted != EntryType::kEmpty) {
    LogLine("FC[%O]: unable to create on disk non-downloadable entry \"%s\", type: %d, error: %d", key,
            disk_path.c_str(), TypeNumber(wanted), EINVAL);
    return;
  }
  if (!controller->GetStrategy()->CreatesUnselectedEntries() && !remote.IsSelectedForDownload()) {
    result = true;
    return;
  }
  if (controller->IsFlatFileSystem() && wanted == EntryType::kFolder) {
    result = true;
    return;
  }
  std::shared_ptr<VavoHandle> handle = remote.OpenHandle();
  if (!handle || !handle->Create((remote.perm & 0100) != 0)) {
    failure_code = handle ? handle->lastError.load() : EOPNOTSUPP;
    LogLine("FC[%O]: unable to create on disk non-downloadable entry \"%s\", type: %d, error: %d", key,
            disk_path.c_str(), TypeNumber(wanted), failure_code);
    return;
  }
  handle.reset();
  errno = 0;
  error = controller->ApplyEntryAttributes(disk_path, remote);
  if (error != 0) {
    failure_code = errno;
    LogLine("FC[%O]: unable to write attrs to non-downloadable entry \"%s\", type: %d, error: %d", key,
            disk_path.c_str(), TypeNumber(wanted), failure_code);
    remote.SetPVInfo(
        VavoFileEntry::PVInfo::FromFileInfo(controller->GetFileInfo(disk_path, kNoPathFix), acl_mode));
    return;
  }
  const VavoFileInfo created = ReadWithoutCaseFix(*controller, disk_path);
  if (created.GetError() != 0) {
    failure_code = created.GetError();
    LogLine(
        "FC[%O]: unable to obtain file info for newly created non-downloadable entry \"%s\", type: %d, "
        "error: %d",
        key, disk_path.c_str(), TypeNumber(wanted), created.GetError());
    return;
  }
  file_id = created.GetFileID();
  remote.ResetPVInfo();
  result = true;
}

void FileEntryJob::PerformDeletion(FilesControllerAccess* controller, const VavoFileInfo& info) {
  const StringSerializable* key = controller->GetLogKey();
  if (controller->GetFcType() == 5) {
    result = true;
    return;
  }
  const std::string disk_path = remote.GetDiskPath();
  LogLine("FC[%O]: remote entry job for path \"%s\" has state DELETED, removing local files", key,
          disk_path.c_str());
  if (!info.Exists() || remote.HasFlag(VavoFileEntry::kInvalidated)) {
    result = true;
    return;
  }
  if (info.GetError() != 0) {
    LogLine("FC[%O]: unable to obtain info for entry \"%s\", error: %d", key, disk_path.c_str(),
            info.GetError());
    return;
  }
  const VavoFileEntry::PVInfo& expected = remote.GetPVInfo();
  if (info.IsFile() && info.GetSize() > 0) {
    if (!controller->ArchiveFile(disk_path, expected.hash.ToBytes(), expected.size, true)) return;
  } else if (info.IsDirectory()) {
    const PosixAclMode acl_mode = controller->GetPosixAclMode();
    for (const TrashCandidate& candidate : trash_candidates) {
      const VavoFileInfo found = controller->GetFileInfo(candidate.path, kNoPathFix);
      if (found.GetError() != 0) continue;
      VavoFileEntry::PVInfo wanted(EntryType::kFile, candidate.size, candidate.mtime);
      wanted.hash.Assign(candidate.file_hash);
      wanted.etag = candidate.etag;
      const VavoFileEntry::PVInfo current = VavoFileEntry::PVInfo::FromFileInfo(found, acl_mode);
      if (!wanted.Equals(current, controller->GetMtimeResolution(), PVTimeMode::kWithinTolerance,
                         PVTimeMode::kWithinTolerance)) {
        LogLine("FC[%O]: won't move file \"%s\" to trash, current info differs from expected, %O != %O", key,
                candidate.path.c_str(), static_cast<const StringSerializable*>(&current),
                static_cast<const StringSerializable*>(&wanted));
        continue;
      }
      LogLine("FC[%O]: moving file \"%s\" with hash %O and size %Lu to trash", key, candidate.path.c_str(),
              static_cast<const StringSerializable*>(&candidate.file_hash), candidate.size);
      controller->ArchiveFile(candidate.path, candidate.file_hash, candidate.size, true);
    }
    if (!ArchiveFolder(*controller, remote, disk_path)) return;
  } else if (!DeleteItem(*controller, info, disk_path)) {
    return;
  }
  result = true;
}

void FileEntryJob::PerformPlaceholder(FilesControllerAccess* controller) {
  const StringSerializable* key = controller->GetLogKey();
  LogLine("FC[%O]: placeholder entry job for path %O", key, remote.GetPathFmt().get());
  const std::string disk_path = remote.GetDiskPath();
  const VavoFileInfo info = controller->GetFileInfo(disk_path, kNoPathFix);

  if (!new_entry) {
    const std::shared_ptr<FSBridgeImplBase>& bridge = controller->GetFSBridge();
    if (bridge && !DeleteEntryTempFiles(*bridge, controller->GetPrefsFolderName(), &remote)) {
      LogLine("FC[%O]: unable to delete temp files for entry \"%s\", error: %d", key, disk_path.c_str(),
              GetLastErrorCode());
      return;
    }
  }
  if (!parent_on_disk) {
    LogLine("FC[%O]: won't create placeholder for entry %O - parent does not exists on disk", key,
            remote.GetPathFmt().get());
    if (local_parent_placeholder_) skipped = true;
    return;
  }
  if (controller->IsEntryChangedOnDisk(&remote, info)) {
    skipped = true;
    LogLine("FC[%O]: cancelled job for path %O - entry was updated", key, remote.GetPathFmt().get());
    return;
  }

  // The real item the placeholder stands for goes first.
  if (info.Exists() && info.GetError() == 0) {
    const FileEntryType on_disk = info.GetEntryType();
    if (on_disk == FileEntryType::kFile) {
      const VavoFileEntry::PVInfo& expected = remote.GetPVInfo();
      if (!controller->ArchiveFile(disk_path, expected.hash.ToBytes(), expected.size, true)) return;
    } else if (on_disk == FileEntryType::kDirectory) {
      if (!ArchiveFolder(*controller, remote, disk_path)) return;
    } else if (!DeleteItem(*controller, info, disk_path)) {
      return;
    }
  }

  if (!controller->SetConflictName(&remote, local, tree_disk_name_)) return;
  const std::string placeholder = remote.GetPlaceholderPath();
  std::shared_ptr<VavoHandle> handle = OpenVavoHandle(placeholder, VavoHandleKind::kFile);
  if (!handle || (!handle->Create(false) && handle->lastError.load() != EEXIST)) {
    failure_code = handle ? handle->lastError.load() : EOPNOTSUPP;
    LogLine("FC[%O]: unable to create placeholder file for path \"%s\" error %u", key, placeholder.c_str(),
            static_cast<uint32_t>(handle ? handle->lastError.load() : EOPNOTSUPP));
    return;
  }
  int32_t time_error = 0;
  if (!handle->SetTimes(remote.mtime, -1, &time_error)) {
    LogLine("FC[%O]: unable to set mtime to placeholder \"%s\", type: %d, error: %d", key,
            placeholder.c_str(), TypeNumber(remote.type), time_error);
    return;
  }
  handle.reset();
  const VavoFileInfo created = ReadWithoutCaseFix(*controller, placeholder);
  if (created.GetError() != 0) {
    LogLine("FC[%O]: unable to obtain file info for newly created placeholder \"%s\", error: %d", key,
            placeholder.c_str(), created.GetError());
    return;
  }
  file_id = created.GetFileID();
  // The content is not on disk any more: nothing of it is held here.
  remote.UpdateHavePieces(0, std::nullopt);
  remote.SetSelectedForDownload(false);
  remote.SetPlaceholder(true);
  result = true;
}

void FileEntryJob::PerformStream(FilesControllerAccess* controller) {
  const StringSerializable* key = controller->GetLogKey();
  result = true;
  // A created stream's content comes through the transfer.
  if (desired_live_) return;
  const VavoFileEntry::PVInfo& expected = remote.GetPVInfo();
  if (expected.type == EntryType::kUnknown) {
    LogLine("FC[%O]: won't try to remove stream %O, no pvi", key, remote.GetPathFmt().get());
    return;
  }
  const std::string stream_path = remote.GetDiskPath();
  const std::string stream_name = remote.GetDiskName();
  const PathVector split(stream_path, controller->GetPathSeparator());
  const std::string file_path = split.GetParentPath();
  VavoFileInfo file = controller->GetFileInfo(file_path, kNoPathFix);
  file.LoadExtendedAttributes();
  const std::vector<FileExtendedAttribute>& attributes = file.GetExtendedAttributes();
  const auto found =
      std::find_if(attributes.begin(), attributes.end(),
                   [&](const FileExtendedAttribute& attribute) { return attribute.name == stream_name; });
  if (found == attributes.end()) {
    LogLine("FC[%O]: won't try to remove stream \"%s\", was not found in entry \"%s\"", key,
            stream_name.c_str(), file_path.c_str());
    return;
  }
  if (static_cast<uint64_t>(found->size) != expected.size) {
    LogLine("FC[%O]: won't remove stream %O, it was resized on disk, %Lu != %Lu", key,
            remote.GetPathFmt().get(), static_cast<uint64_t>(found->size), expected.size);
    result = false;
    return;
  }
  const int64_t file_mtime = file.GetMTime();
  std::shared_ptr<VavoHandle> handle = OpenVavoHandle(stream_path, VavoHandleKind::kStream);
  int32_t code = EOPNOTSUPP;
  if (!handle || !handle->Delete(false, &code)) {
    LogLine("FC[%O]: unable to delete entry %O, type: %d, error: %d", key, remote.GetPathFmt().get(),
            TypeNumber(EntryType::kStream), code);
    result = false;
  }
  handle.reset();
  // Removing an attribute changes no content: the file keeps its time.
  if (!file.IsDirectory()) {
    std::shared_ptr<VavoHandle> owner = OpenVavoHandle(file_path, VavoHandleKind::kFile);
    if (owner) owner->SetTimes(file_mtime, -1, nullptr);
  }
}

}  // namespace zuza
