#pragma once
// DirectPostDownloadJob: puts in place a file that a direct transfer
// downloaded into memory. Instead of renaming a partial-data file it writes
// the transfer's bytes to the file's final path, created exclusively (an
// old version known to the folder goes to the archive first, a file that
// appeared there meanwhile is archived and the creation retried once, unless
// it is a local file to keep), through asynchronous disk I/O where the folder
// uses it, then writes the file's attributes and ends like every
// post-download job.
//
// Threads: Setup and Complete on the core thread; Perform on a disk worker of
// the folder's drive; ResumeAfterAsyncIo on the disk thread that finishes an
// asynchronous write, or inside Perform for a synchronous one. The data is
// the transfer's, held by the job's hold on it.

#include <cstdint>
#include <memory>
#include <string>

#include "file_jobs/fix_suffix_on_file_job.h"
#include "files/vavo_handle.h"
#include "platform/descriptor_io.h"

namespace zuza {

class DiskIO;

class DirectPostDownloadJob final : public FixSuffixOnFileJob {
 public:
  DirectPostDownloadJob(FilesControllerAccess& controller, VavoFileEntry* tree_entry);

  const char* GetTypeName() const override { return "DirectPostDownloadJob"; }
  bool IsAsync() const override { return use_async_io; }
  bool Perform(FilesControllerAccess* controller) override;
  bool ResumeAfterAsyncIo(FilesControllerAccess* controller) override;
  void Complete(FilesControllerAccess* controller) override;

  // Opens handle for writing; a mode of kCreateExclusive falls back to a
  // plain create where the folder's file system cannot create exclusively,
  // after checking that nothing is at the path. False with the cause in the
  // handle's lastError.
  bool OpenTarget(VavoHandle& target, OpenMode mode, FilesControllerAccess* controller);

  // The write's outcome, filled when it ends.
  IoResult write_result;
  std::shared_ptr<VavoHandle> handle;
  bool use_async_io = false;
  std::string path;
  // Path-fix flags for reading the file information of path.
  uint32_t open_flags = 0;
  std::shared_ptr<DiskIO> disk_io;
  // The too-large old version stored aside, deleted once the new file is
  // written; empty when none.
  std::string stored_aside;

 private:
  // The steps of Perform; the write is issued or the job has failed.
  void PerformSteps(FilesControllerAccess* controller);
  // The file is created: the write of the data is issued (and, when
  // synchronous, finished).
  void IssueWrite(FilesControllerAccess* controller);
  // A file that appeared at the path: kept as the local change, or archived
  // and the creation retried once.
  void HandleExistingTarget(FilesControllerAccess* controller);
  // A step after the write failed: the handle closed, what is at the path
  // recorded with the error.
  void RecordWriteFailure(FilesControllerAccess* controller, const char* what, int32_t code);
  // A failed finish puts the old version stored aside back at the path.
  void RestoreStoredAside(FilesControllerAccess* controller);
};

}  // namespace zuza
