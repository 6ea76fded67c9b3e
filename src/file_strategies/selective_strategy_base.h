#pragma once
// SelectiveStrategyBase: what the two placeholder strategies share. In such
// a folder every file of the folder is on disk, but a file not selected for
// download only as its placeholder: an empty file named like it with the
// placeholder extension (".zelv") appended. The strategies decide the entry
// flags (selected_for_dl, select_children_for_dl, placeholder,
// pending_disk_operation); the entry jobs write, move and delete the
// placeholder files accordingly.
//
// A secondary base without virtual operations: SelectiveStrategy below
// derives from a primary strategy and from this, and forwards here.
//
// Threads and ownership as FilesControllerStrategy: the controller outlives
// the strategy; everything runs on the core thread under the core lock.

#include <string>

namespace zuza {

class StringSerializable;
class VavoFileEntry;
class VavoFileInfo;
class FilesControllerAccess;

class SelectiveStrategyBase {
 public:
  explicit SelectiveStrategyBase(FilesControllerAccess& controller);

  // Whether the path ends with the placeholder extension.
  static bool IsPlaceholderPath(const std::string& path);

  // Queues the selection of the entry; false for a null entry.
  bool SelectForDownload(VavoFileEntry* entry);
  // Queues the return of an unfinished download to its placeholder.
  void StopDownloadingFile(VavoFileEntry* entry);
  void RemoveVavoFile(VavoFileEntry* entry, bool from_all);
  // A placeholder file is found as the entry it stands for.
  VavoFileEntry* FindEntryForFile(const std::string& absolute_path);
  // Has the entry's placeholder written again.
  void RecreatePlaceholder(VavoFileEntry* entry);
  // The selection of a peer's version (incoming, not in the tree yet)
  // merged over the tree's entry at its path (local, may be null).
  void UpdateRemoteEntrySelection(VavoFileEntry* local, VavoFileEntry* incoming);
  // A downloaded entry removed from disk goes back to placeholder state;
  // false when the entry is not one (null, a placeholder, not created).
  bool OnFileRemoved(VavoFileEntry* entry);
  // Whether a removal event is to be ignored: the removed item was not what
  // the entry has on disk.
  bool ShouldSkipRemoval(VavoFileEntry* entry, bool placeholder_path);
  // A local change of a placeholder path, or a real file in place of a
  // placeholder; true when the change is dealt with here.
  bool CheckPlaceholderFile(const VavoFileInfo& info, VavoFileEntry* entry);
  // The folder switched to selective mode: what is on disk is kept
  // selected, everything else becomes a placeholder.
  void OnSelectiveVavoModeChanged();

 protected:
  const StringSerializable* SelectiveLogKey() const;
  // Moves a renamed placeholder back; never replaces what is at source.
  void RollBackRename(const std::string& source, const std::string& destination);

  FilesControllerAccess* const files_controller_;
};

// A placeholder strategy over its primary strategy (read-only or
// read-write): the operations both placeholder strategies handle alike. Each
// adds its own handling of removals and renames.
template <class Primary>
class SelectiveStrategy : public Primary, public SelectiveStrategyBase {
 public:
  explicit SelectiveStrategy(FilesControllerAccess& controller)
      : Primary(controller), SelectiveStrategyBase(controller) {}
  // Placeholder files are this folder's own: they are not ignored.
  void OnCreated() override {}
  bool SelectForDownload(VavoFileEntry* entry) override {
    if (!entry) return Primary::SelectForDownload(entry);
    return SelectiveStrategyBase::SelectForDownload(entry);
  }
  bool ShouldProcessLocalChange(const VavoFileInfo& info, VavoFileEntry* entry) override {
    if (CheckPlaceholderFile(info, entry)) return false;
    return Primary::ShouldProcessLocalChange(info, entry);
  }
  void OnSelectiveVavoModeChanged() override { SelectiveStrategyBase::OnSelectiveVavoModeChanged(); }
  void RemoveVavoFile(VavoFileEntry* entry, bool from_all) override {
    SelectiveStrategyBase::RemoveVavoFile(entry, from_all);
  }
  void StopDownloadingFile(VavoFileEntry* entry) override { SelectiveStrategyBase::StopDownloadingFile(entry); }
  void UpdateRemoteEntrySelection(VavoFileEntry* previous, VavoFileEntry* incoming) override {
    SelectiveStrategyBase::UpdateRemoteEntrySelection(previous, incoming);
  }
  VavoFileEntry* FindEntryForFile(const std::string& absolute_path) override {
    return SelectiveStrategyBase::FindEntryForFile(absolute_path);
  }
  bool IsSelective() const override { return true; }
  bool UsesPlaceholders() const override { return true; }
};

}  // namespace zuza
