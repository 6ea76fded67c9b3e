// Local changes: a file-system event, or a check the controller asked for,
// becomes a disk check on a worker or a decision here on the core thread.

#include <cerrno>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "base/log.h"
#include "base/path_text.h"
#include "base/placeholder_names.h"
#include "core/run_context.h"
#include "entries/vavo_file_entry.h"
#include "entries/vavo_file_entry_tree.h"
#include "entries/vavo_node.h"
#include "file_jobs/check_file_on_fs_event_job.h"
#include "file_jobs/file_location.h"
#include "file_jobs/files_controller_listener.h"
#include "file_jobs/files_controller_strategy.h"
#include "file_jobs/new_entry_job.h"
#include "file_jobs/read_streams_job.h"
#include "file_jobs/remove_entry_torrent.h"
#include "file_jobs/scan_options.h"
#include "files/vavo_file_info.h"
#include "files_controller/vavo_files_controller.h"
#include "folder_scanner/vavo_folder_scanner.h"
#include "identity/folder_key.h"
#include "settings/setting_ids.h"
#include "settings/transfer_settings.h"

namespace zuza {

namespace {

constexpr const char kRootAclEntryName[] = "root_acl_entry";
constexpr const char kIgnoreListFileName[] = "IgnoreList";
constexpr const char kStreamsListFileName[] = "StreamsList";

// Inside a running periodic scan a folder is not queued for a rescan: the
// scan of the whole folder reaches it anyway.
bool InPeriodicScan(const ScanOptions& context) {
  return context.state && context.state->periodic && context.state->status == SharedScanState::kRunning;
}

// How the controller's own reposts are examined: on a disk thread, with an
// unknown parent checked first and the path after it.
PathCheckRequest RepostRequest(ScanOptions context) {
  PathCheckRequest request;
  request.force_check = true;
  request.self_repost = true;
  request.check_drive = true;
  request.options = std::move(context);
  return request;
}

// The location's item type as the entries number it.
EntryType EntryTypeOf(const VavoFileInfo& info) {
  return static_cast<EntryType>(static_cast<uint8_t>(info.GetEntryType()));
}

bool IsKnownFileType(const VavoFileInfo& info) {
  return info.IsFile() || info.IsDirectory() || info.IsSymlink();
}

}  // namespace

bool VavoFilesController::ProcessFsEvent(const std::string& path, uint8_t event_flags) {
  PathCheckRequest request;
  request.force_check = true;
  request.from_notifier = true;
  request.self_repost = true;
  request.check_drive = true;
  request.options.full_check = event_flags != 0;
  return QueueFsCheck(FileLocation(path, *this), request);
}

bool VavoFilesController::QueueFsCheck(const FileLocation& location, const PathCheckRequest& request) {
  // The scanner then posts the other path of a rename, if any.
  if (initialised_ && GetAccessError(false) != VAVO_ERROR::SE_NO_ERROR) return false;
  if (IsPosixAclEnabled() && !location.pathVector.tokens.empty() &&
      location.pathVector.tokens.back() == kRootAclEntryName) {
    QueueScanRootAcl();
    return true;
  }
  if (location.entry && location.entry->HasFlag(VavoFileEntry::kIgnored)) return false;
  if (!location.fileInfo || request.options.full_check || request.force_check) {
    auto job = std::make_unique<CheckFileOnFSEventJob>(*this, location, request);
    QueueEntryJob(Worker::Job::kDetectStuck, EntryJobPtr(job.release()), QueueOptions{});
    return true;
  }
  if (PreCheckFsEvent(location, request.options, request.self_repost))
    OnFsEvent(location, VavoFileInfo(), true, request.options);
  return true;
}

bool VavoFilesController::PreCheckFsEvent(const FileLocation& location, const ScanOptions& context,
                                          bool self_repost) {
  if (location.entry && location.entry->HasFlag(VavoFileEntry::kIgnored)) return false;
  if (ignore_list_.Matches(location.pathVector)) {
    // The two list files live in the preferences folder, which the list's
    // own patterns cover: an event for one of them is an edit of the list.
    const std::string& name = location.pathVector.tokens.empty() ? root_path_ : location.pathVector.tokens.back();
    if (name == kIgnoreListFileName) ignore_list_.Reload(true);
    if (name == kStreamsListFileName) stream_white_list_.Reload(true);
    return false;
  }
  if (location.entry && strategy_->IsSelective() && !location.entry->IsPlaceholder(false) &&
      HasPlaceholderSuffix(location.path)) {
    LogLine("FC[%O]: got fs event for path \"%s\", but entry is not a placeholder anymore, skip.", GetLogKey(),
            location.path.c_str());
    return false;
  }
  if (strategy_->IsParentKnown(location)) {
    if (location.entry || location.pathVector.tokens.empty()) return true;
    const VavoNode* folder = location.parentEntry ? location.parentEntry->node : entry_tree_->GetRoot();
    const VavoNode* same_name = folder ? folder->FindChild(location.pathVector.tokens.back()) : nullptr;
    const VavoFileEntry* existing = same_name ? same_name->GetData() : nullptr;
    if (existing && existing->IsPresentLocally(true)) {
      LogLine("FC[%O]: Won't process entry with path \"%s\" - it conflicts with existing entry %O", GetLogKey(),
              location.path.c_str(), existing->GetPathFmt().get());
      return false;
    }
    return true;
  }
  const std::string parent_path = GetAbsolutePath(location.pathVector.GetParent().ToString());
  LogLine(
      "FC[%O]: got fs event for path \"%s\", but its parent is unknown. repost fs event for parent, "
      "self_repost = %d",
      GetLogKey(), location.path.c_str(), self_repost ? 1 : 0);
  PathCheckRequest request = RepostRequest(context);
  QueueFsCheck(FileLocation(parent_path, *this), request);
  if (self_repost) {
    request.self_repost = false;
    QueueFsCheck(location, request);
  }
  return false;
}

void VavoFilesController::OnFsEvent(const FileLocation& location, const VavoFileInfo& other, bool detect_renames,
                                    const ScanOptions& context) {
  if (!LOG_ASSERT(location.fileInfo.has_value())) return;
  const VavoFileInfo& info = *location.fileInfo;
  VavoFileEntry* entry = location.entry;
  if (info.GetError() == 0 && !IsKnownFileType(info)) {
    LogLine("FC[%O]: skip fs event for entry \"%s\" due to unknown file type", GetLogKey(), info.GetPath().c_str());
    return;
  }
  if (listener_->IsDeletePending()) detect_renames = false;
  const bool periodic = InPeriodicScan(context);

  if (entry) {
    if (entry->type == EntryType::kFolder && info.IsDirectory() && entry->fs_error_type != 0 && !periodic) {
      LogLine("FC[%O]: will scan folder \"%s\" to check locked state", GetLogKey(), info.GetPath().c_str());
      QueueScanFolderEntry(entry, info.GetPath(), context);
    }
    const bool id_changed = ShouldQueryFileId() && entry->file_id.Differs(info.GetFileID());
    if (!CheckEntryAgainstInfo(entry, info)) {
      if (entry->IsPresentLocally(true)) {
        if (entry->type == EntryType::kFolder && id_changed && !periodic) {
          LogLine("FC[%O]: will scan folder \"%s\" with changed file_id", GetLogKey(), info.GetPath().c_str());
          QueueScanFolderEntry(entry, info.GetPath(), context);
        }
        QueueReadStreams(location, context);
      }
      return;
    }
  } else if (!ShouldIndexFile(info)) {
    return;
  }

  const VavoFileInfo::FileID id = info.GetFileID();
  LogLine("FC[%O]: fs event for entry \"%s\" t:%d s:%Lu id:%O type:%d", GetLogKey(), info.GetPath().c_str(),
          static_cast<int32_t>(info.GetMTime()), static_cast<uint64_t>(info.GetSize()), Printable(id.Fmt()),
          static_cast<int32_t>(info.GetEntryType()));
  if (other.HasPath()) {
    const VavoFileInfo::FileID other_id = other.GetFileID();
    LogLine("FC[%O]: fs event(2) for entry \"%s\" t:%d s:%Lu id:%O type:%d", GetLogKey(),
            other.GetPath().c_str(), static_cast<int32_t>(other.GetMTime()),
            static_cast<uint64_t>(other.GetSize()), Printable(other_id.Fmt()),
            static_cast<int32_t>(other.GetEntryType()));
  }

  if (entry) {
    if (entry->HasFlag(VavoFileEntry::kPendingDiskOperation)) {
      LogLine("FC[%O]: Resetting fs error flag for entry \"%s\" - it was changed on disk", GetLogKey(),
              info.GetPath().c_str());
      entry->SetFlag(VavoFileEntry::kPendingDiskOperation, false);
      entry->SetFlag(VavoFileEntry::kChanged, true);
      if (entry->type == EntryType::kFolder && !periodic) {
        LogLine("FC[%O]: will scan folder \"%s\" with unset fs_error flag", GetLogKey(), info.GetPath().c_str());
        QueueScanFolderEntry(entry, info.GetPath(), context);
      }
    }
    // The data on disk is no longer what a transfer of the entry moves.
    RemoveEntryTorrent(*this, entry, "file changed");
  }

  // The other path of a rename, when it lies in the folder.
  FileLocation destination;
  if (other.HasPath() && IsPathUnder(root_path_, other.GetPath()))
    destination = FileLocation::FileLocationFromInfo(other, *this);

  if (info.GetError() != 0) {
    if (info.Exists()) {
      LogLine("FC[%O]: fs event for locked entry \"%s\", skipping", GetLogKey(), info.GetPath().c_str());
      return;
    }
    const bool renamed = other.HasPath() && entry && other.Exists() &&
                         (entry->IsPresentLocally(true) || entry->IsPlaceholder(false));
    if (!renamed) {
      if (!destination.path.empty() && other.Exists()) {
        LogLine(
            "FC[%O]: looks like entry \"%s\"was renamed to \"%s\", but no such source or was processed already",
            GetLogKey(), info.GetPath().c_str(), other.GetPath().c_str());
        ProcessPath(destination, context);
      }
      ProcessRemoval(location);
      return;
    }
    // The file moved over the destination: a transfer into it would write
    // over what is there now.
    if (destination.entry) RemoveEntryTorrent(*this, destination.entry, "file changed");
    if (other.GetError() != 0) {
      LogLine("FC[%O]: looks like entry \"%s\" was renamed to \"%s\", but is locked, skipping", GetLogKey(),
              info.GetPath().c_str(), other.GetPath().c_str());
      return;
    }
    const bool destination_ignored =
        destination.path.empty() || (destination.entry ? destination.entry->HasFlag(VavoFileEntry::kIgnored)
                                                       : IsPathIgnored(other.GetPath()));
    if (destination_ignored) {
      LogLine(
          "FC[%O]: looks like entry \"%s\" was renamed to \"%s\", but is in ignore list, considering as remove",
          GetLogKey(), info.GetPath().c_str(), other.GetPath().c_str());
      ProcessRemoval(location);
      return;
    }
    // What moved from a placeholder's own path is its placeholder file,
    // which holds none of the entry's data: the strategy judges that rename.
    const bool moved_placeholder = entry->IsPlaceholder(false) && HasPlaceholderSuffix(info.GetPath());
    // A rename that is not followed as one is the source's removal and the
    // destination's arrival; the log says why.
    const auto remove_and_add = [&](const char* why) {
      LogLine("FC[%O]: looks like entry \"%s\" was renamed to \"%s\", but %s", GetLogKey(),
              info.GetPath().c_str(), other.GetPath().c_str(), why);
      ProcessRemoval(location);
      ProcessPath(destination, context);
    };
    if (!moved_placeholder && IsEntryChangedOnDisk(entry, other))
      return remove_and_add("has been changed since last known state, considering as remove and update");
    if (strategy_->CanHandleRename(info, other, entry, destination.entry)) {
      strategy_->OnFileRenamed(info, other, entry, destination.entry, context);
      TryFixConflictNames(entry);
      return;
    }
    return remove_and_add("strategy won't handle it. falling to remove + create");
  }

  if (detect_renames && id.IsSet()) {
    auto record = file_id_index_.find(id);
    if (record != file_id_index_.end() && record->second != entry) {
      VavoFileEntry* holder = record->second;
      if (holder->file_id.Differs(record->first)) {
        LogLine(
            "FC[%O]: Sanity assertion: entry %O has an outdated file_id reference %O in map, actual value is %O",
            GetLogKey(), holder->GetPathFmt().get(), Printable(record->first.Fmt()),
            Printable(holder->file_id.Fmt()));
        LOG_ASSERT(false);
        file_id_index_.erase(record);
      } else if (!holder->HasFlag(VavoFileEntry::kIgnored)) {
        FileLocation source = FileLocation::FileLocationFromEntry(holder, *this);
        if (!IsPathUnder(info.GetPath(), source.path)) {
          LogLine("FC[%O]: looks like entry \"%s\" was renamed to \"%s\", will repost fs event for src to grab "
                  "additional info",
                  GetLogKey(), source.path.c_str(), info.GetPath().c_str());
          auto job = std::make_unique<CheckFileOnFSEventJob>(*this, source, info, RepostRequest(context));
          QueueEntryJob(Worker::Job::kDetectStuck, EntryJobPtr(job.release()), QueueOptions{});
          return;
        }
        LogLine("FC[%O]: looks like entry \"%s\" was renamed to \"%s\", but first path is a subpath of the second",
                GetLogKey(), source.path.c_str(), info.GetPath().c_str());
      }
    }
  }
  ProcessPath(location, context);
}

bool VavoFilesController::CheckEntryAgainstInfo(VavoFileEntry* entry, const VavoFileInfo& info) {
  if (entry->IsUpdatedOnDisk(info, *folder_key_, GetDiskTolerances(), GetPosixAclMode())) return true;
  if (entry->type == EntryType::kFile && entry->file_hash.IsEmpty() && entry->IsPresentLocally(true) &&
      !IsLazyIndexing() && folder_key_->IsReadWrite()) {
    LogLine("FC[%O]: will start indexing file %O - lazy indexing was turned off", GetLogKey(),
            entry->GetPathFmt().get());
    entry->SetFlag(VavoFileEntry::kForceUpdate, true);
    return true;
  }
  const VavoFileInfo::FileID id = info.GetFileID();
  if (ShouldQueryFileId() && entry->IsPresentLocally(true) && entry->IsSelectedForDownload() &&
      entry->file_id.Differs(id)) {
    LogLine("FC[%O]: entry %O file_id has been changed. current: %O, expected: %O", GetLogKey(),
            entry->GetPathFmt().get(), Printable(id.Fmt()), Printable(entry->file_id.Fmt()));
    auto holder = file_id_index_.find(id);
    if (holder != file_id_index_.end() && holder->second != entry)
      CheckPathOnDisk(holder->second->GetPathOnDisk(), 0);
    ForgetFileId(entry);
    AssignFileID(entry, id);
  }
  return false;
}

void VavoFilesController::ProcessPath(const FileLocation& location, const ScanOptions& context) {
  if (!strategy_->IsParentKnown(location)) {
    LogLine("FC[%O]: got fs event for path \"%s\", but its parent is unknown. repost fs event for parent",
            GetLogKey(), location.path.c_str());
    const std::string parent_path = GetAbsolutePath(location.pathVector.GetParent().ToString());
    QueueFsCheck(FileLocation(parent_path, *this), RepostRequest(ScanOptions()));
    return;
  }
  const VavoFileInfo info = location.fileInfo.value_or(VavoFileInfo());
  if (strategy_->ShouldProcessLocalChange(info, location.entry)) {
    QueueNewEntry(location, EntryTypeOf(info), context);
  } else if (location.entry && location.entry->IsPresentLocally(true)) {
    QueueReadStreams(location, context);
  }
}

void VavoFilesController::ProcessRemoval(const FileLocation& location) {
  if (location.entry && !IsEntryListable(location.entry)) {
    LogLine("FC[%O]: won't process removal for %O, entry is currently not listable on flat fs", GetLogKey(),
            location.entry->GetPathFmt().get());
    return;
  }
  strategy_->OnFileRemoved(location.fileInfo.value_or(VavoFileInfo()), location.entry);
  // A sibling kept under a conflict name because of this one may take its
  // own name now.
  if (location.entry) TryFixConflictNames(location.entry);
}

void VavoFilesController::CheckPathOnDisk(const std::string& path, uint8_t flags) {
  if (!fs_notifications_) return;
  if (watching_) {
    // Delayed and coalesced with the notifier's events of the path.
    run_context_->folder_scanner()->AddEventLocked(path, flags);
    return;
  }
  ProcessFsEvent(path, flags);
}

void VavoFilesController::QueueNewEntry(const FileLocation& location, EntryType type, const ScanOptions& context) {
  auto job = std::make_unique<NewEntryJob>(*this, location, type, context);
  QueueEntryJob(Worker::Job::kDetectStuck, EntryJobPtr(job.release()), QueueOptions{});
}

bool VavoFilesController::ChecksReadStreams() {
  return settings()->Get<bool>(kVavoExtendedAttributes) &&
         fs_probes_.alternateDataStreams.Get().value_or(false);
}

void VavoFilesController::QueueReadStreams(const FileLocation& location, const ScanOptions& context) {
  if (!location.entry || !ChecksReadStreams()) return;
  auto job = std::make_unique<ReadStreamsJob>(*this, location.entry, location.fileInfo.value_or(VavoFileInfo()),
                                              context);
  QueueJobNormal(EntryJobPtr(job.release()));
}

void VavoFilesController::OnRootFolderEvent() {
  LogLine("FC[%O]: got fs event for root folder, maybe it was moved", GetLogKey());
  listener_->OnRootFolderEvent();
}

}  // namespace zuza
