#pragma once
// VerifyRenameJob: confirms a rename the file-system event check suspects
// (an entry's file vanished and a file with its identity appeared at another
// path) before the entry moves. On a disk worker: the source must be gone
// and the destination must hold a file of the expected identity; on the
// core thread: neither entry may have changed meanwhile. Then the
// destination goes to VavoFilesController::OnFsEvent as the source's other
// path, which moves the entry. On any doubt the rename is cancelled and both
// paths are checked again as an ordinary removal and creation.
//
// Holds the folder root while it runs. Threads: built, set up, completed
// and destroyed on the core thread; Perform on a disk worker touches only
// the file system and the job's fields. The entry references are stamped,
// so entries freed while the job waited are noticed.

#include <string>

#include "entries/vavo_file_entry_ref.h"
#include "file_jobs/file_location.h"
#include "file_jobs/indexing_job.h"
#include "file_jobs/scan_options.h"
#include "files/vavo_file_info.h"

namespace zuza {

class VerifyRenameJob final : public IndexingJob {
 public:
  // Both paths absolute, in the folder.
  VerifyRenameJob(FilesControllerAccess& controller, const std::string& source_path,
                  const std::string& destination_path, const VavoFileInfo::FileID& file_id,
                  const ScanOptions& options);
  ~VerifyRenameJob() override;

  const char* GetTypeName() const override { return "VerifyRenameJob"; }
  int32_t GetQueueClass() const override;
  JobState Setup(FilesControllerAccess* controller) override;
  bool Perform(FilesControllerAccess* controller) override;
  void Complete(FilesControllerAccess* controller) override;

 private:
  // The indexing base keeps the controller alive for the destructor's
  // reports.
  FilesControllerAccess* const controller_;
  FileLocation source_;
  VavoFileInfo source_info_;
  ScanOptions options_;
  std::string source_path_;
  std::string destination_path_;
  VavoFileEntryRef source_ref_;
  VavoFileEntryRef destination_ref_;
  VavoFileInfo::FileID file_id_;
  VavoFileInfo destination_info_;
  bool cancelled_ = false;
};

}  // namespace zuza
