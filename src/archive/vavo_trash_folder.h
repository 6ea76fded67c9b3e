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
// Nothing outside the folder is ever moved or deleted: a path whose parent
// directories below the root are not all real directories is refused, every
// directory of a walk is opened without following a link (a link is moved
// or deleted as the link itself), and whatever stands in the way of a
// directory inside the archive is moved aside.
//
// Threads: called from the core thread and from the controller's worker
// jobs at once. `mutex_` guards the index (the tree, the hash map, the
// pending removals) and is never held across disk or database work; the
// flags and figures are atomics. The paths are set by Initialize before the
// archive is shared.

#include <atomic>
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
#include "codec/benc_dict.h"
#include "entries/vavo_node_base.h"
#include "entries/vavo_tree.h"

namespace zuza {

class FSBridgeImplBase;
class TransferSettings;
class VavoDb;
class VavoFileEntry;

class VavoTrashFolder {
 public:
  // One archived copy whose content hash is known. Records live in the
  // tree's pool and die with their node.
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
  // Nodes, names and records come from the tree's pool.
  class FilesTree : public VavoTree<DeletedFile> {
   public:
    FilesTree(std::string_view root_path, char separator);
    // The pool returns all memory at once.
    ~FilesTree() override;
    // The node of an archive-relative path (the root for ""); null when a
    // component is missing.
    Node* Find(std::string_view relative_path) const;
    // Makes the missing nodes and hangs a copy of the record, made in the
    // tree's pool, on the last one, replacing any record there; the copy.
    DeletedFile* AddFile(std::string_view relative_path, const DeletedFile& record);
  };

  // Content hashes in byte order, the shorter first on a common prefix.
  struct HashOrder {
    bool operator()(const ByteVector& a, const ByteVector& b) const;
  };

  // A lookup's answer; record null (and -1 values) when there is none. The
  // record of a claim stays valid until it is released or forgotten.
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
      BencodedDict data;
    };
    std::vector<Row> rows;
    std::vector<std::string> removals;

    bool IsEmpty() const { return rows.empty() && removals.empty(); }
  };

  using RemovedCopies = std::vector<std::pair<std::string, ByteVector>>;
  using ExpiryFilter = std::function<bool(const std::string& path)>;

  // A relative path of names: no empty, "." or ".." component, no NUL byte.
  static bool IsRelativeFolderPath(std::string_view path);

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
  // absolute path, empty on failure (the file then stays). archive_time
  // receives the copy's time.
  virtual std::string MoveFileToTrash(const std::string& relative_path, int64_t* archive_time,
                                      bool delete_source_after_copy);
  // Moves a file (relative to the root) into the archive under a temporary
  // name that no archived copy takes, unrecorded and unstamped, for a caller
  // that deletes it once the file's replacement is in place; its absolute
  // path, empty on failure with errno set (the file then stays).
  virtual std::string StoreTemporarily(const std::string& relative_path);
  // Moves every file below the folder into the archive, then deletes it.
  virtual bool MoveFolderToTrash(const std::string& relative_path);
  // Records an archived copy; null when refused.
  virtual DeletedFile* AddDeletedFile(const std::string& relative_path, const ByteVector& hash, int64_t mtime,
                                      int64_t size);
  // The expiry pass over one directory tree: files in keep_names are kept
  // and counted; files older than ttl_days (vavo_trash_ttl; 0 or below keeps
  // everything) go unless the filter (when given) refuses. Whether the
  // directory ended up empty.
  virtual bool CleanupDirectory(const std::string& directory, const std::set<std::string>& keep_names,
                                int32_t ttl_days, uint32_t* count, uint64_t* size,
                                const ExpiryFilter& filter);

  // A replaced or deleted file of the folder: archived (and recorded when its
  // hash and size are known), or deleted when the archive is not used.
  bool MoveToTrash(const std::string& relative_path, const ByteVector& hash, int64_t size,
                   std::string* archived_path, bool delete_source_after_copy);
  // Archives or otherwise removes an entry's file. Whether the file left its
  // place: moved, deleted, or already gone.
  bool MoveEntryToTrash(VavoFileEntry* entry);
  // Archives a placeholder that holds data; deletes an empty one. Whether
  // nothing is left at the path.
  bool MovePlaceholderToTrash(const std::string& path);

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
  // Writes the changed records and removes the forgotten rows in one
  // transaction; what a failed commit did not write stays to be written.
  // Whether the commit succeeded.
  bool SaveToDb(VavoDb& db);
  // The changes a save writes, taken from the index under its lock; the
  // records count as saved until GiveBackUnsaved says otherwise. Removals
  // are to be written before the rows: a forgotten path may hold a new copy.
  UnsavedChanges TakeUnsaved();
  // Changes a save could not write: the records still in the index (found by
  // path) are marked to be written again, the removals are pending again.
  void GiveBackUnsaved(const UnsavedChanges& changes);

  // The expiry pass over the archive with the maximum age ttl_days
  // (vavo_trash_ttl, read by the caller); removed receives the (path, hash)
  // of every recorded copy it deleted. False when skipped or stopped.
  bool ScanTrash(int32_t ttl_days, RemovedCopies* removed);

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
  // Whether the path lies below the root with nothing but real directories
  // between them, so that a move or a deletion of it stays in the folder.
  // False with errno set (ELOOP for a link on the way).
  bool IsInsideFolder(const std::string& path) const;
  // Below the root by its text alone.
  bool IsBelowRoot(const std::string& path) const;
  // A directory there, reached through links as a folder's root may be.
  static bool IsExistingDirectory(const std::string& path);
  // Deletes a file of the folder (never through a linked parent); false
  // with errno set when it is not gone.
  bool DeleteFolderFile(const std::string& path) const;
  // Deletes a folder of the folder with everything in it, links as links.
  bool DeleteFolderTree(const std::string& path) const;
  // Gives a copy just archived the archive time as its modification time;
  // the time the copy ends up with.
  int64_t StampArchiveTime(const std::string& archived);
  // The archive-relative part of an absolute path inside the archive; a
  // path outside is a programming error.
  std::string RelativeToTrash(const std::string& path) const;
  // The failure line of a move, for every kind of archive.
  static void LogMoveFailure(const std::string& source, int error);
  // A maximum age of ttl_days in seconds.
  static int64_t GetTrashTtlSeconds(int32_t ttl_days);
  // The preferences folder's name (its last component) and the settings.
  void SetPreferences(const std::string& prefs_path, std::shared_ptr<TransferSettings> settings);
  // An empty index whose tree is rooted at root.
  void ResetIndex(const std::string& root);
  // The expiry filter: an unclaimed copy's record goes (into removed); a
  // claimed copy stays. Copies without a record may go.
  bool ExpireRecord(const std::string& path, RemovedCopies* removed);
  // Marks the record at the path as written.
  void MarkSaved(const std::string& relative_path);

  // Index work; the caller holds `mutex_`.
  DeletedFile* InsertLocked(const std::string& relative_path, const ByteVector& hash, int64_t mtime,
                            int64_t addtime, int64_t size);
  TrashedFile FindLocked(const ByteVector& hash) const;
  // Takes the record out of the hash map and the tree and frees it; the
  // nodes left without a record or children go with it.
  void DropRecordLocked(DeletedFile* record);

  std::mutex mutex_;
  std::map<ByteVector, std::vector<DeletedFile*>, HashOrder> files_by_hash_;
  std::unique_ptr<FilesTree> tree_;
  const std::string root_path_;
  std::string prefs_folder_name_;
  std::string trash_path_;
  std::atomic<bool> enabled_;
  std::atomic<bool> folder_ready_ = false;
  std::atomic<uint32_t> file_count_ = 0;
  std::atomic<uint64_t> total_size_ = 0;
  std::atomic<bool> stop_requested_ = false;
  std::vector<std::string> pending_removals_;
  std::shared_ptr<TransferSettings> settings_;
  std::shared_ptr<FSBridgeImplBase> bridge_;
};

// The entry's file, then its temporary download files; an absent file is no
// failure.
bool DeleteEntryFiles(const FSBridgeImplBase& bridge, const std::string& prefs_folder_name,
                      VavoFileEntry* entry);
bool DeleteEntryTempFiles(const FSBridgeImplBase& bridge, const std::string& prefs_folder_name,
                          VavoFileEntry* entry);

}  // namespace zuza
