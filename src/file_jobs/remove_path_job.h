#pragma once
// RemovePathJob: deletes an entry's file or folder (with everything below
// it) from this device, then lets the folder's strategy remove the entry.
// The strategies queue it when an entry is to disappear locally. With
// mark_removed the entry is marked removed even when nothing is on disk,
// and a placeholder goes too; without it an entry that nothing on disk
// stands for, or a placeholder, is left alone. A named stream is never
// removed on its own: it goes with its file.
//
// Threads: Setup and Complete on the core thread; Perform on the folder's
// disk worker works from the copy of the entry Setup took, never the tree.

#include "entries/vavo_file_entry.h"
#include "file_jobs/base_entry_job.h"

namespace zuza {

class RemovePathJob final : public BaseEntryJob {
 public:
  RemovePathJob(VavoFileEntry* entry, bool mark_removed);

  const char* GetTypeName() const override { return "RemovePathJob"; }
  JobState Setup(FilesControllerAccess* controller) override;
  bool Perform(FilesControllerAccess* controller) override;
  void Complete(FilesControllerAccess* controller) override;

 private:
  VavoFileEntry entry_copy_;
  bool mark_removed_;
  // The path is gone from disk: removed now, or found absent.
  bool done_ = false;
};

}  // namespace zuza
