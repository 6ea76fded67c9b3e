#include "file_jobs/fix_suffix_on_stream_job.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/log.h"
#include "core/core_lock.h"
#include "files/file_handle.h"
#include "files/file_ops.h"
#include "files/folder_handle.h"
#include "files/vavo_handle.h"
#include "file_jobs/finished_download.h"
#include "file_jobs/files_controller_access.h"
#include "fs_probes/fs_bridge.h"
#include "identity/folder_key.h"
#include "settings/setting_ids.h"
#include "settings/transfer_settings.h"

namespace zuza {

namespace {

// The folder syncs extended attributes and its file system was found to
// have them; nullopt while the probe has not run.
std::optional<bool> StreamsUsable(FilesControllerAccess& controller) {
  if (!controller.settings()->Get<bool>(kVavoExtendedAttributes)) return false;
  return controller.GetFSProbes().alternateDataStreams.Get();
}

}  // namespace

FixSuffixOnStreamJob::FixSuffixOnStreamJob(FilesControllerAccess& controller, VavoFileEntry* stream_entry)
    : PostDownloadJob(controller, stream_entry) {
  if (const VavoFileEntry* owner = stream_entry ? stream_entry->GetParent() : nullptr) file_copy.Assign(*owner);
}

bool FixSuffixOnStreamJob::Perform(FilesControllerAccess* controller) {
  const std::shared_ptr<FSBridgeImplBase>& bridge = controller->GetFSBridge();
  if (bridge && bridge->IsObjectStore()) return FlushStorage(controller);
  // The parent of a stream is its file; anything else is a broken tree, and
  // nothing is applied to it.
  if (!LOG_ASSERT(file_copy.type != EntryType::kStream && file_copy.type != EntryType::kUnknown)) return true;

  const std::string stream_path = entry_copy.GetDiskPath();
  const std::string temp_path =
      entry_copy.GetTempDownloadPath(controller->GetPathSeparator(), controller->GetPrefsFolderName());
  const std::string file_path = file_copy.GetDiskPath();
  LogLine("FC[%O]: applying stream \"%s\" to file \"%s\"", controller->GetLogKey(), stream_path.c_str(),
          file_path.c_str());

  const bool native = StreamsUsable(*controller).value_or(false) &&
                      !entry_copy.HasFlag(VavoFileEntry::kSuffixOnStream);
  bool applied = false;
  if (native) {
    bool go_on = true;
    applied = ApplyNatively(controller, temp_path, &go_on);
    if (!go_on) return true;
  }
  if (!applied) {
    if (!StoreInStorage(controller, temp_path)) return true;
  } else {
    if (file_copy.type != EntryType::kFolder) {
      // Writing the attribute may have touched the file's times.
      controller->ApplyEntryAttributes(file_path, file_copy);
      if (file_copy.GetRMTime() != -1) {
        LogLine("FC[%O]: will use mt: %u for file %O - wasn't able to set remote mtime",
                controller->GetLogKey(), static_cast<uint32_t>(file_copy.GetRMTime()),
                file_copy.GetPathFmt().get());
        CoreLock lock;
        VavoFileEntry* live = entry.Resolve();
        if (VavoFileEntry* owner = live ? live->GetParent() : nullptr) {
          owner->SetRMTime(file_copy.GetRMTime());
          owner->SetFlag(VavoFileEntry::kChanged, true);
        }
      }
    }
    DeleteDownload(controller, temp_path);
  }
  succeeded = true;
  return PostDownloadJob::Perform(controller);
}

bool FixSuffixOnStreamJob::ApplyNatively(FilesControllerAccess* controller, const std::string& temp_path,
                                         bool* done) {
  const std::string stream_path = entry_copy.GetDiskPath();
  const std::string file_path = file_copy.GetDiskPath();
  if (file_copy.type != EntryType::kFolder) {
    const bool overwrite = controller->settings()->Get<bool>(kOverwriteChanges) &&
                           !controller->GetFolderKey()->CanWrite();
    const VavoFileInfo file_info = GetVavoFileInfo(file_path, controller->GetPathFixFlags(0));
    if (!overwrite && controller->IsEntryChangedOnDisk(&file_copy, file_info)) {
      LogLine("FC[%O]: file \"%s\" changed while downloading stream \"%s\", removing suffix file",
              controller->GetLogKey(), file_path.c_str(), stream_path.c_str());
      DeleteFile(temp_path.c_str());
      *done = false;
      return false;
    }
  }
  LogLine("FC[%O]: CopyFrom: \"%s\" \"%s\"", controller->GetLogKey(), temp_path.c_str(), stream_path.c_str());
  std::shared_ptr<VavoHandle> handle = entry_copy.OpenHandle();
  return handle && handle->CopyFrom(temp_path, VavoHandleKind::kFile);
}

bool FixSuffixOnStreamJob::StoreInStorage(FilesControllerAccess* controller, const std::string& temp_path) {
  const char separator = controller->GetPathSeparator();
  const std::string target = entry_copy.GetStreamsPath(separator, controller->GetPrefsFolderName());
  LogLine("FC[%O]: storing stream \"%s\" as file \"%s\"", controller->GetLogKey(), temp_path.c_str(),
          target.c_str());
  controller->InitStreamsStorage();
  const std::string storage_root = FilesControllerAccess::JoinPath(
      FilesControllerAccess::JoinPath(controller->GetRootPath(), controller->GetPrefsFolderName()),
      VavoFileEntry::kStreamsFolderName);
  if (target.size() > storage_root.size() + 1 && target.compare(0, storage_root.size(), storage_root) == 0) {
    // Every directory between the storage root and the target, one level
    // after the other.
    for (size_t at = target.find(separator, storage_root.size() + 1); at != std::string::npos;
         at = target.find(separator, at + 1)) {
      FolderHandle folder(target.substr(0, at));
      if (!folder.Create(false)) {
        LogLine("FC[%O]: Unable to create folder \"%s\" in Streams storage, error = %u", controller->GetLogKey(),
                folder.path.c_str(), static_cast<uint32_t>(folder.lastError.load()));
        return false;
      }
    }
  }

  const std::shared_ptr<FSBridgeImplBase>& bridge = controller->GetFSBridge();
  if (!bridge || bridge->SupportsRename()) {
    if (!RenameNoReplace(temp_path.c_str(), target.c_str())) {
      const int error = GetLastErrorCode();
      // The same content is stored under its hash already.
      if (!GetVavoFileInfo(target, 1).Exists()) {
        LogLine("FC[%O]: failed to rename file \"%s\" into original %u", controller->GetLogKey(), target.c_str(),
                static_cast<uint32_t>(error));
        DeleteFile(temp_path.c_str());
        return false;
      }
      DeleteDownload(controller, temp_path);
    }
    stored_in_storage = true;
    return true;
  }
  FileHandle stored(target);
  if (!stored.CopyFrom(temp_path, VavoHandleKind::kFile)) {
    LogLine("FC[%O]: failed to copy file \"%s\" into original %u", controller->GetLogKey(), target.c_str(),
            static_cast<uint32_t>(stored.lastError.load()));
    DeleteFile(temp_path.c_str());
    return false;
  }
  stored_in_storage = true;
  DeleteDownload(controller, temp_path);
  return true;
}

void FixSuffixOnStreamJob::DeleteDownload(FilesControllerAccess* controller, const std::string& temp_path) {
  FileHandle download(temp_path);
  if (!download.Delete(false, nullptr)) {
    LogLine("FC[%O]: failed to delete stream suffix file \"%s\", error = %u", controller->GetLogKey(),
            temp_path.c_str(), static_cast<uint32_t>(download.lastError.load()));
  }
}

bool FixSuffixOnStreamJob::FlushStorage(FilesControllerAccess* controller) {
  uint32_t open_error = 0;
  std::shared_ptr<VavoHandle> handle = torrent ? torrent->GetStorageHandle(&open_error) : nullptr;
  // Without a handle nothing was written through one; an open handle
  // without an upload in progress never delivered the data.
  if (handle && !FlushUploadingHandle(controller, std::move(handle), open_error, std::string())) {
    succeeded = false;
    return true;
  }
  succeeded = true;
  stored_in_storage = !StreamsUsable(*controller).value_or(false);
  return PostDownloadJob::Perform(controller);
}

void FixSuffixOnStreamJob::Complete(FilesControllerAccess* controller) {
  if (VavoFileEntry* live = entry.Resolve()) {
    if (succeeded) {
      live->SetSuffixOnStream(stored_in_storage);
    } else {
      controller->NotifyEntryUpdated(live);
    }
  }
  PostDownloadJob::Complete(controller);
}

}  // namespace zuza
