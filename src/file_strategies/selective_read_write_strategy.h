#pragma once
// SelectiveReadWriteStrategy: the policy of a selective folder that keeps
// placeholders and whose key grants writing. It is the read-write policy,
// except that files not selected for download are shown by placeholder
// files: deleting a downloaded file turns it back into a placeholder,
// deleting a placeholder deletes the file for every device (or, with
// recreate_placeholders_on_removal, has the placeholder put back), and a
// placeholder renamed to a real name is moved back.
//
// Threads and ownership as FilesControllerStrategy.

#include <string>

#include "file_strategies/read_write_strategy.h"
#include "file_strategies/selective_strategy_base.h"

namespace zuza {

class SelectiveReadWriteStrategy : public SelectiveStrategy<ReadWriteStrategy> {
 public:
  explicit SelectiveReadWriteStrategy(FilesControllerAccess& controller);
  void OnFileRemoved(const VavoFileInfo& info, VavoFileEntry* entry) override;
  void OnFileRenamed(const VavoFileInfo& source, const VavoFileInfo& destination, VavoFileEntry* source_entry,
                     VavoFileEntry* destination_entry, const ScanOptions& context) override;
  // A placeholder may be renamed only to another placeholder name, and a
  // real name never to a placeholder name.
  bool CanHandleRename(const VavoFileInfo& source, const VavoFileInfo& destination, VavoFileEntry* source_entry,
                       VavoFileEntry* destination_entry) override;

 private:
  bool RecreatesOnRemoval() const;
};

}  // namespace zuza
