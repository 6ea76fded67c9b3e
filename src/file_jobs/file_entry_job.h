#pragma once
// FileEntryJob: brings the folder on disk and the entry tree in line with one
// version of one entry: a version received from a peer (a remote job, with
// a source), or the tree's own entry whose disk state is to be applied again
// (a local job, without one). It creates, replaces, archives or deletes
// files, folders, symbolic links, empty files, named streams and
// placeholders; a new file's content is left to the transfer.
//
// Setup (core thread) takes a remote version into the tree, decides whether
// the disk needs work and copies what Perform needs into the job; Perform
// (a disk worker of the folder's drive) touches only the disk, the job and
// its copy of the desired entry; Complete (core thread) writes the outcome
// back into the tree, the entry's error bits and the listener. An entry left
// with pending_disk_operation after a failure is what the periodic fix
// (FixFSErrorJob) applies again.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/bytevector.h"
#include "file_jobs/base_file_entry_job.h"
#include "file_jobs/files_controller_access.h"
#include "files/vavo_file_info.h"

namespace zuza {

class FilesControllerStrategy;
class VavoPeer;

class FileEntryJob : public BaseFileEntryJob {
 public:
  // One file below a folder that is to be removed, with what the disk is
  // expected to hold for it: archived only while it still matches.
  struct TrashCandidate {
    std::string path;  // absolute
    ByteVector file_hash;
    uint64_t size = 0;
    int64_t mtime = -1;
    std::string etag;
  };

  // source: the peer record of the sender; null for a local job.
  FileEntryJob(FilesControllerAccess& controller, VavoFileEntry* entry, std::shared_ptr<const VavoPeer> source);
  ~FileEntryJob() override;

  const char* GetTypeName() const override { return "FileEntryJob"; }
  int32_t GetQueueClass() const override { return 2; }
  JobState Setup(FilesControllerAccess* controller) override;
  bool Perform(FilesControllerAccess* controller) override;
  void Complete(FilesControllerAccess* controller) override;
  void SetForced() override { forced = true; }

  // Identity of the file at the entry's path, read by Perform.
  VavoFileInfo::FileID file_id;
  std::vector<TrashCandidate> trash_candidates;
  // Perform found the entry changed on disk and cancelled: Complete has the
  // path checked again.
  bool recheck_path = false;
  bool placeholder_job = false;
  // The tree had no entry at the path when the remote version came in.
  bool new_entry = false;
  bool forced = false;
  bool parent_on_disk = true;
  // local's held pieces when Setup began.
  uint64_t have_before = 0;
  // The errno of the disk operation that failed, where Perform knows it
  // (EMFILE when the folder's own ID file could not be opened for it): a
  // passing one (file_jobs/passing_failure.h) has the entry tried again
  // soon instead of recorded as an error.
  int32_t failure_code = 0;
  // Setup found the parent waiting for its own disk operation: the parent's
  // failure is this one's cause, and the fix applies both in tree order.
  bool waits_for_parent = false;

 protected:
  // The remote intake of Setup.
  JobState AcceptRemoteEntry(FilesControllerAccess* controller);
  // remote, inserted into the tree, becomes local and the job's entry;
  // false when the tree refuses it, logged with failure_format (taking the
  // controller's key and the path).
  bool InsertRemote(FilesControllerAccess* controller, const char* failure_format);
  // Whether the disk needs work at all (false: result set by the caller).
  // Reads the tree: on the core thread or under the core lock.
  bool ShouldPerform(FilesControllerAccess* controller);
  // A new entry that the synced-files database knows takes that record as
  // its previous version; false when the disk then needs no work (result
  // set). Takes the core lock.
  bool CheckSyncedRecord(FilesControllerAccess* controller);
  VavoFileEntry::PVInfo BuildDesiredPVInfo(const FilesControllerAccess& controller) const;
  bool IsDesiredStateOnDisk(const FilesControllerAccess& controller, const VavoFileEntry::PVInfo& disk) const;
  // The disk already holds the desired state: the desired entry takes it.
  void AdoptDiskState(const FilesControllerAccess& controller, const VavoFileEntry::PVInfo& disk);

  // The disk step's parts (file_entry_job_disk.cc).
  void PerformChecked(FilesControllerAccess* controller);
  void PerformCreation(FilesControllerAccess* controller, const VavoFileInfo& info);
  void PerformDeletion(FilesControllerAccess* controller, const VavoFileInfo& info);
  void PerformPlaceholder(FilesControllerAccess* controller);
  void PerformStream(FilesControllerAccess* controller);
  // Perform's exit action once it started work.
  void CaptureDiskInfo(FilesControllerAccess* controller);
  // Whether every directory between the root and the entry is a real one
  // (no link, no file); a missing one ends the walk as fine. Always so in
  // cloud storage.
  bool AreAncestorsDirectories(const FilesControllerAccess& controller) const;

 private:
  // Taken in Setup for the disk step, which may not walk the tree.
  // The desired entry is created with a live parent chain.
  bool desired_live_ = false;
  // Whether the version being replaced asked for execute bits; none for a
  // new entry. A version that differs from it only there still has its
  // attributes written to disk.
  std::optional<bool> replaced_executable_;
  bool remote_job_ = false;
  bool can_write_ = false;
  bool local_parent_placeholder_ = false;
  // An unselected entry's forced job: Perform deletes the temporary
  // download file and touches nothing else.
  bool discard_only_ = false;
  // The controller recorded what it synced: a new entry may be known there.
  bool iterative_transfer_ = false;
  // Whether local had a name on disk of its own when Setup made remote
  // from it: the disk step's conflict-name check is told.
  FilesControllerAccess::TreeDiskName tree_disk_name_ = FilesControllerAccess::TreeDiskName::kMayHaveOne;
  // The strategy as Setup found it: the disk step asks it without the core
  // lock, so the job keeps it alive.
  std::shared_ptr<FilesControllerStrategy> strategy_;
};

}  // namespace zuza
