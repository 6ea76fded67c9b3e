#pragma once
// CalcMetadataJob: hashes a file that has an entry again because the piece
// metadata the folder database holds for it is broken or missing. The fresh
// metadata is stored under the computed file hash; when that hash is not the
// one the entry records, the file changed behind the entry's back: the
// entry's pieces are reset and its path is checked again as changed, so the
// ordinary indexing takes over. No entry is built or replaced here.
//
// Queued by the controller when a transfer finds the metadata of a file that
// is present locally unusable:
//   controller.QueueJobNormal(EntryJobPtr(new CalcMetadataJob(controller, entry)));
// It waits in the least urgent queue class, behind every scan and indexing.
//
// Threads: as NewEntryJob. The constructor, setup and completion on the core
// thread under the core lock; the disk runs touch only the job's own copies
// and the file. The entry is touched in the completion only, resolved again
// there.

#include <cstdint>

#include "file_jobs/new_entry_job.h"

namespace zuza {

class CalcMetadataJob final : public NewEntryJob {
 public:
  // entry: a file or stream entry of the controller's tree, not null.
  CalcMetadataJob(FilesControllerAccess& controller, VavoFileEntry* entry);

  const char* GetTypeName() const override { return "CalcMetadataJob"; }
  bool NeedsHashing(FilesControllerAccess* controller) override;
  int32_t GetQueueClass() const override;
  JobState SetupPhase(FilesControllerAccess* controller) override;
  JobState DiskPhase(FilesControllerAccess* controller) override;
  void Complete(FilesControllerAccess* controller) override;

 private:
  // Set by the disk run in which the hashing finished without an error. A
  // job stopped earlier (the controller shutting down, a pool gone) holds a
  // partial file hash that says nothing about the file's content.
  bool hashed_ = false;
};

}  // namespace zuza
