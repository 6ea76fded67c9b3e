#pragma once
// SelectiveReadOnlyStrategy: the policy of a selective folder that keeps
// placeholders and whose key does not grant writing. It is the read-only
// policy, always in overwrite mode, except that files not selected for
// download are shown by placeholder files: deleting a downloaded file turns
// it back into a placeholder, a deleted placeholder is put back, and a
// renamed placeholder is moved back.
//
// Threads and ownership as FilesControllerStrategy; OnFileRenamed takes the
// core lock itself.

#include <string>

#include "file_strategies/read_only_strategy.h"
#include "file_strategies/selective_strategy_base.h"

namespace zuza {

class SelectiveReadOnlyStrategy : public SelectiveStrategy<ReadOnlyStrategy> {
 public:
  // Turns the folder's overwrite_changes on.
  explicit SelectiveReadOnlyStrategy(FilesControllerAccess& controller);
  void OnFileRemoved(const VavoFileInfo& info, VavoFileEntry* entry) override;
  void OnFileRenamed(const VavoFileInfo& source, const VavoFileInfo& destination, VavoFileEntry* source_entry,
                     VavoFileEntry* destination_entry, const ScanOptions& context) override;
  // Selective mode keeps the folder in overwrite mode.
  void OnSelectiveVavoModeChanged() override;
  // Only the rename of a placeholder file, which is moved back.
  bool CanHandleRename(const VavoFileInfo& source, const VavoFileInfo& destination, VavoFileEntry* source_entry,
                       VavoFileEntry* destination_entry) override;
  bool CanChangeOverwriteMode() const override { return false; }

 private:
  static bool IsPlaceholderRename(const VavoFileInfo& source, const VavoFileEntry* source_entry);
};

}  // namespace zuza
