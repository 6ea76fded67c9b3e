#include "file_strategies/selective_read_only_strategy.h"

#include <string>

#include "base/log.h"
#include "core/core_lock.h"
#include "entries/vavo_file_entry.h"
#include "file_jobs/files_controller_access.h"
#include "files/vavo_file_info.h"

namespace zuza {

SelectiveReadOnlyStrategy::SelectiveReadOnlyStrategy(FilesControllerAccess& controller)
    : SelectiveStrategy(controller) {
  controller.SetOverwriteChanges(true);
}

bool SelectiveReadOnlyStrategy::IsPlaceholderRename(const VavoFileInfo& source, const VavoFileEntry* source_entry) {
  return source_entry && source_entry->IsPlaceholder(false) && IsPlaceholderPath(source.GetPath());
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
  SelectiveStrategy::OnSelectiveVavoModeChanged();
  controller_->SetOverwriteChanges(true);
}

}  // namespace zuza
