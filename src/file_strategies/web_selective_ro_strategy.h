#pragma once
// WebSelectiveROStrategy: the policy of a web-selective folder whose key
// grants only reading (WebSelectiveStrategyBase tells what web-selective
// means). It is the read-only policy, except that entries are selected by
// the user, what disappears from disk is deselected, the entry jobs create
// nothing unselected, and the user may still remove a file from this
// device.
//
// Threads and ownership as FilesControllerStrategy.

#include "file_strategies/read_only_strategy.h"
#include "file_strategies/web_selective_strategy_base.h"

namespace zuza {

class WebSelectiveROStrategy : public ReadOnlyStrategy, private WebSelectiveStrategyBase {
 public:
  explicit WebSelectiveROStrategy(FilesControllerAccess& controller)
      : ReadOnlyStrategy(controller), WebSelectiveStrategyBase(controller) {}

  bool SelectForDownload(VavoFileEntry* entry) override { return QueueSelectForDownload(entry); }
  // A file or folder gone from disk stays in the folder, unselected.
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
