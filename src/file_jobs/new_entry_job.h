#pragma once
// NewEntryJob: turns a file, folder, symbolic link or named stream found on
// disk into a new version of its entry. It decides whether the content is
// hashed now or described lazily, hashes it one block per turn of the
// drive's disk pool (so other disk work of the drive interleaves, and
// pausing while the process-wide hashing budget is spent), stores the piece
// metadata, fills the entry from the file information, signs it and hands
// the result to VavoFilesController::OnNewEntry.
//
// Built on the core thread, usually by the controller's QueueNewEntry:
//   controller.QueueJobNormal(EntryJobPtr(new NewEntryJob(controller,
//       location, type, options)));
// location is resolved there (its entry, parent entry and, when the caller
// read it, the file information); type is never kUnknown.
//
// Threads: the constructor, setup, OnOutdated and completion on the core
// thread under the core lock; the disk phase on the drive's disk worker and
// the worker phase on the pool touch only the job's own fields. The
// location's entry pointers are read in the setup only; the completion
// resolves the job's entry reference again.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "entries/vavo_file_entry.h"
#include "file_jobs/file_location.h"
#include "file_jobs/indexing_job.h"
#include "file_jobs/scan_options.h"
#include "file_jobs/trident_job.h"
#include "files/path_vector.h"

namespace zuza {

class FolderKey;
class HashingBudget;
class TorrentReadJob;
class VavoDb;

// What a NewEntryJob hands to the controller.
struct NewEntryResult {
  FileLocation location;
  // The absolute root of a source shared by path; empty otherwise.
  std::string source_root;
  ScanOptions options;
  VavoFileEntry new_entry;
};

class NewEntryJob : public TridentJob, public BaseIndexingJob {
 public:
  // work is kNewEntries but for a variant that only hashes an entry's file
  // again.
  NewEntryJob(FilesControllerAccess& controller, const FileLocation& location, EntryType type,
              ScanOptions options, IndexingWork work = IndexingWork::kNewEntries);
  ~NewEntryJob() override;

  // "<unknown>", or the average speed in MB/s of a file above 100 MiB hashed
  // in more than a second.
  static std::string FormatHashSpeed(int64_t size, int64_t elapsed_ms);

  virtual bool NeedsHashing(FilesControllerAccess* controller);
  JobState SetupPhase(FilesControllerAccess* controller) override;
  JobState DiskPhase(FilesControllerAccess* controller) override;
  JobState WorkerPhase(FilesControllerAccess* controller) override;
  void Complete(FilesControllerAccess* controller) override;
  void OnOutdated(FilesControllerAccess* controller) override;
  const char* GetTypeName() const override { return "NewEntryJob"; }
  int32_t GetDiskPriority(FilesControllerAccess* controller, const RunContext& services) override;
  int32_t GetQueueClass() const override;
  virtual std::string GetFileName() const;
  virtual void ApplyNameOnDisk(VavoFileEntry& target) const;

  int32_t error() const { return error_; }
  const std::string& error_text() const { return error_text_; }
  // The absolute root of the source shared by path that the item belongs
  // to; handed to the controller with the result.
  void SetSourceRoot(std::string root) { result_.source_root = std::move(root); }
  const std::string& source_root() const { return result_.source_root; }

 protected:
  // For variants that know the item's path in the folder before the setup,
  // and whose creator decides whether failures mark the entry.
  void SetNewPath(PathVector path) { new_path_ = std::move(path); }
  void SetSkipErrorMarks(bool skip) { skip_error_marks_ = skip; }
  bool skip_error_marks() const { return skip_error_marks_; }
  const FileLocation& location() const { return result_.location; }

 protected:
  // For jobs that reuse the hashing with a completion of their own. The
  // location is the job's copy; the reader's file hash and dictionary are
  // final only once the disk phase answered kPerform without an error.
  FileLocation& location() { return result_.location; }
  bool has_error() const { return error_ != 0; }
  VavoDb* db() const { return db_; }
  const std::shared_ptr<TorrentReadJob>& reader() const { return reader_; }

 private:
  // The version time of the new entry (core thread).
  int64_t ComputeVersionTime(FilesControllerAccess* controller, const VavoFileEntry* existing) const;
  // Opens the piece reader; false (error set) when it cannot start.
  bool StartHashing(FilesControllerAccess* controller);
  // Ends hashing: the file hash and metadata, or the error.
  void FinishHashing(FilesControllerAccess* controller);
  // The file-system error bits a failure stands for.
  uint8_t ErrorBits() const;

  std::shared_ptr<FolderKey> key_;
  std::shared_ptr<HashingBudget> hash_budget_;
  std::shared_ptr<TorrentReadJob> reader_;
  VavoDb* db_;
  int64_t hash_start_ms_ = -1;
  bool needs_hashing_ = false;
  bool can_write_ = false;
  bool attributes_ok_ = true;
  int64_t hashed_bytes_ = 0;
  int64_t version_time_ = 0;
  int32_t error_ = 0;
  std::string error_text_;
  // The reader's failures, for the error bits.
  bool lock_failed_ = false;
  bool handle_failed_ = false;
  PathVector new_path_;
  EntryType type_;
  bool skip_error_marks_ = false;
  // Taken in the setup: the old entry's ACL records, which the new version
  // keeps where it has none of its own.
  std::optional<AclMap> old_acls_;
  NewEntryResult result_;
};

}  // namespace zuza
