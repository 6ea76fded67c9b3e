#include "file_jobs/fix_suffix_on_file_job.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "archive/vavo_trash_folder.h"
#include "base/log.h"
#include "core/core_lock.h"
#include "core/run_context.h"
#include "entries/pv_info.h"
#include "files/open_vavo_handle.h"
#include "files/file_ops.h"
#include "files/vavo_handle.h"
#include "file_jobs/finished_download.h"
#include "file_jobs/files_controller_access.h"
#include "fs_probes/fs_bridge.h"
#include "identity/folder_key.h"
#include "settings/setting_ids.h"
#include "settings/settings_view.h"
#include "settings/transfer_settings.h"

namespace zuza {

namespace {

// max_file_size_for_versioning, in bytes.
uint64_t VersioningLimit(SettingsView settings) {
  const int32_t mib = settings->max_file_size_for_versioning.load(std::memory_order_relaxed);
  return static_cast<uint64_t>(std::max(mib, 0)) << 20;
}

}  // namespace

FixSuffixOnFileJob::FixSuffixOnFileJob(FilesControllerAccess& controller, VavoFileEntry* tree_entry)
    : PostDownloadJob(controller, tree_entry) {}

bool FixSuffixOnFileJob::Perform(FilesControllerAccess* controller) {
  const uint32_t flags = controller->GetPathFixFlags(0);
  if (entry_copy.GetPVInfo().type == EntryType::kUnknown) {
    // The copy is about to appear on disk for the first time: it takes the
    // name it can have there, a conflict name while another item holds its
    // own. The tree's entry is touched under the core lock.
    CoreLock lock;
    controller->SetConflictName(&entry_copy, entry.Resolve(),
                                FilesControllerAccess::TreeDiskName::kMayHaveOne);
  }
  const std::string final_path = entry_copy.GetDiskPath();
  PerformSteps(controller);
  RefreshTargetInfo(controller, final_path, flags);
  return true;
}

void FixSuffixOnFileJob::PerformSteps(FilesControllerAccess* controller) {
  const std::shared_ptr<FSBridgeImplBase>& bridge = controller->GetFSBridge();
  const bool object_store = bridge && bridge->IsObjectStore();
  const std::string final_path = entry_copy.GetDiskPath();
  const VavoFileInfo target_info = GetVavoFileInfo(final_path, controller->GetPathFixFlags(0));

  std::string temporary_archive_path;
  if (target_info.Exists()) {
    // A read-only folder told to overwrite local changes replaces whatever
    // it finds.
    const bool overwrite = controller->settings()->Get<bool>(kOverwriteChanges) &&
                           !controller->GetFolderKey()->CanWrite();
    if (!overwrite && controller->IsEntryChangedOnDisk(&entry_copy, target_info)) {
      const VavoFileEntry::PVInfo found =
          VavoFileEntry::PVInfo::FromFileInfo(target_info, controller->GetPosixAclMode());
      if (controller->ShouldIndexFile(target_info)) {
        // The local change wins; the controller checks the entry against the
        // file again on completion.
        LogLine("FC[%O]: found original file while trying to fix suffix on file \"%s\": %O",
                controller->GetLogKey(), final_path.c_str(), &found);
        return;
      }
      LogLine("FC[%O]: found original file while trying to fix suffix on file \"%s\": %O (unsuitable)",
              controller->GetLogKey(), final_path.c_str(), &found);
    }
    if (!KeepReplacedVersion(controller, final_path, target_info.GetSize(), object_store,
                             &temporary_archive_path))
      return;
  }

  const std::string temp_path = torrent ? torrent->GetTempPath() : std::string();
  if (object_store && temp_path.empty()) {
    FlushStorage(controller, final_path);
    return;
  }
  bool moved = false;
  if (!bridge || bridge->SupportsRename()) {
    moved = RenameNoReplace(temp_path.c_str(), final_path.c_str());
    if (!moved) error = GetLastErrorCode();
  } else {
    // The storage's own handles (Azure Files'): both paths are in it.
    const std::shared_ptr<VavoHandle> target = OpenVavoHandle(final_path, VavoHandleKind::kFile);
    moved = target && target->CopyFrom(temp_path, VavoHandleKind::kFile);
    if (!moved) error = target ? target->lastError.load() : ENOENT;
    // A copy leaves the download behind whatever it gave; a borrowed file
    // is the only copy of its data until the copy succeeded.
    if (moved || !torrent || !torrent->IsDataBorrowed()) {
      if (const std::shared_ptr<VavoHandle> download = OpenVavoHandle(temp_path, VavoHandleKind::kFile))
        download->Delete(false, nullptr);
    }
  }
  if (!moved) {
    LogLine("FC[%O]: TorrentFile: failed to fix suffix on file \"%s\" (\"%s\") - %d", controller->GetLogKey(),
            temp_path.c_str(), final_path.c_str(), error);
    if (target_info.Exists()) target_existed = true;
    // The old version moved aside must not leave the final path empty, to
    // expire from the archive: it goes back unless something took its
    // place meanwhile.
    if (!temporary_archive_path.empty() && !RenameNoReplace(temporary_archive_path.c_str(), final_path.c_str())) {
      LogLine("FC[%O]: unable to move temporary file \"%s\" back to \"%s\" - %d", controller->GetLogKey(),
              temporary_archive_path.c_str(), final_path.c_str(), GetLastErrorCode());
    }
    return;
  }

  if (!temporary_archive_path.empty()) DeleteStoredAside(controller, temporary_archive_path);
  if (!ApplyAttributes(controller, final_path)) return;
  if (!bridge || !DeleteEntryTempFiles(*bridge, controller->GetPrefsFolderName(), &entry_copy)) {
    LogLine("FC[%O]: unable to delete temp files for \"%s\" while trying to fix suffix on file - %d",
            controller->GetLogKey(), final_path.c_str(), GetLastErrorCode());
  }
  succeeded = true;
  PostDownloadJob::Perform(controller);
}

bool FixSuffixOnFileJob::KeepReplacedVersion(FilesControllerAccess* controller, const std::string& final_path,
                                             int64_t size, bool object_store, std::string* temporary_path) {
  const bool too_large = static_cast<uint64_t>(std::max<int64_t>(size, 0)) >
                         VersioningLimit(controller->GetRunContext()->main_settings());
  if (!too_large || !controller->IsArchiveEnabled()) {
    LogLine("FC[%O]: moving old version of file \"%s\" to trash", controller->GetLogKey(), final_path.c_str());
    const VavoFileEntry::PVInfo& previous = entry_copy.GetPVInfo();
    if (!controller->ArchiveFile(final_path, previous.hash.ToBytes(), previous.size, !object_store)) {
      error = GetLastErrorCode();
      LogLine("FC[%O]: unable to move old version of file \"%s\" to trash - %d", controller->GetLogKey(),
              final_path.c_str(), error);
      return false;
    }
    return true;
  }
  // An object store simply overwrites a version too large to keep.
  if (object_store) return true;
  VavoTrashFolder* archive = controller->GetArchive();
  *temporary_path = archive ? archive->StoreTemporarily(controller->GetRelativePath(final_path)) : std::string();
  if (temporary_path->empty()) {
    error = archive ? GetLastErrorCode() : ENOENT;
    LogLine("FC[%O]: unable to move old version of file \"%s\" to trash - %d", controller->GetLogKey(),
            final_path.c_str(), error);
    return false;
  }
  LogLine("FC[%O]: temporarily store file \"%s\" in trash as \"%s\" (too large for backup)",
          controller->GetLogKey(), final_path.c_str(), temporary_path->c_str());
  return true;
}

void FixSuffixOnFileJob::DeleteStoredAside(FilesControllerAccess* controller, const std::string& temporary_path) {
  // The too-large old version goes for good once the new file is in place.
  LogLine("FC[%O]: delete temporary file \"%s\"", controller->GetLogKey(), temporary_path.c_str());
  const std::shared_ptr<VavoHandle> stored = OpenVavoHandle(temporary_path, VavoHandleKind::kFile);
  if (!stored || !stored->Delete(false, nullptr)) {
    LogLine("FC[%O]: unable to delete temporary file \"%s\", error - %u", controller->GetLogKey(),
            temporary_path.c_str(), static_cast<uint32_t>(stored ? stored->lastError.load() : ENOENT));
  }
}

void FixSuffixOnFileJob::RefreshTargetInfo(FilesControllerAccess* controller, const std::string& final_path,
                                           uint32_t flags) {
  if (succeeded) return;
  const std::shared_ptr<FSBridgeImplBase>& bridge = controller->GetFSBridge();
  if (bridge && !bridge->SkipsFailureSnapshot()) failure_info = controller->GetFileInfo(final_path, flags);
}

bool FixSuffixOnFileJob::ApplyAttributes(FilesControllerAccess* controller, const std::string& path) {
  attr_error = controller->ApplyEntryAttributes(path, entry_copy);
  if (attr_error == 0) return true;
  LogLine("FC[%O]: unable to write attrs to file \"%s\", error: %d", controller->GetLogKey(), path.c_str(),
          GetLastErrorCode());
  uint32_t flags = controller->settings()->Get<bool>(kFixConflictingPaths) ? 1 : 0;
  if (controller->IsContinuousFileTransfer() && controller->GetPosixAclMode() != PosixAclMode::kOff) flags |= 2;
  result_info = GetVavoFileInfo(path, flags);
  return false;
}

bool FixSuffixOnFileJob::FlushStorage(FilesControllerAccess* controller, const std::string& final_path) {
  uint32_t open_error = 0;
  std::shared_ptr<VavoHandle> handle = torrent ? torrent->GetStorageHandle(&open_error) : nullptr;
  // The transfer keeps its handle open and uploading until this step; without
  // one the data never reached the store, and the download must not count
  // as done.
  if (!FlushUploadingHandle(controller, std::move(handle), open_error, final_path)) {
    succeeded = false;
    return true;
  }
  succeeded = ApplyAttributes(controller, final_path);
  return PostDownloadJob::Perform(controller);
}

void FixSuffixOnFileJob::Complete(FilesControllerAccess* controller) {
  tree_entry = entry.Resolve();
  if (tree_entry) {
    controller->SetEntryErrorFromSystem(tree_entry, error, true);
    controller->UpdateEntryErrorFlags(tree_entry, attr_error, attr_error != 0);
  }
  if (torrent) torrent->SetPostDownloadError(error);
  if (tree_entry && (attr_error != 0 || target_existed)) {
    VavoFileEntry::PVInfo on_disk = VavoFileEntry::PVInfo::FromFileInfo(result_info, controller->GetPosixAclMode());
    on_disk.hash = tree_entry->file_hash;
    tree_entry->SetPVInfo(on_disk);
    if (attr_error != 0) {
      tree_entry->SetFlag(VavoFileEntry::kChanged, true);
      tree_entry->SetFlag(VavoFileEntry::kPendingDiskOperation, true);
      controller->ReportFileOperationFailed("Can't set attributes");
    }
  }
  PostDownloadJob::Complete(controller);
}

}  // namespace zuza
