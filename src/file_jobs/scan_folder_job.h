#pragma once
// ScanFolderJob: the local indexing walk of one directory of a synchronised
// folder. It lists the directory in slices (each bounded by a time budget
// and by how full the controller's queue is), compares each slice with the
// entry tree and hands every name to the controller's path check. When the
// listing is over it spawns one scan per sub-folder the tree knows as
// present, one per completion, and finally hands the names seen to
// VavoFilesController::ReconcileScannedFolder, which deals with the entries
// that are gone. Each slice after the first is a new job (MakeContinuation)
// that takes over the listing and the name map.
//
// Pending-scan marks: a queued scan marks its folder's tree node (one mark
// per queue class); a later scan of the same class for that folder or one
// below it is dropped while the mark stands. The mark goes when the scan
// starts or is destroyed. A peer's deletion may free the node meanwhile, so
// the mark is released by looking the folder's entry up again: gone is no
// error.
//
// Threads: construction, Setup, Complete, OnOutdated and destruction on the
// core thread, which alone reads the tree; Perform on the folder's disk
// thread touches only the job's own fields, the file system, the folder's
// settings and the notifier.

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "entries/vavo_file_entry_ref.h"
#include "file_jobs/indexing_job.h"
#include "file_jobs/scan_options.h"
#include "files/directory_iterator.h"
#include "files/path_vector.h"
#include "files/vavo_file_info.h"

namespace zuza {

class VavoFileEntryTree;
class VavoNode;

class ScanFolderJob final : public IndexingJob {
 public:
  // Most items one slice collects, and the least it may shrink to as the
  // controller's list of waiting jobs fills.
  static constexpr int32_t kMaxBatch = 10000;
  static constexpr int32_t kMinBatch = 10;
  // Pending-scan marks on a tree node's flag byte, per queue class.
  static constexpr uint8_t kPendingClass0 = 0x10;
  static constexpr uint8_t kPendingClass1 = 0x20;

  // folder: the folder's entry, or null for the root or to look it up by
  // path. tree: the tree compared with; null for the controller's main
  // tree. Clears `valid` when a scan of this class already waits for the
  // folder or one above it.
  ScanFolderJob(FilesControllerAccess& controller, VavoFileEntry* folder, const std::string& path, bool force_check,
                const ScanOptions& options, VavoFileEntryTree* tree);
  ~ScanFolderJob() override;

  // The next slice of a completing job, which keeps empty containers.
  static ScanFolderJob* MakeContinuation(ScanFolderJob& from);
  // The batch limit of a slice when `waiting` jobs wait in the scan's list.
  static int32_t BatchLimit(size_t waiting);

  int32_t GetQueueClass() const override;
  std::string GetDescription() const override { return description_; }
  const char* GetTypeName() const override { return "ScanFolderJob"; }
  JobState Setup(FilesControllerAccess* controller) override;
  bool Perform(FilesControllerAccess* controller) override;
  void Complete(FilesControllerAccess* controller) override;
  void OnOutdated(FilesControllerAccess* controller) override;

 private:
  struct FoundItem {
    VavoFileEntryRef known;
    // No path until the listing shows the name.
    VavoFileInfo disk;
  };
  struct SubfolderItem {
    std::string path;
    VavoFileEntryRef entry;
  };
  // Byte-wise order, as strcmp orders.
  using FoundMap = std::map<std::string, FoundItem>;

  // A continuation; see MakeContinuation.
  explicit ScanFolderJob(ScanFolderJob& from);

  uint8_t ClassMark() const;
  // The folder's node and entry as they are now, looked up again by the
  // node's names; the root for the root. Null once a peer's deletion took
  // the node, or (entry) when the folder has no entry.
  VavoNode* FolderNode() const;
  VavoFileEntry* FolderEntry() const;
  void ReleaseMark();
  void SeedFromTree();
  void HandOver(FilesControllerAccess* controller);
  void FilterAtEnd(FilesControllerAccess* controller);
  void QueueContinuation(FilesControllerAccess* controller);

  std::string path_;
  bool missing_filtered_ = false;
  bool force_check_ = false;
  ScanOptions options_;
  bool listing_done_ = false;
  bool marked_ = false;
  int64_t budget_seconds_ = 3;
  int32_t error_ = 0;
  int32_t batch_limit_ = kMaxBatch;
  // The folder's node, by the names of its path (empty: the root). Not a
  // pointer: a peer's deletion may free the node between slices.
  PathVector node_path_;
  bool has_folder_entry_ = false;
  VavoFileEntryTree* tree_ = nullptr;
  bool main_tree_ = true;
  DirectoryIterator iterator_;
  bool opened_ = false;
  FoundMap found_;
  std::vector<FoundMap::iterator> run_items_;
  std::list<SubfolderItem> subfolders_;
  bool not_in_tree_ = false;
  std::string description_;
};

}  // namespace zuza
