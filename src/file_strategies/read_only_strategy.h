#pragma once
// ReadOnlyStrategy: the policy of a folder whose key does not grant writing.
// Nothing this device finds on its disk changes the folder: a local edit,
// deletion or addition is either undone (the folder's version is put back
// on disk by a file-entry job) or set aside (the entry is marked
// invalidated: this device keeps its own copy and the folder's version is
// not downloaded over it until the user asks for it). Items the folder does
// not know are kept in the controller's local files tree, or deleted when
// the folder is set to delete unknown files.
//
// The read-only file-system, archive, share-files, selective and
// web-selective read-only strategies derive from it; the protected steps
// below are theirs to reuse.
//
// The controller's invalidated-files count holds the invalidated entries
// that are selected for download; it never goes below 0.
//
// Threads and ownership as FilesControllerStrategy; SetOverwriteMode takes
// the core lock itself.

#include <cstdint>
#include <vector>

#include "file_jobs/files_controller_strategy.h"

namespace zuza {

class VavoFileEntryTree;

class ReadOnlyStrategy : public FilesControllerStrategy {
 public:
  // The controller gets its strategy from CreateFilesControllerStrategy.
  // A folder keyed by an encryption secret is always in overwrite mode: its
  // overwrite_changes is turned on here. Records the controller's kind
  // (fc_type): 3 share files, else 1.
  explicit ReadOnlyStrategy(FilesControllerAccess& controller);

  // Clears the invalidated marks of the subtree's entries not selected for
  // download, each taking the record of what its path holds now; false.
  bool SelectForDownload(VavoFileEntry* entry) override;
  // An unknown item deleted under vavo_ro_delete_unknown_files is not
  // indexed; an item without an entry is; an entry only when its file
  // differs from what it expects.
  bool ShouldProcessLocalChange(const VavoFileInfo& info, VavoFileEntry* entry) override;
  // Switched on: every invalidated entry is restored.
  void SetOverwriteMode(bool on) override;
  // Restores the folder's version (overwrite mode, or an item equal to it)
  // or invalidates the entry; an unknown item goes to the local files tree.
  // Always null: the folder's entry never takes the item.
  VavoFileEntry* ApplyLocalEntry(IndexedLocalItem& item) override;
  // A live entry is restored in overwrite mode, else removed from this
  // device (a file with data becomes invalidated); a dead one loses the
  // invalidated marks of its subtree.
  void OnFileRemoved(const VavoFileInfo& info, VavoFileEntry* entry) override;
  // Never reached: CanHandleRename answers false.
  void OnFileRenamed(const VavoFileInfo& source, const VavoFileInfo& destination, VavoFileEntry* source_entry,
                     VavoFileEntry* destination_entry, const ScanOptions& context) override;
  void OnStreamNotFound(VavoFileEntry* stream) override;
  // With propagate, each live file with data of the subtree, children
  // before their parent, is invalidated: a read-only folder never records a
  // deletion. Then, in every case, the removal from this device.
  void RemoveEntry(VavoFileEntry* entry, bool propagate) override;
  // At most count nodes of the tree are looked at, in tree order.
  std::vector<VavoFileEntry*>& CollectInvalidatedEntries(std::vector<VavoFileEntry*>& entries,
                                                         uint32_t count) override;
  uint32_t RecreateInvalidatedEntries(VavoNode* node) override;
  void RemoveVavoFile(VavoFileEntry* entry, bool from_all) override;
  bool CanHandleRename(const VavoFileInfo& source, const VavoFileInfo& destination, VavoFileEntry* source_entry,
                       VavoFileEntry* destination_entry) override;
  bool IsSelective() const override { return false; }
  bool IsReadOnly() const override { return true; }
  // False for a folder keyed by an encryption secret.
  bool CanChangeOverwriteMode() const override;
  // Also known: a parent that the local files tree holds.
  bool IsParentKnown(const FileLocation& location) override;
  VavoFileEntry* FindParentEntry(const FileLocation& location) override;

 protected:
  // overwrite_changes is on and the key does not grant writing.
  bool IsOverwriteForced() const;
  // A local change of the entry is undone rather than kept: in overwrite
  // mode, or in a selective folder for a selected entry.
  bool ShouldOverwrite(const VavoFileEntry& entry) const;
  // Sets or clears the invalidated mark; the count follows a change of the
  // mark of an entry selected for download.
  void SetInvalidated(VavoFileEntry* entry, bool on);
  // Puts the folder's version of the entry back on disk (in a selective
  // folder outside overwrite mode, deselects it instead). info describes
  // what the entry's path holds now, or has an empty path when unknown.
  void RecreateEntry(const VavoFileInfo& info, VavoFileEntry* entry);
  // Whether the entry was invalidated; it is then restored.
  bool RestoreIfInvalidated(VavoFileEntry* entry);
  void RestoreSubtree(VavoFileEntry* entry);
  // True when the item at info's path is deleted from disk as unknown.
  bool RemoveUnknownItem(const VavoFileEntry* entry, const VavoFileInfo& info);
  // Keeps an item the folder does not know in the local files tree.
  void AddLocalOnlyItem(const IndexedLocalItem& item);
  // The node of the item's path when it holds the folder's entry; null, the
  // item kept by AddLocalOnlyItem, when the folder does not know the path.
  VavoNode* FindKnownNode(const IndexedLocalItem& item);
  // The entry of the local files tree at the parent of the location's path;
  // null for a top-level path or an unknown parent.
  VavoFileEntry* FindLocalParent(const FileLocation& location) const;

 private:
  // The key is secret-based with an encryption secret.
  bool HasEncryptionSecret() const;
  // The mark alone, the count untouched.
  static void ClearInvalidatedMark(VavoFileEntry* entry);
  // Whether the item found on disk is the folder's version of the entry.
  static bool MatchesEntry(const VavoFileEntry& local, const VavoFileEntry& entry);
};

}  // namespace zuza
