#pragma once
// RenameFileJob: a rename of an entry that a user asks for. On the core
// thread the rename is checked (the source is known, the folder may be
// written, the destination is free in the tree, and a wanted file is not
// missing); on a disk worker the file is renamed, never replacing what is at
// the destination; back on the core thread the entry moves in the tree and
// the callback hears the outcome. A source this device does not hold (not
// selected for download) moves in the tree alone.
//
// Holds the folder root while it runs. Threads: Setup, Complete and the
// destructor on the core thread; Perform on a disk worker.

#include <cstdint>
#include <string>

#include "entries/vavo_file_entry_ref.h"
#include "file_jobs/base_entry_job.h"

namespace zuza {

class RenameFileJobCallback;

class RenameFileJob final : public BaseEntryJob {
 public:
  // Both paths absolute, in the folder. The callback (may be null) must
  // outlive the job.
  RenameFileJob(uint64_t folder_id, std::string source_path, std::string destination_path,
                RenameFileJobCallback* callback);

  const char* GetTypeName() const override { return "RenameFileJob"; }
  JobState Setup(FilesControllerAccess* controller) override;
  bool Perform(FilesControllerAccess* controller) override;
  void Complete(FilesControllerAccess* controller) override;

 private:
  // Whether the tree and the key allow the rename.
  bool IsAllowed(FilesControllerAccess& controller);
  void ReportFailure();

  uint64_t folder_id_;
  std::string source_path_;
  std::string destination_path_;
  bool done_ = false;
  RenameFileJobCallback* callback_;
  // Stamped: an entry changed or freed while the disk work ran is noticed.
  VavoFileEntryRef source_entry_;
};

}  // namespace zuza
