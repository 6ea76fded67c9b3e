#pragma once
// NewEntryWithAbsolutePathJob: the new-entry indexing of an item that lives
// outside the folder root, at an absolute location, as the share-files kinds
// of folder take their content. The entry's path in the folder is given by
// the creator; the entry keeps the whole absolute location as its path on
// disk.
//
// Built on the core thread by AddFileWithAbsolutePathJob, which has read the
// item's file information already:
//   auto job = std::make_unique<NewEntryWithAbsolutePathJob>(controller, info,
//       tree_path, info.GetPath(), skip_errors);
//   job->SetSourceRoot(source_root);
//   controller.QueueJobNormal(EntryJobPtr(job.release()));
//
// A failed indexing is reported to the folder's listener when the job goes,
// unless skip_errors asked that such failures leave no mark.
//
// Threads: as NewEntryJob; destroyed on the core thread.

#include <string>
#include <string_view>

#include "file_jobs/new_entry_job.h"

namespace zuza {

class VavoFileInfo;

class NewEntryWithAbsolutePathJob : public NewEntryJob {
 public:
  // relative_path: the item's path in the folder, split with the
  // controller's separator; absolute_path: where it is on disk.
  NewEntryWithAbsolutePathJob(FilesControllerAccess& controller, const VavoFileInfo& info,
                              std::string_view relative_path, const std::string& absolute_path,
                              bool skip_errors);
  ~NewEntryWithAbsolutePathJob() override;

  const char* GetTypeName() const override { return "NewEntryWithAbsolutePathJob"; }
  std::string GetDescription() const override { return description_; }
  bool IsSetupLogged() const override { return false; }
  void ApplyNameOnDisk(VavoFileEntry& target) const override;
  // The location lies outside the folder root, where file-system events
  // cannot name it: it is added again by its absolute location, which
  // checks it against what the tree holds now.
  void OnOutdated(FilesControllerAccess* controller) override;

 private:
  // Fixed at construction: the activity monitor reads it from its own
  // thread.
  const std::string description_;
};

}  // namespace zuza
