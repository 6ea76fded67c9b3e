#include "file_strategies/selective_read_only_strategy.h"

#include <string>

#include "base/log.h"
#include "core/core_lock.h"
#include "entries/vavo_file_entry.h"
#include "file_jobs/files_controller_access.h"
#include "files/vavo_file_info.h"

namespace zuza {

SelectiveReadOnlyStrategy::SelectiveReadOnlyStrategy(FilesControllerAccess& controller)
    : ReadOnlyStrategy(controller), SelectiveStrategyBase(controller) {
  controller.SetOverwriteChanges(true);
}

bool SelectiveReadOnlyStrategy::IsPlaceholderRename(const VavoFileInfo& source, const VavoFileEntry* source_entry) {
  return source_entry && source_entry->IsPlaceholder(false) && IsPlaceholderPath(source.GetPath());
}

bool SelectiveReadOnlyStrategy::SelectForDownload(VavoFileEntry* entry) {
  if (!entry) return ReadOnlyStrategy::SelectForDownload(entry);
  return SelectiveStrategyBase::SelectForDownload(entry);
}

bool SelectiveReadOnlyStrategy::ShouldProcessLocalChange(const VavoFileInfo& info, VavoFileEntry* entry) {
  if (CheckPlaceholderFile(info, entry)) return false;
  return ReadOnlyStrategy::ShouldProcessLocalChange(info, entry);
}

void SelectiveReadOnlyStrategy::OnFileRemoved(const VavoFileInfo& info, VavoFileEntry* entry) {
  const bool placeholder_path = IsPlaceholderPath(info.GetPath());
  if (ShouldSkipRemoval(entry, placeholder_path)) return;
  // A deleted placeholder always comes back.
  if (entry && entry->IsPlaceholder(false) && placeholder_path) {
    RecreatePlaceholder(entry);
    return;
  }
  if (!SelectiveStrategyBase::OnFileRemoved(entry)) ReadOnlyStrategy::OnFileRemoved(info, entry);
}

bool SelectiveReadOnlyStrategy::CanHandleRename(const VavoFileInfo& source, const VavoFileInfo& /*destination*/,
                                                VavoFileEntry* source_entry, VavoFileEntry* /*destination_entry*/) {
  return IsPlaceholderRename(source, source_entry);
}

void SelectiveReadOnlyStrategy::OnFileRenamed(const VavoFileInfo& source, const VavoFileInfo& destination,
                                              VavoFileEntry* source_entry, VavoFileEntry* /*destination_entry*/,
                                              const ScanOptions& /*context*/) {
  CoreLock lock;
  if (!IsPlaceholderRename(source, source_entry)) return;
  LogLine("SS[%O] (R/O): Detected placeholder rename, rollback rename", SelectiveLogKey());
  RollBackRename(source.GetPath(), destination.GetPath());
}

void SelectiveReadOnlyStrategy::OnSelectiveVavoModeChanged() {
  SelectiveStrategyBase::OnSelectiveVavoModeChanged();
  controller_->SetOverwriteChanges(true);
}

void SelectiveReadOnlyStrategy::RemoveVavoFile(VavoFileEntry* entry, bool from_all) {
  SelectiveStrategyBase::RemoveVavoFile(entry, from_all);
}

void SelectiveReadOnlyStrategy::StopDownloadingFile(VavoFileEntry* entry) {
  SelectiveStrategyBase::StopDownloadingFile(entry);
}

void SelectiveReadOnlyStrategy::UpdateRemoteEntrySelection(VavoFileEntry* previous, VavoFileEntry* incoming) {
  SelectiveStrategyBase::UpdateRemoteEntrySelection(previous, incoming);
}

VavoFileEntry* SelectiveReadOnlyStrategy::FindEntryForFile(const std::string& absolute_path) {
  return SelectiveStrategyBase::FindEntryForFile(absolute_path);
}

}  // namespace zuza
