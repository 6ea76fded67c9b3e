#include "file_strategies/selective_read_write_strategy.h"

#include <string>

#include "archive/vavo_trash_folder.h"
#include "base/log.h"
#include "base/placeholder_names.h"
#include "entries/vavo_file_entry.h"
#include "files/file_ops.h"
#include "files/vavo_file_info.h"
#include "file_jobs/files_controller_listener.h"
#include "file_jobs/files_controller_access.h"
#include "settings/setting_ids.h"
#include "settings/transfer_settings.h"

namespace zuza {

SelectiveReadWriteStrategy::SelectiveReadWriteStrategy(FilesControllerAccess& controller)
    : SelectiveStrategy(controller) {}

bool SelectiveReadWriteStrategy::RecreatesOnRemoval() const {
  return controller_->settings()->Get<bool>(kRecreatePlaceholdersOnRemoval);
}

void SelectiveReadWriteStrategy::OnFileRemoved(const VavoFileInfo& info, VavoFileEntry* entry) {
  const bool placeholder_path = IsPlaceholderPath(info.GetPath());
  if (ShouldSkipRemoval(entry, placeholder_path)) return;
  if (entry && entry->IsPlaceholder(false)) {
    // The removal of the folder above covers its placeholders.
    const VavoFileEntry* parent = entry->GetParent();
    if (parent && parent->type == EntryType::kFolder && IsPathMissing(parent->GetDiskPath().c_str())) return;
  }
  const bool recreate = RecreatesOnRemoval();
  if (recreate && entry && placeholder_path) {
    if (entry->IsPlaceholder(false)) {
      RecreatePlaceholder(entry);
    } else if (SelectiveStrategyBase::OnFileRemoved(entry)) {
      controller_->GetListener()->OnSelectedFileRemoved(entry);
    }
    return;
  }
  if (SelectiveStrategyBase::OnFileRemoved(entry)) {
    controller_->GetListener()->OnSelectedFileRemoved(entry);
    return;
  }
  if (!entry || recreate) return;
  // A deleted placeholder deletes the file for every device.
  ReadWriteStrategy::OnFileRemoved(info, entry);
  entry->SetPlaceholder(false);
}

bool SelectiveReadWriteStrategy::CanHandleRename(const VavoFileInfo& source, const VavoFileInfo& destination,
                                                 VavoFileEntry* source_entry, VavoFileEntry* destination_entry) {
  if (IsPlaceholderPath(source.GetPath()))
    return source_entry && source_entry->IsCreated(true) && source_entry->IsPlaceholder(false);
  if (IsPlaceholderPath(destination.GetPath())) return false;
  return ReadWriteStrategy::CanHandleRename(source, destination, source_entry, destination_entry);
}

void SelectiveReadWriteStrategy::OnFileRenamed(const VavoFileInfo& source, const VavoFileInfo& destination,
                                               VavoFileEntry* source_entry, VavoFileEntry* destination_entry,
                                               const ScanOptions& context) {
  const StringSerializable* key = SelectiveLogKey();
  const std::string& from = source.GetPath();
  const std::string& to = destination.GetPath();
  const bool source_placeholder = source_entry && source_entry->IsPlaceholder(false);
  if (source_placeholder && IsPlaceholderPath(from)) {
    if (RecreatesOnRemoval()) {
      LogLine("SS[%O]: Detected placeholder rename, rollback rename", key);
      RollBackRename(from, to);
    } else if (!IsPlaceholderPath(to)) {
      LogLine("SS[%O]: Detected placeholder to real file rename, restore placeholder", key);
      RollBackRename(from, to);
    } else if (source_entry->HasContent() && source_entry->file_hash.IsEmpty()) {
      LogLine(
          "SS[%O]: Detected placeholder to placeholder rename, but file wasn't ever indexed. restore placeholder",
          key);
      RollBackRename(from, to);
    } else {
      LogLine("SS[%O]: Detected placeholder to placeholder rename, rename real file", key);
      controller_->RenameEntry(StripPlaceholderSuffix(controller_->GetRelativePath(from)),
                               StripPlaceholderSuffix(controller_->GetRelativePath(to)), context);
      controller_->MarkChangedAndSave();
    }
    return;
  }
  if (destination_entry) {
    if (destination_entry->IsPlaceholder(false) && IsPlaceholderPath(to)) {
      // The event of a rename this strategy rolled back.
      LogLine("SS[%O]: Detected rename rollback, ignore", key);
      return;
    }
    if (source_placeholder) return;
    if (destination_entry->IsPlaceholder(false)) {
      // The real file takes the place its placeholder stood for.
      if (VavoTrashFolder* archive = controller_->GetArchive())
        archive->MovePlaceholderToTrash(destination_entry->GetPlaceholderPath());
    }
    ReadWriteStrategy::OnFileRenamed(source, destination, source_entry, destination_entry, context);
    return;
  }
  if (source_placeholder) return;
  ReadWriteStrategy::OnFileRenamed(source, destination, source_entry, destination_entry, context);
}

}  // namespace zuza
