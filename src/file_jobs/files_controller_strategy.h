#pragma once
// FilesControllerStrategy: the policy of one folder, which the files
// controller and its jobs ask instead of testing the folder's kind: whether a
// local change is taken into the folder, what a local deletion or rename
// means, whether entries may be selected, whether placeholders are in use,
// how the folder archive is made. One class per kind of folder derives from
// it; CreateFilesControllerStrategy (files_controller_strategy_factory.h)
// picks the class when the controller initialises.
//
// Ownership: the controller holds its strategy through a shared pointer and
// outlives it, so the strategy's pointer back to the controller stays valid;
// the strategy keeps its own reference to the folder key. A strategy is
// replaced, never changed, when the folder's kind changes; it holds no state
// of its own, everything it decides lives in the entries, the trees and the
// controller.
//
// Threads: every operation runs on the core message thread under the core
// lock. The disk work a decision needs is queued as the controller's jobs.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zuza {

class BencodedDict;
class FileLocation;
class FolderKey;
class StringSerializable;
class VavoFileEntry;
class VavoFileInfo;
class FilesControllerAccess;
class VavoNode;
struct IndexedLocalItem;
struct ScanOptions;

class FilesControllerStrategy {
 public:
  virtual ~FilesControllerStrategy();
  FilesControllerStrategy(const FilesControllerStrategy&) = delete;
  FilesControllerStrategy& operator=(const FilesControllerStrategy&) = delete;

  // Once, by the factory, right after construction. Here placeholder files
  // are ignored: a folder that is not selective keeps none.
  virtual void OnCreated();
  // The folder archive, in place of the one the controller has: for a
  // folder set up from scratch, enabled as the global use_synctrash_folder
  // says (never for the virtual controller); for a restored folder, as its
  // saved "delete_to_trash" says, with that default.
  virtual void InitArchive();
  virtual void InitArchiveFromDict(const BencodedDict& saved);
  // The user selects the entry for download; true when the selection is
  // taken (the selective strategies; this base refuses, never being asked
  // in a selective folder).
  virtual bool SelectForDownload(VavoFileEntry* entry);
  // The user deselects the entry: a remove-path job takes its local copy
  // (with remove_from_all, marking it removed even when nothing is on disk).
  void Deselect(VavoFileEntry* entry, bool remove_from_all);
  // An event named a path whose parent is known: true has the path
  // indexed; false leaves the entry (which may be null) as it is.
  virtual bool ShouldProcessLocalChange(const VavoFileInfo& info, VavoFileEntry* entry) = 0;
  // The folder setting overwrite_changes changed (asked only when
  // CanChangeOverwriteMode answers true).
  virtual void SetOverwriteMode(bool on) = 0;
  // The indexing found the item on disk: the entry that now stands for it,
  // or null when nothing was taken in.
  virtual VavoFileEntry* ApplyLocalEntry(IndexedLocalItem& item) = 0;
  // The same for a named stream: a stream whose recorded state is what the
  // disk holds stays as it is; anything else goes to ApplyLocalEntry.
  virtual VavoFileEntry* ApplyLocalStream(IndexedLocalItem& item);
  // The path went from disk; entry may be null.
  virtual void OnFileRemoved(const VavoFileInfo& info, VavoFileEntry* entry) = 0;
  // A rename on disk that CanHandleRename accepted; destination_entry may be
  // null.
  virtual void OnFileRenamed(const VavoFileInfo& source, const VavoFileInfo& destination,
                             VavoFileEntry* source_entry, VavoFileEntry* destination_entry,
                             const ScanOptions& context) = 0;
  // A named stream of a file being read again is no longer on disk.
  virtual void OnStreamNotFound(VavoFileEntry* stream) = 0;
  // On the new strategy after the selective mode was switched: every entry
  // not on disk (or, in a folder no longer selective, not selected) is
  // selected as the folder now is and brought in line on disk.
  virtual void OnSelectiveVavoModeChanged();
  virtual void OnPeriodicScanStarted(bool initial);
  virtual void OnPeriodicScanFinished(bool initial);
  // Removes the entry and its subtree from this device; with propagate the
  // removal is the folder's. Here only without propagate: the subtree loses
  // its error flags, file ids, selection and placeholder state, and the
  // entry's disk operation is queued.
  virtual void RemoveEntry(VavoFileEntry* entry, bool propagate);
  // Appends the tree's invalidated entries; returns entries. Here none: a
  // folder that may change invalidates nothing.
  virtual std::vector<VavoFileEntry*>& CollectInvalidatedEntries(std::vector<VavoFileEntry*>& entries,
                                                                 uint32_t count);
  // Restores the invalidated entries below node (the whole tree for null);
  // how many. Here 0, as there are none.
  virtual uint32_t RecreateInvalidatedEntries(VavoNode* node);
  // The user removes a file from this device, or from all devices.
  virtual void RemoveVavoFile(VavoFileEntry* entry, bool from_all) = 0;
  // Here nothing: only a selective folder stops a download it was asked for.
  virtual void StopDownloadingFile(VavoFileEntry* entry);
  // The selection of a peer's version merged over previous (which may be
  // null); asked only while IsSelective answers true, so nothing here.
  virtual void UpdateRemoteEntrySelection(VavoFileEntry* previous, VavoFileEntry* incoming);
  // The entry at an absolute path; null when there is none.
  virtual VavoFileEntry* FindEntryForFile(const std::string& absolute_path);
  // Whether OnFileRenamed may handle the rename; false makes it a removal and
  // a creation.
  virtual bool CanHandleRename(const VavoFileInfo& source, const VavoFileInfo& destination,
                               VavoFileEntry* source_entry, VavoFileEntry* destination_entry);
  // Asked before the local file of an entry without a previous-version
  // record is overwritten; false skips the write. Asked on a disk worker
  // without the core lock: an override that needs it takes it.
  virtual bool PrepareLocalFileReplacement(VavoFileEntry* entry);
  // Whether entries of the folder can be unselected.
  virtual bool IsSelective() const = 0;
  // Whether entries that need no download are made on disk unselected too.
  virtual bool CreatesUnselectedEntries() const;
  virtual bool UsesPlaceholders() const;
  virtual bool IsReadOnly() const = 0;
  // The strategy's mode number as logs show it: 1 read-only, 3 read-only
  // and selective, 0 read/write, 2 read/write and selective.
  int32_t GetMode() const;
  // The entry, then its subtree depth first (children in name order).
  static std::vector<VavoFileEntry*> Subtree(VavoFileEntry* entry);
  // The folder is being removed, its controller initialised.
  virtual void OnCleanupFolder();
  virtual bool CanChangeOverwriteMode() const;
  // For a path an event named: false has the event posted again for the
  // parent path first. Here the parent is known when the location has its
  // entry or is directly under the root.
  virtual bool IsParentKnown(const FileLocation& location);
  // The parent entry of a new local item; null for the root.
  virtual VavoFileEntry* FindParentEntry(const FileLocation& location);

 protected:
  explicit FilesControllerStrategy(FilesControllerAccess& controller);

  // The folder key prints the "FC[%O]" of every line.
  const StringSerializable* LogKey() const;
  // The walk of a removal: visit(item) for the entry's subtree, children
  // before their parent (a folder goes only once nothing under it is left),
  // each item's error flags cleared before its visit.
  void ForEachRemovedChildFirst(VavoFileEntry* entry, const std::function<void(VavoFileEntry*)>& visit);

  FilesControllerAccess* const controller_;
  const std::shared_ptr<FolderKey> folder_key_;

 private:
  void MakeArchive(bool enabled);
};

}  // namespace zuza
