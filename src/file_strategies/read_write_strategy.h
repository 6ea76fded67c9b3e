#pragma once
// ReadWriteStrategy: the policy of a folder whose key grants writing. What
// this device finds on its disk becomes the folder's state: a new or
// changed local item becomes a new version owned by this device, a local
// deletion or rename the folder's, and the user may remove files from the
// folder. The share-files, selective and web-selective writable strategies
// build on it.
//
// Threads and ownership as FilesControllerStrategy.

#include <cstdint>
#include <vector>

#include "file_jobs/files_controller_strategy.h"

namespace zuza {

class ReadWriteStrategy : public FilesControllerStrategy {
 public:
  // The controller gets its strategy from CreateFilesControllerStrategy;
  // the constructor records the controller's kind (fc_type): 2 share files,
  // 4 mobile backup, else 0.
  explicit ReadWriteStrategy(FilesControllerAccess& controller);

  // Indexes what is new or changed on disk. An unchanged file whose entry
  // lacks pieces and carries no record of its local copy is taken as
  // complete instead.
  bool ShouldProcessLocalChange(const VavoFileInfo& info, VavoFileEntry* entry) override;
  void SetOverwriteMode(bool on) override;
  // The item becomes the folder's entry at its path (a new one, or the
  // existing one takes its data). A file or link that replaced a folder
  // removes what was present locally under it.
  VavoFileEntry* ApplyLocalEntry(IndexedLocalItem& item) override;
  void OnFileRemoved(const VavoFileInfo& info, VavoFileEntry* entry) override;
  void OnFileRenamed(const VavoFileInfo& source, const VavoFileInfo& destination, VavoFileEntry* source_entry,
                     VavoFileEntry* destination_entry, const ScanOptions& context) override;
  void OnStreamNotFound(VavoFileEntry* stream) override;
  // With propagate, each created entry of the subtree, children before
  // their parent, is marked deleted by this device and signed; an entry
  // deleted already loses its previous-version record. Then, in every case,
  // the removal from this device.
  void RemoveEntry(VavoFileEntry* entry, bool propagate) override;
  void RemoveVavoFile(VavoFileEntry* entry, bool from_all) override;
  bool IsSelective() const override { return false; }
  bool IsReadOnly() const override { return false; }

 private:
  // Whether the file on disk is not the entry's version as its size and
  // modification time tell.
  bool DiffersFromVersion(const VavoFileEntry& entry, const VavoFileInfo& info) const;
  // The repair of ShouldProcessLocalChange for an unchanged file: it is
  // complete on disk.
  void RestorePieces(VavoFileEntry* entry);
  // The marking of one created entry as deleted by this device.
  void MarkRemoved(VavoFileEntry* entry);
};

}  // namespace zuza
