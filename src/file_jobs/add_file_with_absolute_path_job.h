#pragma once
// AddFileWithAbsolutePathJob: brings one path given by its absolute location
// into a folder of the share-files kinds, whose content lives anywhere on
// disk. A single file (or link) becomes one NewEntryWithAbsolutePathJob. A
// directory is listed in slices bounded by time (fs_indexing_flag_delay) and,
// under a files limit, by size; each slice ends in a completion that turns
// what it found into new-entry jobs and jobs of this kind for
// sub-directories, then hands the rest of the work to a continuation queued
// at the front of its class, so that one addition finishes before the next
// one of the class starts.
//
// Under the transfer's files limit (transfer_job_files_limit, while the
// controller is not exempt from it), a chain that finds the limit reached
// parks itself in the controller (PostponeJob) until the transfer's next
// iteration, and a directory listed completely gets its fully-listed mark
// and a synced-files record, so that later iterations pass it by.
//
// Failures end the addition with one report to the folder's listener
// (OnFileOperationFailed with the path, the error code and the text); with
// skip_errors, failures of single items are logged and the items skipped.
//
// Threads: built, set up and completed on the core thread (every look-up of
// the tree and every queuing happens there); Perform lists on the folder's
// disk thread and touches only the job's own lists and listing.

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "entries/vavo_file_entry_ref.h"
#include "file_jobs/indexing_job.h"
#include "files/directory_iterator.h"
#include "files/vavo_file_info.h"
#include "jobs/worker.h"

namespace zuza {

class AddFileWithAbsolutePathJob : public IndexingJob {
 public:
  // How an item found on disk stands against the folder's tree.
  enum class TreeCheck {
    kNew,        // no entry at its path, or one that must be indexed again
    kUnchanged,  // the entry matches the file on disk
    kChanged,    // the file differs from its entry (error set)
  };

  // The entry's file, read again at its location on disk.
  AddFileWithAbsolutePathJob(FilesControllerAccess& controller, VavoFileEntry* entry);
  // abs_path becomes tree_path in the folder. source_root: the absolute root
  // of the shared source the path belongs to; below it, paths are matched
  // against the ignore list relative to it.
  AddFileWithAbsolutePathJob(FilesControllerAccess& controller, std::string abs_path, std::string tree_path,
                             std::string source_root, bool skip_errors);
  // A sub-directory found on disk, with its file information; this one
  // keeps to the folder's files limit.
  AddFileWithAbsolutePathJob(FilesControllerAccess& controller, const VavoFileInfo& info, std::string tree_path,
                             std::string source_root, bool skip_errors);
  ~AddFileWithAbsolutePathJob() override;

  const char* GetTypeName() const override { return "AddFileWithAbsolutePathJob"; }
  int32_t GetQueueClass() const override { return 0; }
  std::string GetDescription() const override { return description_; }
  JobState Setup(FilesControllerAccess* controller) override;
  bool Perform(FilesControllerAccess* controller) override;
  void Complete(FilesControllerAccess* controller) override;

  // The item at tree_path against info; a change is logged and sets the
  // job's error ("changed on disk"). Core thread.
  TreeCheck CheckTreeEntry(FilesControllerAccess* controller, const std::string& tree_path,
                           const VavoFileInfo& info);

  const std::string& abs_path() const { return abs_path_; }
  const std::string& tree_path() const { return tree_path_; }
  int64_t files_limit() const { return files_limit_; }

 private:
  struct FoundItem {
    std::string name;
    VavoFileInfo info;
  };

  // The continuation: takes over the running job's lists, listing and
  // state.
  AddFileWithAbsolutePathJob(FilesControllerAccess& controller, AddFileWithAbsolutePathJob& running);
  std::unique_ptr<BaseEntryJob, Worker::JobDeleter> MakeContinuation(FilesControllerAccess& controller);
  void QueueContinuation(FilesControllerAccess& controller);

  // The first slice: reads the item and opens the listing of a directory;
  // false when there is nothing to list.
  bool StartListing(FilesControllerAccess* controller);
  // Takes the listing's current item; false ends the slice.
  bool TakeNextItem(FilesControllerAccess* controller);
  void EndListing();
  // The listing ends with the error the completion reports; false, to end
  // the slice.
  bool FailListing(int32_t code, std::string_view text);
  bool IsIgnored(FilesControllerAccess* controller, const std::string& path, const std::string& name) const;
  std::string ChildTreePath(const FilesControllerAccess& controller, const std::string& name) const;
  // From the disk thread.
  static bool IsFilesLimitReached(const FilesControllerAccess& controller);

  // Turns found items into jobs; false when the work was handed on (or
  // ended by a report) before the list was empty.
  bool ProcessFound(FilesControllerAccess* controller, std::deque<FoundItem>& items);
  void QueueNewEntry(FilesControllerAccess* controller, const VavoFileInfo& info, const std::string& tree_path);
  // A change on disk that the folder ignores (ignore_modified_files) is no
  // failure.
  bool ReportsChanges(const FilesControllerAccess& controller) const;

  std::string source_root_;
  std::string abs_path_;
  std::string tree_path_;
  // No path until read.
  VavoFileInfo info_;
  std::deque<FoundItem> found_files_;
  std::deque<FoundItem> found_dirs_;
  int32_t error_ = 0;
  std::string error_text_;
  // Open between the first slice and the end of the listing.
  std::optional<DirectoryIterator> listing_;
  int64_t slice_seconds_ = 0;
  bool listing_done_ = false;
  bool skip_errors_ = false;
  // 0: no limit.
  int64_t files_limit_ = 0;
  bool second_pass_ = false;
  // The item was refused and skipped as skip_errors asks: nothing to do.
  bool skipped_ = false;
  VavoFileEntryRef dir_entry_;
  // Fixed at construction: the activity monitor reads it from its own
  // thread.
  const std::string description_;
};

}  // namespace zuza
