#pragma once
// FixConflictNameJob: gives an entry kept on disk under a conflict name the
// name it can have now (typically its own, once the entry it collided with
// went away): renames the file or folder on disk, then records the new name
// on disk in the tree. It holds the entry's directory while it runs, so that
// no other job works there while names in it change.
//
// Threads: Setup and Complete on the core thread; Perform on a disk worker,
// where it touches only its copy of the entry and the disk. A rename never
// replaces what is at the target: the tree then keeps its old name on disk.

#include "entries/vavo_file_entry.h"
#include "file_jobs/base_entry_job.h"

namespace zuza {

class FixConflictNameJob final : public BaseEntryJob {
 public:
  // An entry of the controller's tree.
  explicit FixConflictNameJob(VavoFileEntry* entry);

  const char* GetTypeName() const override { return "FixConflictNameJob"; }
  JobState Setup(FilesControllerAccess* controller) override;
  bool Perform(FilesControllerAccess* controller) override;
  void Complete(FilesControllerAccess* controller) override;

 private:
  // Taken in Setup; carries the new name on disk from Perform to Complete.
  VavoFileEntry entry_copy_;
  bool rename_done_ = false;
};

}  // namespace zuza
