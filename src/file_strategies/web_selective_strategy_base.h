#pragma once
// WebSelectiveStrategyBase: what the web-selective strategies share. A
// web-selective folder downloads only what the user selects, and leaves no
// trace of the rest on disk: an unselected file is not downloaded, an
// unselected folder or link is not created. Selection is each entry's
// selected_for_dl; select_children_for_dl on a folder selects what arrives
// below it later.
//
// A secondary base, inherited privately by WebSelectiveStrategy below next
// to the read-write or read-only strategy; it has no virtual operations of
// its own, the strategy forwards to it.
//
// Ownership and threads as FilesControllerStrategy: the controller owns the
// strategy and outlives it; everything runs on the core message thread under
// the core lock.

namespace zuza {

class VavoFileEntry;
class VavoFileInfo;
class FilesControllerAccess;

class WebSelectiveStrategyBase {
 protected:
  explicit WebSelectiveStrategyBase(FilesControllerAccess& controller) : files_controller_(&controller) {}
  ~WebSelectiveStrategyBase() = default;
  WebSelectiveStrategyBase(const WebSelectiveStrategyBase&) = delete;
  WebSelectiveStrategyBase& operator=(const WebSelectiveStrategyBase&) = delete;

  // Queues the entry's SelectForDownloadMessage; false for null.
  bool QueueSelectForDownload(VavoFileEntry* entry);
  // Queues the removal of the entry from this device (from every device
  // with from_all) whatever the key grants.
  void QueueRemoveVavoFile(VavoFileEntry* entry, bool from_all);
  // A peer's version (incoming, not in the tree) takes its selection: a
  // created entry below a created folder that selects its children, or a
  // stream of a selected file, is selected; otherwise it keeps the selection
  // of the entry it replaces (previous, may be null), and a new one is not
  // selected. A deletion keeps the flag it came with.
  void UpdateRemoteEntrySelection(VavoFileEntry* previous, VavoFileEntry* incoming);
  // Right after the folder became selective: what is present locally stays
  // selected; everything else created is deselected, its download given up
  // and its job queued to discard the temporary download files.
  void OnSelectiveVavoModeChanged();

 private:
  // Not owned.
  FilesControllerAccess* const files_controller_;
};

// A web-selective strategy over its primary strategy (read-only or
// read-write): the two differ only in what the primary allows.
template <class Primary>
class WebSelectiveStrategy : public Primary, private WebSelectiveStrategyBase {
 public:
  explicit WebSelectiveStrategy(FilesControllerAccess& controller)
      : Primary(controller), WebSelectiveStrategyBase(controller) {}
  bool SelectForDownload(VavoFileEntry* entry) override { return QueueSelectForDownload(entry); }
  // A file or folder gone from disk stays in the folder, unselected: it is
  // not deleted for the other devices.
  void OnFileRemoved(const VavoFileInfo& /*info*/, VavoFileEntry* entry) override {
    if (entry) this->RemoveEntry(entry, false);
  }
  void OnSelectiveVavoModeChanged() override { WebSelectiveStrategyBase::OnSelectiveVavoModeChanged(); }
  // Whatever the key grants, the user may remove a file from this device.
  void RemoveVavoFile(VavoFileEntry* entry, bool from_all) override { QueueRemoveVavoFile(entry, from_all); }
  void UpdateRemoteEntrySelection(VavoFileEntry* previous, VavoFileEntry* incoming) override {
    WebSelectiveStrategyBase::UpdateRemoteEntrySelection(previous, incoming);
  }
  bool IsSelective() const override { return true; }
  bool CreatesUnselectedEntries() const override { return false; }
};

}  // namespace zuza
