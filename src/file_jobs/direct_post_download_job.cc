#include "file_jobs/direct_post_download_job.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>

#include "base/log.h"
#include "core/core_lock.h"
#include "core/run_context.h"
#include "diskio/async_file_handle.h"
#include "diskio/disk_io.h"
#include "entries/pv_info.h"
#include "file_jobs/files_controller_access.h"
#include "file_jobs/finished_download.h"
#include "files/file_ops.h"
#include "files/open_vavo_handle.h"
#include "fs_probes/fs_bridge.h"
#include "fs_probes/fs_probes_controller.h"
#include "settings/setting_ids.h"
#include "settings/transfer_settings.h"

namespace zuza {

namespace {

constexpr uint32_t kOwnerExecute = 0100;

// Something is at the path, or whether it is cannot be told.
bool PathTaken(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0 || (errno != ENOENT && errno != ENOTDIR);
}

}  // namespace

DirectPostDownloadJob::DirectPostDownloadJob(FilesControllerAccess& controller, VavoFileEntry* tree_entry)
    : FixSuffixOnFileJob(controller, tree_entry), use_async_io(controller.UseAsyncIo()) {
  const std::shared_ptr<RunContext>& context = controller.GetRunContext();
  disk_io = context ? context->disk_io() : nullptr;
  if (!disk_io) use_async_io = false;
}

bool DirectPostDownloadJob::Perform(FilesControllerAccess* controller) {
  PerformSteps(controller);
  if (!succeeded) {
    const std::shared_ptr<FSBridgeImplBase>& bridge = controller->GetFSBridge();
    if (bridge && !bridge->SkipsFailureSnapshot()) failure_info = controller->GetFileInfo(path, controller->GetPathFixFlags(0));
    RestoreStoredAside(controller);
    // No write in flight: the disk worker holding an asynchronous job may
    // complete it now.
    if (use_async_io) SetAsyncDone(true);
  }
  return true;
}

void DirectPostDownloadJob::PerformSteps(FilesControllerAccess* controller) {
  if (entry_copy.GetPVInfo().type == EntryType::kUnknown) {
    // The tree's entry is touched under the core lock.
    CoreLock lock;
    controller->SetConflictName(&entry_copy, entry.Resolve(),
                                FilesControllerAccess::TreeDiskName::kMayHaveOne);
  }
  path = entry_copy.GetDiskPath();
  open_flags = controller->settings()->Get<bool>(kFixConflictingPaths) ? 1 : 0;
  if (controller->IsContinuousFileTransfer() && controller->GetPosixAclMode() != PosixAclMode::kOff) open_flags |= 2;

  // The entry was read again by the set-up: a newer version of another size
  // than the data downloaded is not written from it.
  const std::optional<std::span<const uint8_t>> data = torrent ? torrent->IsDirect() : std::nullopt;
  const uint64_t size = entry_copy.size > 0 ? static_cast<uint64_t>(entry_copy.size) : 0;
  if (!data || data->size() != size) {
    LogLine("FC[%O]: downloaded data of file \"%s\" does not match its entry, %Lu bytes for %Lu",
            controller->GetLogKey(), path.c_str(), static_cast<uint64_t>(data ? data->size() : 0), size);
    return;
  }

  const std::shared_ptr<FSBridgeImplBase>& bridge = controller->GetFSBridge();
  const VavoFileEntry::PVInfo& previous = entry_copy.GetPVInfo();
  if (previous.type == EntryType::kFile &&
      !KeepReplacedVersion(controller, path, static_cast<int64_t>(previous.size), bridge && bridge->IsObjectStore(),
                           &stored_aside)) {
    return;
  }

  if (use_async_io) {
    handle = std::make_shared<AsyncFileHandle>(path, *disk_io);
  } else {
    handle = OpenVavoHandle(path, VavoHandleKind::kFile);
  }
  if (handle && OpenTarget(*handle, OpenMode::kCreateExclusive, controller)) {
    IssueWrite(controller);
    return;
  }
  const int32_t open_error = handle ? handle->lastError.load() : EBADF;
  if (open_error == EEXIST) {
    HandleExistingTarget(controller);
    return;
  }
  result_info = controller->GetFileInfo(path, open_flags);
  error = open_error;
  LogLine("FC[%O]: unable to create file \"%s\", error: %d", controller->GetLogKey(), path.c_str(), error);
}

void DirectPostDownloadJob::HandleExistingTarget(FilesControllerAccess* controller) {
  const VavoFileInfo found = controller->GetFileInfo(path, 1);
  // The version the download replaces, found as it was (an empty file, which
  // is not archived beforehand), is no local change: it goes to the archive
  // below and the download takes its place.
  const bool replaced_version = found.GetError() == 0 && entry_copy.GetPVInfo().type != EntryType::kUnknown &&
                                !controller->IsEntryChangedOnDisk(&entry_copy, found);
  if (controller->IsContinuousFileTransfer() && !replaced_version) {
    const VavoFileEntry::PVInfo record = VavoFileEntry::PVInfo::FromFileInfo(found, controller->GetPosixAclMode());
    if (found.GetError() != 0 || controller->ShouldIndexFile(found)) {
      // The local file wins; the download is abandoned.
      LogLine("FC[%O]: found original file while trying to fix suffix on file \"%s\": %O", controller->GetLogKey(),
              path.c_str(), &record);
      return;
    }
    LogLine("FC[%O]: found original file while trying to fix suffix on file \"%s\": %O (unsuitable)",
            controller->GetLogKey(), path.c_str(), &record);
  }
  // A move that failed because nothing is there any more still lets the
  // creation be retried.
  if (!controller->ArchiveFile(path, ByteVector(), std::numeric_limits<uint64_t>::max(), true) && PathTaken(path)) {
    error = GetLastErrorCode();
    LogLine("FC[%O]: unable to move untracked version of file \"%s\" to trash, error: %d", controller->GetLogKey(),
            path.c_str(), error);
    return;
  }
  if (OpenTarget(*handle, OpenMode::kCreateExclusive, controller)) {
    IssueWrite(controller);
    return;
  }
  result_info = controller->GetFileInfo(path, open_flags);
  error = handle->lastError.load();
  LogLine("FC[%O]: unable to create file (2) \"%s\", error: %d", controller->GetLogKey(), path.c_str(), error);
}

void DirectPostDownloadJob::IssueWrite(FilesControllerAccess* controller) {
  const std::span<const uint8_t> data = *torrent->IsDirect();
  write_result = IoResult{};
  // Issued from here on; an asynchronous write ends on this disk worker once
  // Perform has returned.
  succeeded = true;
  handle->WriteAt(data, 0, &write_result);
  if (!use_async_io) ResumeAfterAsyncIo(controller);
}

bool DirectPostDownloadJob::OpenTarget(VavoHandle& target, OpenMode mode, FilesControllerAccess* controller) {
  if (mode == OpenMode::kCreateExclusive && controller->GetFSProbes().openCreateNewApi.Get() == false) {
    if (PathTaken(target.path)) {
      target.lastError = EEXIST;
      return false;
    }
    mode = OpenMode::kReadWrite;
  }
  OpenOptions options;
  // The data is the transfer's buffer, not aligned for unbuffered I/O.
  options.direct = false;
  options.executable = (entry_copy.perm & kOwnerExecute) != 0;
  return target.Open(mode, options);
}

void DirectPostDownloadJob::RecordWriteFailure(FilesControllerAccess* controller, const char* what, int32_t code) {
  handle->Close();
  RestoreStoredAside(controller);
  result_info = controller->GetFileInfo(path, open_flags);
  error = code;
  LogLine("FC[%O]: unable to %s file \"%s\", error: %d", controller->GetLogKey(), what, path.c_str(), error);
}

void DirectPostDownloadJob::RestoreStoredAside(FilesControllerAccess* controller) {
  if (stored_aside.empty()) return;
  // The old version must not expire from the archive while nothing took
  // its place; it goes back unless something is there now.
  if (!RenameNoReplace(stored_aside.c_str(), path.c_str())) {
    LogLine("FC[%O]: unable to move temporary file \"%s\" back to \"%s\" - %d", controller->GetLogKey(),
            stored_aside.c_str(), path.c_str(), GetLastErrorCode());
  }
  stored_aside.clear();
}

bool DirectPostDownloadJob::ResumeAfterAsyncIo(FilesControllerAccess* controller) {
  if (!succeeded) return true;
  succeeded = false;
  const uint64_t size = entry_copy.size > 0 ? static_cast<uint64_t>(entry_copy.size) : 0;
  if (write_result.error != 0 || write_result.bytes != size) {
    RecordWriteFailure(controller, "write data to", write_result.error != 0 ? write_result.error : EIO);
    return true;
  }
  if (use_async_io) {
    int32_t flush_error = 0;
    if (!handle->Flush(&flush_error)) {
      RecordWriteFailure(controller, "flush data to", flush_error != 0 ? flush_error : EIO);
      return true;
    }
  }
  handle->Close();
  if (!stored_aside.empty()) DeleteStoredAside(controller, stored_aside);
  if (!ApplyAttributes(controller, path)) {
    error = GetLastErrorCode();
    if (error == 0) error = EIO;
    return true;
  }
  succeeded = true;
  PostDownloadJob::Perform(controller);
  return true;
}

void DirectPostDownloadJob::Complete(FilesControllerAccess* controller) {
  if (!succeeded) {
    if (VavoFileEntry* live = entry.Resolve()) {
      // The next download of the entry is not a direct one.
      live->SetDirectTransfer(true);
      live->SetPVInfo(VavoFileEntry::PVInfo::FromFileInfo(result_info, controller->GetPosixAclMode()));
    }
  }
  FixSuffixOnFileJob::Complete(controller);
}

}  // namespace zuza
