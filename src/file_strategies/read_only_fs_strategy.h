#pragma once
// ReadOnlyFSStrategy: the policy of a folder whose storage this device
// cannot write (fs_read_only). It never acts on the disk: it only
// recognises files that already sit in the storage with the folder's
// content, by entity tag or else by content hash, and takes them as
// present. Items the folder does not know are kept in the local files tree
// (or deleted under vavo_ro_delete_unknown_files) as in a read-only folder;
// nothing is ever invalidated, restored or removed.
//
// Threads and ownership as FilesControllerStrategy.

#include <cstdint>
#include <vector>

#include "file_strategies/read_only_strategy.h"

namespace zuza {

class ReadOnlyFSStrategy : public ReadOnlyStrategy {
 public:
  // The read-only set-up: fc_type 1 (3 for share files).
  using ReadOnlyStrategy::ReadOnlyStrategy;

  // A live entry not present yet whose item carries its entity tag, or else
  // its content hash, becomes present with all its pieces. Always null.
  VavoFileEntry* ApplyLocalEntry(IndexedLocalItem& item) override;
  bool SelectForDownload(VavoFileEntry* entry) override;
  void SetOverwriteMode(bool on) override;
  void OnFileRemoved(const VavoFileInfo& info, VavoFileEntry* entry) override;
  void OnFileRenamed(const VavoFileInfo& source, const VavoFileInfo& destination, VavoFileEntry* source_entry,
                     VavoFileEntry* destination_entry, const ScanOptions& context) override;
  void OnStreamNotFound(VavoFileEntry* stream) override;
  void RemoveEntry(VavoFileEntry* entry, bool propagate) override;
  std::vector<VavoFileEntry*>& CollectInvalidatedEntries(std::vector<VavoFileEntry*>& entries,
                                                         uint32_t count) override;
  uint32_t RecreateInvalidatedEntries(VavoNode* node) override;
  bool CanChangeOverwriteMode() const override { return false; }
};

}  // namespace zuza
