#pragma once
// ArchiveStrategy: the policy of a folder added as an archive folder, which
// keeps every version of its files. Its archive renames replaced and
// deleted files where they lie (ArchiveTrashFolder), and a local file that
// a peer's version is about to overwrite is first renamed aside under a
// conflict name. Local changes are handled as in a read-only folder; the
// folder is never in overwrite mode by choice.
//
// Threads and ownership as FilesControllerStrategy; the file-entry job asks
// PrepareLocalFileReplacement on its worker, which takes the core lock.

#include "file_strategies/read_only_strategy.h"

namespace zuza {

class ArchiveStrategy : public ReadOnlyStrategy {
 public:
  // The read-only set-up, then the controller's kind (fc_type) 5, which
  // the controller's archive-folder test expects.
  explicit ArchiveStrategy(FilesControllerAccess& controller);

  // A new ArchiveTrashFolder over the folder's root, always enabled; the
  // saved "delete_to_trash" does not matter. Its index is rooted at the
  // folder and needs no further set-up here.
  void InitArchive() override;
  void InitArchiveFromDict(const BencodedDict& saved) override;
  // A regular file of the entry's name that the entry does not know by its
  // identity is renamed to the first free conflict name beside it. False,
  // logged, when the rename failed: the local file must not be written.
  bool PrepareLocalFileReplacement(VavoFileEntry* entry) override;
  void SetOverwriteMode(bool on) override;
  bool CanChangeOverwriteMode() const override { return false; }

 private:
  void MakeArchive();
};

}  // namespace zuza
