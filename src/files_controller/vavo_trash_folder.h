#pragma once
// VavoTrashFolder: a folder's archive. A file of the folder that is deleted
// or replaced goes to "Archive" in the folder's preferences folder under the
// same relative path, numbered before its extension when the name is taken
// (dir/a.txt, dir/a.1.txt, ...), stamped with the time of archiving; when
// the archive is disabled or not usable the file is deleted instead.
//
// The archive also keeps an index of the archived copies whose content hash
// is known: a tree of archive-relative paths and a map from hash to records.
// The records are saved in the folder database (deleted_files2) and read
// back at start. A download may take a copy of the content it needs (a
// claimed copy is never expired), and the scan deletes copies older than
// vavo_trash_ttl days, forgetting their records.
//
// Every directory below the folder and the archive is opened without
// following a link: a link that stands for a directory is moved or deleted
// as the link itself, and nothing outside the folder is touched.
//
// Threads: called from the core thread and from the controller's worker
// jobs at once. `mutex_` guards the index (the tree, the hash map, the
// pending removals) and is never held across disk work, except by the
// database load and save. The flags are plain fields.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/bytevector.h"
#include "entries/vavo_node_base.h"
#include "entries/vavo_tree.h"

namespace zuza {

class BencodedDict;
class FSBridgeImplBase;
class TransferSettings;
class VavoDb;
class VavoFileEntry;

class VavoTrashFolder {
 public:
  // One archived copy whose content hash is known.
  struct DeletedFile {
    int64_t mtime = -1;  // the copy's modification time: the archive time
    ByteVector hash;
    int64_t addtime = 0;  // when the record was added; 0 here
    int64_t size = -1;
    VavoNodeBase<DeletedFile>* node = nullptr;
    bool dirty = true;  // still to be written to the database
    bool claimed = false;

    // The database row's dictionary: "addtime" (when above 0), "lpath",
    // "mtime", "size".
    void ToDict(BencodedDict& out) const;
  };
  using Node = VavoNodeBase<DeletedFile>;

  // The index tree: the root is named by the archive directory's absolute
  // path, every other node by one component; records hang on file nodes.
  class FilesTree : public VavoTree<DeletedFile> {
   public:
    FilesTree(std::string_view root_path, char separator);
    // The node of an archive-relative path; null when a component is missing.
    Node* Find(std::string_view relative_path) const;
    // Makes the missing nodes and hangs a copy of the record, made in the
    // tree's pool, on the last one; the copy.
    DeletedFile* AddFile(std::string_view relative_path, const DeletedFile& record);
  };

  // Content hashes in byte order, the shorter first on a common prefix.
  struct HashOrder {
    bool operator()(const ByteVector& a, const ByteVector& b) const;
  };

  // A lookup's answer; record null (and -1 values) when there is none.
  struct TrashedFile {
    std::string path;  // absolute
    int64_t mtime = -1;
    int64_t size = -1;
    DeletedFile* record = nullptr;
  };

  // What a save takes from the index: the rows to write and the paths whose
  // rows go. Given back when the save failed, so nothing is lost.
  struct UnsavedChanges {
    struct Row {
      std::string path;  // archive-relative, '/'-separated
      ByteVector hash;
      ByteVector data;  // the bencoded dictionary
    };
    std::vector<Row> rows;
    std::vector<std::string> removals;
  };

  VavoTrashFolder(std::string root_path, bool enabled);
  virtual ~VavoTrashFolder();
  VavoTrashFolder(const VavoTrashFolder&) = delete;
  VavoTrashFolder& operator=(const VavoTrashFolder&) = delete;

  // Whether files can go to the archive now; makes the archive directory
  // the first time.
  virtual bool EnsureTrashFolder();
  // The base (the path without its extension) of an archived name.
  virtual std::string MakeTrashBaseName(const std::string& base);
  // Deletes the entry's file and its temporary download files.
  virtual bool RemoveEntryFiles(VavoFileEntry* entry);
  // Sets the paths from the preferences folder and starts an empty index.
  // Touches no disk when the caller holds the core lock.
  virtual void Initialize(const std::string& prefs_path, std::shared_ptr<TransferSettings> settings);
  // Moves one file (relative to the root) into the archive; its archived
  // absolute path, empty on failure. archive_time receives the copy's time.
  virtual std::string MoveFileToTrash(const std::string& relative_path, int64_t* archive_time,
                                      bool delete_source_after_copy);
  // Moves every file below the folder into the archive, then deletes it.
  virtual bool MoveFolderToTrash(const std::string& relative_path);
  // Records an archived copy; null when refused.
  virtual DeletedFile* AddDeletedFile(const std::string& relative_path, const ByteVector& hash, int64_t mtime,
                                      int64_t size);
  // The expiry pass over one directory tree: files in keep_names are kept
  // and counted; older files go unless the filter (when given) refuses.
  // Whether the directory ended up empty.
  virtual bool CleanupDirectory(const std::string& directory, const std::set<std::string>& keep_names,
                                uint32_t* count, uint64_t* size,
                                const std::function<bool(const std::string& path)>& filter);

  // A replaced or deleted file of the folder: archived (and recorded when its
  // hash and size are known), or deleted when the archive is not used.
  bool MoveToTrash(const std::string& relative_path, const ByteVector& hash, int64_t size,
                   std::string* archived_path, bool delete_source_after_copy);
  // Archives or otherwise removes an entry's file. Whether the file left its
  // place: moved, deleted, or already gone.
  bool MoveEntryToTrash(VavoFileEntry* entry);
  // Archives a placeholder that holds data; deletes an empty one.
  void MovePlaceholderToTrash(const std::string& path);

  void SetEnabled(bool enabled) { enabled_ = enabled; }
  bool IsEnabled() const { return enabled_; }
  void GetStats(uint32_t* count, uint64_t* size) const;
  // A running scan ends at its next entry.
  void RequestStop() { stop_requested_ = true; }
  const std::string& GetTrashPath() const { return trash_path_; }

  // The index.
  DeletedFile* InsertDeletedFile(const std::string& relative_path, const ByteVector& hash, int64_t mtime,
                                 int64_t addtime, int64_t size);
  TrashedFile FindDeletedFile(const ByteVector& hash);
  TrashedFile ClaimDeletedFile(const ByteVector& hash);
  void ReleaseDeletedFile(const TrashedFile& claim);
  bool HasDeletedFile(const ByteVector& hash);
  // A claimed copy a download took out of the archive: its record goes, and
  // its row at the next save.
  void ForgetDeletedFile(const ByteVector& hash, const TrashedFile& claim);

  // Reads the records of the folder database; deletes the rows that cannot
  // be records.
  void LoadFromDb(VavoDb& db);
  // Writes the changed records and removes the forgotten rows; what a
  // failed commit did not write stays to be written.
  bool SaveToDb(VavoDb& db);
  // The changes a save writes, taken from the index under its lock; the
  // records count as saved until GiveBackUnsaved says otherwise.
  UnsavedChanges TakeUnsaved();
  // Changes a save could not write: the records still in the index (found by
  // path) are marked to be written again, the removals are pending again.
  void GiveBackUnsaved(const UnsavedChanges& changes);

  // The expiry pass over the archive; removed receives the (path, hash) of
  // every recorded copy it deleted. False when skipped or stopped.
  bool ScanTrash(std::vector<std::pair<std::string, ByteVector>>* removed);

 protected:
  // Whether the name is free in the index and on disk; none on a probe error.
  std::optional<bool> IsPathFree(const std::string& candidate);
  // A free name for an absolute path inside the archive; empty on error.
  std::string MakeUniquePath(const std::string& path);
  // The directories of an archive-relative path, made inside the archive;
  // whatever is in the way (a file, a link) is moved aside first.
  bool CreateParentFolders(const std::string& relative_path);
  // A rename that never replaces (or, without renames, a copy).
  bool MovePath(const std::string& source, const std::string& target, bool delete_source_after_copy);
  // The archive-relative part of an absolute path inside the archive.
  std::string RelativeToTrash(const std::string& path) const;
  // The expiry filter: forgets the record of an unclaimed expired copy.
  bool ExpireRecord(const std::string& path, std::vector<std::pair<std::string, ByteVector>>* removed);
  // Index work under `mutex_`.
  DeletedFile* InsertLocked(const std::string& relative_path, const ByteVector& hash, int64_t mtime,
                            int64_t addtime, int64_t size);
  TrashedFile FindLocked(const ByteVector& hash) const;
  void EraseFromHashIndex(DeletedFile* record);
  // The time a new record is added at: 0 here.
  virtual int64_t GetAddTime() const;
  int32_t GetTrashTtlDays() const;

  mutable std::mutex mutex_;
  std::map<ByteVector, std::vector<DeletedFile*>, HashOrder> files_by_hash_;
  std::unique_ptr<FilesTree> tree_;
  const std::string root_path_;
  std::string prefs_folder_name_;
  std::string trash_path_;
  bool enabled_;
  bool folder_ready_ = false;
  uint32_t file_count_ = 0;
  uint64_t total_size_ = 0;
  bool stop_requested_ = false;
  std::vector<std::string> pending_removals_;
  std::shared_ptr<TransferSettings> settings_;
  std::shared_ptr<FSBridgeImplBase> bridge_;
};

// The entry's file, then its temporary download files; an absent file is no
// failure.
bool DeleteEntryFiles(const FSBridgeImplBase& bridge, const std::string& prefs_folder_name, VavoFileEntry* entry);
bool DeleteEntryTempFiles(const FSBridgeImplBase& bridge, const std::string& prefs_folder_name,
                          VavoFileEntry* entry);

}  // namespace zuza
