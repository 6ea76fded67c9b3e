#include "file_strategies/selective_strategy_base.h"

#include <cerrno>
#include <string>
#include <vector>

#include "archive/vavo_trash_folder.h"
#include "base/log.h"
#include "base/placeholder_names.h"
#include "core/usage_counters.h"
#include "entries/vavo_file_entry.h"
#include "entries/vavo_node.h"
#include "files/file_ops.h"
#include "files/path_vector.h"
#include "files/vavo_file_info.h"
#include "file_jobs/cancel_downloading_entry_message.h"
#include "file_jobs/create_placeholder_message.h"
#include "file_jobs/files_controller_listener.h"
#include "file_jobs/files_controller_strategy.h"
#include "file_jobs/move_placeholder_to_trash_job.h"
#include "file_jobs/remove_entry_torrent.h"
#include "file_jobs/remove_path_job.h"
#include "file_jobs/select_file_for_download_message.h"
#include "file_jobs/files_controller_access.h"

namespace zuza {

namespace {

bool IsCreatedWithParents(const VavoFileEntry* entry) {
  return entry && entry->IsCreated(true);
}

}  // namespace

SelectiveStrategyBase::SelectiveStrategyBase(FilesControllerAccess& controller) : files_controller_(&controller) {}

bool SelectiveStrategyBase::IsPlaceholderPath(const std::string& path) {
  return HasPlaceholderSuffix(path);
}

const StringSerializable* SelectiveStrategyBase::SelectiveLogKey() const {
  return files_controller_->GetLogKey();
}

bool SelectiveStrategyBase::SelectForDownload(VavoFileEntry* entry) {
  if (!entry) return false;
  files_controller_->QueueJobNormal(FilesControllerAccess::EntryJobPtr(new SelectFileForDownloadMessage(entry)));
  return true;
}

void SelectiveStrategyBase::StopDownloadingFile(VavoFileEntry* entry) {
  GetUsageCounters().Add(UsageCounters::Counter::kDownloadsCancelled);
  files_controller_->QueueJobNormal(FilesControllerAccess::EntryJobPtr(new CancelDownloadingEntryMessage(entry)));
}

void SelectiveStrategyBase::RemoveVavoFile(VavoFileEntry* entry, bool from_all) {
  if (!entry) return;
  // These strategies are installed only while the folder is selective.
  LOG_ASSERT(files_controller_->IsSelectiveVavo());
  // The job refuses to take a placeholder off this device alone.
  files_controller_->QueueJobNormal(FilesControllerAccess::EntryJobPtr(new RemovePathJob(entry, from_all)));
}

VavoFileEntry* SelectiveStrategyBase::FindEntryForFile(const std::string& absolute_path) {
  std::string relative = files_controller_->GetRelativePath(absolute_path);
  if (IsPlaceholderPath(relative)) relative = StripPlaceholderSuffix(relative);
  return files_controller_->GetEntryByPath(relative);
}

void SelectiveStrategyBase::RecreatePlaceholder(VavoFileEntry* entry) {
  LogLine("SS[%O]: Recreating placeholder for entry %O", SelectiveLogKey(), entry->GetPathFmt().get());
  entry->SetSelectedForDownload(false);
  entry->SetPlaceholder(false);
  files_controller_->ForgetFileId(entry);
  // Marks the entry changed with a pending disk operation; the job writes
  // the placeholder file and sets the flag again.
  files_controller_->QueueFileEntryJob(entry);
}

void SelectiveStrategyBase::UpdateRemoteEntrySelection(VavoFileEntry* local, VavoFileEntry* incoming) {
  const StringSerializable* key = SelectiveLogKey();
  const PathVector path = incoming->GetPathVector();
  // The root has no entry: a top-level item has no parent here.
  VavoFileEntry* parent = path.tokens.size() > 1 ? files_controller_->GetNodeEntry(path.GetParent()) : nullptr;
  const bool incoming_created = incoming->state == EntryState::kCreated;

  if (IsCreatedWithParents(parent) && incoming_created && parent->IsSelectChildrenInherited()) {
    LogLine("SS[%O]: Mark remote entry %O as selected for dl - parent has select_children_for_dl flag", key,
            incoming->GetPathFmt().get());
    incoming->SetSelectedForDownload(true);
    return;
  }
  if (local && (!incoming_created || local->IsCreated(true))) {
    if (!incoming_created) return;
    if (local->IsPlaceholder(false)) {
      if (local->type != incoming->type && incoming->type != EntryType::kFile) {
        incoming->SetPlaceholder(false);
        incoming->SetSelectedForDownload(true);
        LogLine("SS[%O]: Unset placeholder flag for remote entry %O - type change", key,
                incoming->GetPathFmt().get());
        return;
      }
      // The placeholder file on disk stays this entry's: its identity goes
      // with the new version.
      incoming->SetSelectedForDownload(false);
      incoming->SetPlaceholder(true);
      incoming->SetFileId(local->file_id);
      LogLine("SS[%O]: Keep placeholder flag for remote entry %O", key, incoming->GetPathFmt().get());
      return;
    }
    if (local->type != EntryType::kFile && incoming->type == EntryType::kFile) {
      incoming->SetSelectedForDownload(false);
      LogLine("SS[%O]: Unset selected_for_dl flag for remote entry %O - type change", key,
              incoming->GetPathFmt().get());
      return;
    }
    // A stream answers its file's selection.
    incoming->SetSelectedForDownload(local->IsSelectedForDownload());
    LogLine("SS[%O]: Keep flags for remote entry %O, selected: %d", key, incoming->GetPathFmt().get(),
            incoming->IsSelectedForDownload() ? 1 : 0);
    return;
  }
  if (incoming->type == EntryType::kFile) {
    incoming->SetSelectedForDownload(false);
    LogLine("SS[%O]: Mark remote entry %O as not selected for dl - new or recreated file", key,
            incoming->GetPathFmt().get());
  } else if (parent && parent->IsPlaceholder(true)) {
    incoming->SetSelectedForDownload(false);
    LogLine("SS[%O]: Mark remote entry %O as not selected for dl - parent is placeholder", key,
            incoming->GetPathFmt().get());
  } else {
    incoming->SetSelectedForDownload(true);
    LogLine("SS[%O]: Mark remote entry %O as selected for dl - new or recreated non-downloadable entry", key,
            incoming->GetPathFmt().get());
  }
}

bool SelectiveStrategyBase::OnFileRemoved(VavoFileEntry* entry) {
  if (!entry || entry->IsPlaceholder(false) || !entry->IsCreated(true)) return false;
  LogLine("SS[%O]: Will create placeholder for removed entry %O", SelectiveLogKey(), entry->GetPathFmt().get());
  for (VavoFileEntry* item : FilesControllerStrategy::Subtree(entry)) {
    files_controller_->ForgetFileId(item);
    if (item->HasNameOnDisk() && item->GetNameOnDisk() == item->GetName()) item->ResetNameOnDisk();
    item->SetSelectedForDownload(false);
    item->SetPlaceholder(false);
    RemoveEntryTorrentAndRepair(*files_controller_, item, "SelectiveStrategyBase::OnFileRemoved");
  }
  files_controller_->QueueFileEntryJob(entry);
  return true;
}

bool SelectiveStrategyBase::ShouldSkipRemoval(VavoFileEntry* entry, bool placeholder_path) {
  if (!entry) return false;
  const StringSerializable* key = SelectiveLogKey();
  if (entry->IsPlaceholder(false)) {
    if (placeholder_path) return false;
    LogLine("SS[%O]: Skipping removal for %O, file is in placeholder state", key, entry->GetPathFmt().get());
    return true;
  }
  if (placeholder_path) {
    LogLine("SS[%O]: Skipping removal for %O, file is not in placeholder state", key, entry->GetPathFmt().get());
    return true;
  }
  if (entry->IsPresentLocally(true)) return false;
  if (entry->GetPVInfo().type != EntryType::kUnknown) {
    LogLine("SS[%O]: Skipping removal for %O and reset pvi, file not exists locally", key,
            entry->GetPathFmt().get());
    files_controller_->ForgetFileId(entry);
    entry->ResetPVInfo();
  } else {
    LogLine("SS[%O]: Skipping removal for %O, file not exists locally", key, entry->GetPathFmt().get());
  }
  return true;
}

bool SelectiveStrategyBase::CheckPlaceholderFile(const VavoFileInfo& info, VavoFileEntry* entry) {
  const StringSerializable* key = SelectiveLogKey();
  const std::string& path = info.GetPath();
  if (!IsPlaceholderPath(path)) {
    if (entry && entry->IsPlaceholder(false)) {
      // A real file appeared where the placeholder stood.
      LogLine("SS[%O]: Detected new file for placeholder entry: %s", key, path.c_str());
      const std::string placeholder = entry->GetPlaceholderPath();
      files_controller_->ForgetFileId(entry);
      entry->SetSelectedForDownload(true);
      files_controller_->QueueJobNormal(
          FilesControllerAccess::EntryJobPtr(new MovePlaceHolderToTrashJob(placeholder)));
    }
    return false;
  }
  if (!entry) {
    LogLine("SS[%O]: Detected incorrect placeholder for missing file: %s, removing", key, path.c_str());
    files_controller_->QueueJobNormal(FilesControllerAccess::EntryJobPtr(new MovePlaceHolderToTrashJob(path)));
  } else if (!entry->IsCreated(true)) {
    LogLine("SS[%O]: Detected incorrect placeholder for deleted file: %s, removing", key, path.c_str());
    files_controller_->QueueFileEntryJob(entry);
  } else if (entry->type == EntryType::kFolder && !entry->IsPlaceholder(false)) {
    LogLine("SS[%O]: Detected incorrect placeholder folder: %s, removing", key, path.c_str());
    files_controller_->QueueFileEntryJob(entry);
  } else if (entry->type == EntryType::kFile && !entry->IsPlaceholder(false) && entry->IsPresentLocally(true)) {
    LogLine("SS[%O]: Detected incorrect placeholder file: %s, removing", key, path.c_str());
    files_controller_->QueueFileEntryJob(entry);
  }
  return true;
}

void SelectiveStrategyBase::OnSelectiveVavoModeChanged() {
  const StringSerializable* key = SelectiveLogKey();
  // Whatever the folder was fetching is chosen again, entry by entry.
  UnloadFolderTorrents(*files_controller_);
  FilesControllerListener* listener = files_controller_->GetListener();
  std::vector<VavoFileEntry*> entries;
  for (VavoNode::_d_iterator it(files_controller_->GetTree().GetRoot()); !it.AtEnd(); ++it) {
    if (VavoFileEntry* item = it.Get()->GetData()) entries.push_back(item);
  }
  for (VavoFileEntry* entry : entries) {
    if (entry->HasFlag(VavoFileEntry::kInvalidated)) {
      entry->SetFlag(VavoFileEntry::kInvalidated, false);
      entry->SetFlag(VavoFileEntry::kChanged, true);
      if (entry->type == EntryType::kFile) {
        LogLine("SS[%O]: Moving invalidated file %O to trash, will restore as placeholder", key,
                entry->GetPathFmt().get());
        VavoTrashFolder* archive = files_controller_->GetArchive();
        // Once the file left the disk the entry no longer stands for it:
        // it is made a placeholder below.
        if (archive && archive->MoveEntryToTrash(entry)) entry->SetExistsOnDisk(false);
      } else if (entry->type == EntryType::kStream) {
        LogLine("SS[%O]: Setting 0 pieces for stream %O", key, entry->GetPathFmt().get());
        files_controller_->NotifyEntryUpdated(entry);
        entry->SetFlag(VavoFileEntry::kInvalidated, false);
        // A stream's selection is its file's.
        if (entry->IsSelectedForDownload()) {
          LogLine("SS[%O]: Stream %O is selected for download", key, entry->GetPathFmt().get());
          entry->SetSelectedForDownload(true);
          listener->OnFileWantsDownload(entry);
        } else {
          entry->SetSelectedForDownload(false);
        }
      }
    }
    if (entry->IsPresentLocally(true)) {
      entry->SetSelectedForDownload(true);
    } else if (entry->type != EntryType::kStream) {
      if (entry->IsCreated(true)) {
        RemoveEntryTorrent(*files_controller_, entry, "CreatePlaceholderMessage");
        files_controller_->QueueJobNormal(FilesControllerAccess::EntryJobPtr(new CreatePlaceholderMessage(entry)));
      }
      if (entry->type == EntryType::kFolder) entry->SetSelectedForDownload(true);
    }
  }
  // Placeholder files are this folder's own now: they are seen, not ignored.
  files_controller_->GetIgnoreList().SetPlaceholders(false);
  files_controller_->MarkChangedAndSave();
}

void SelectiveStrategyBase::RollBackRename(const std::string& source, const std::string& destination) {
  if (!RenameNoReplace(destination.c_str(), source.c_str())) {
    LogLine("SS[%O]: unable to move \"%s\" back to \"%s\", error %d", SelectiveLogKey(), destination.c_str(),
            source.c_str(), errno);
  }
}

}  // namespace zuza
