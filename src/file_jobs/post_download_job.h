#pragma once
// PostDownloadJob: the base of the jobs that put a finished download in its
// place (FixSuffixOnFileJob for a file, FixSuffixOnStreamJob for a named
// stream). Setup copies the tree's entry; Perform, on a disk worker of the
// folder's drive, works on that copy only; Complete brings the tree's entry
// up to date and tells the controller that the entry's post-download work
// has ended.
//
// Threads: Setup and Complete on the core thread under the core lock, the
// only steps that touch the tree; Perform on a disk worker. The queue's path
// exclusion keeps other jobs off the entry's path while it runs.
//
// Ownership: from SetTorrentFile to its destruction the job holds one
// file-system hold on the finished transfer; releasing it lets the torrent
// controller delete a transfer that waits for that.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "entries/vavo_file_entry.h"
#include "file_jobs/base_entry_job.h"
#include "files/vavo_file_info.h"

namespace zuza {

class FinishedDownload;
class VavoHandle;
class RunContext;

class PostDownloadJob : public BaseEntryJob {
 public:
  // tree_entry: the entry of the controller's tree whose download finished.
  PostDownloadJob(FilesControllerAccess& controller, VavoFileEntry* tree_entry);
  // Releases the hold on the transfer (under the core lock, on whichever
  // thread the job goes) and asks the torrent controller to delete it when
  // nothing else holds it.
  ~PostDownloadJob() override;

  int32_t GetQueueClass() const override { return 1; }
  int32_t GetIoKind() const override { return 8; }
  JobState Setup(FilesControllerAccess* controller) override;
  // The common end of a successful finish of a file: the file id read again
  // (once the notifications of the job's own writes have reached the folder
  // scanner) and a selective folder's placeholder deleted. Always true.
  bool Perform(FilesControllerAccess* controller) override;
  void Complete(FilesControllerAccess* controller) override;

  // Takes one hold on the transfer.
  void SetTorrentFile(FinishedDownload* download);

 protected:
  // An object store's finish: the transfer's storage handle, which must be
  // open with its upload in progress, is flushed and closed. False, with
  // the reason logged, when the data did not reach the store, also when the
  // upload is still in progress after the flush. log_path
  // names the file when there is no handle to name it.
  bool FlushUploadingHandle(FilesControllerAccess* controller, std::shared_ptr<VavoHandle> handle,
                            uint32_t open_error, const std::string& log_path);

 public:

  // The file's information once in place; its file id goes to the entry.
  VavoFileInfo result_info;
  // The final path's information after a failed finish, where the storage
  // needs it read again.
  VavoFileInfo failure_info;
  FinishedDownload* torrent = nullptr;
  // Resolved by Setup; only the core-thread steps use it.
  VavoFileEntry* tree_entry = nullptr;
  VavoFileEntry entry_copy;
  bool succeeded = false;
  // The system error of the step that failed.
  int32_t error = 0;

 private:
  // Tells the folder scanner that the notifications of the job's own writes
  // need no check, when the file read back holds what the entry records.
  void AcceptOwnChanges(FilesControllerAccess* controller);

  // Where the scanner's changes stood when result_info was read: the
  // changes up to it are the job's own, which the read covers.
  std::optional<uint64_t> own_changes_mark_;
  // Whether the folder's checks read named streams (taken by Setup), and
  // whether result_info's were read.
  bool checks_read_streams_ = false;
  bool streams_read_ = false;

  const std::shared_ptr<RunContext> run_context_;
};

}  // namespace zuza
