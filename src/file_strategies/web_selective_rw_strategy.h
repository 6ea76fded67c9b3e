#pragma once
// WebSelectiveRWStrategy: the policy of a web-selective folder whose key
// grants writing (WebSelectiveStrategyBase tells what web-selective means).
// It is the read-write policy, except that entries are selected by the
// user, what disappears from disk is deselected instead of deleted for
// every device, and the entry jobs create nothing unselected.
//
// Threads and ownership as FilesControllerStrategy.

#include "file_strategies/read_write_strategy.h"
#include "file_strategies/web_selective_strategy_base.h"

namespace zuza {

class WebSelectiveRWStrategy : public ReadWriteStrategy, private WebSelectiveStrategyBase {
 public:
  explicit WebSelectiveRWStrategy(FilesControllerAccess& controller)
      : ReadWriteStrategy(controller), WebSelectiveStrategyBase(controller) {}

  bool SelectForDownload(VavoFileEntry* entry) override { return QueueSelectForDownload(entry); }
  // A file or folder gone from disk stays in the folder, unselected: it is
  // not deleted for the other devices.
  void OnFileRemoved(const VavoFileInfo& info, VavoFileEntry* entry) override;
  void OnSelectiveVavoModeChanged() override { WebSelectiveStrategyBase::OnSelectiveVavoModeChanged(); }
  void RemoveVavoFile(VavoFileEntry* entry, bool from_all) override { QueueRemoveVavoFile(entry, from_all); }
  void UpdateRemoteEntrySelection(VavoFileEntry* previous, VavoFileEntry* incoming) override {
    WebSelectiveStrategyBase::UpdateRemoteEntrySelection(previous, incoming);
  }
  bool IsSelective() const override { return true; }
  bool CreatesUnselectedEntries() const override { return false; }
};

}  // namespace zuza
