#pragma once
// EntryController: the entry view, through which a user interface browses a
// folder's tree. It lists the children (or all descendants) of a node as
// Entry records in the interface's order; it keeps one watched node and
// lists it again when a file event touches it, at most once a clock second;
// it re-checks once a second the entries the interface shows and reports
// those that changed; and it renames entries through the folder's files
// controller. Everything it tells goes to one EntryControllerListener.
//
// The manager holds the one instance (a shared pointer; the posted refresh
// holds it weakly) and calls Start, OnSecondsTick and Stop. Only a user
// interface registers it as a core listener, sets its listener and calls its
// requests.
//
// Threads: the core message thread, under the core lock; Stop,
// FindEntryByPath and FindEntryByTempPath take the core lock themselves.
// The watch and the records point at folders (not owned): a folder's removal
// or new files controller drops what refers to it. Records hold their files
// controller weakly.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/vavo_core_listener.h"
#include "file_jobs/rename_file_job_callback.h"
#include "manager/entry.h"

namespace zuza {

class BaseTransfer;
class VavoFilesController;
class VavoNode;
class VavoThreadMessage;

class EntryControllerListener {
 public:
  // The lists belong to the entry view and live for the call.
  virtual void OnEntriesChanged(const std::vector<Entry>& entries) = 0;
  virtual void OnNodeEntries(const std::vector<Entry>& entries) = 0;
  virtual void OnEntryRenamed(BaseTransfer* folder, const Entry& old_entry, const Entry& new_entry) = 0;
  virtual void OnRenameFailed(BaseTransfer* folder, const std::string& old_path) = 0;

 protected:
  ~EntryControllerListener() = default;
};

class EntryController final : public VavoCoreListener,
                              public RenameFileJobCallback,
                              public std::enable_shared_from_this<EntryController> {
 public:
  // Hands a message to the core message thread; 1 when queued.
  using MessagePoster = std::function<int(std::unique_ptr<VavoThreadMessage>)>;

  // Posts through PostThreadMessage.
  EntryController();
  explicit EntryController(MessagePoster poster);
  ~EntryController();
  EntryController(const EntryController&) = delete;
  EntryController& operator=(const EntryController&) = delete;

  void SetListener(EntryControllerListener* listener) { listener_ = listener; }
  void SetSortOrder(int32_t kind, bool descending, bool present_first);

  // Appends the node's entries to list and sorts the whole list; with
  // watch the node becomes the watched node. A null folder or node, or a
  // folder without an initialised files controller, is logged and changes
  // nothing.
  void GetEntries(BaseTransfer* folder, std::vector<Entry>& list, VavoNode* node, bool files_only, bool recursive,
                  bool watch);
  // The node at the absolute path ("/" the root) becomes the watched node
  // and the watched-entry list empties; false, nothing changed, when the
  // folder, its files controller or the node is missing.
  bool WatchNode(BaseTransfer* folder, std::string_view path, bool recursive);
  // Lists the watched node now, or through a message posted to the core
  // thread, at most one a clock second (later requests wait for the tick).
  void UpdateNode(bool immediate);
  // Hands the watched node's listing to the listener. A watch whose tree
  // has gone (its files controller was replaced or dropped without the
  // folder telling) ends: the listener gets an empty listing.
  void RefreshWatchedNode();
  // Replaces the watched-entry list by the pairs (node, folder id) whose
  // folder has an initialised files controller; each is reported once at
  // the next tick.
  void SetWatchedEntries(const std::vector<std::pair<VavoNode*, uint64_t>>& nodes);
  // Queues the rename on the folder's files controller; the answer comes to
  // the listener.
  void RenameEntry(BaseTransfer* folder, const std::string& old_path, const std::string& new_path);
  // The first folder (not pending deletion, not a service folder, with an
  // initialised files controller) with an entry at the relative path, or
  // whose live file's temporary download path contains the text.
  std::unique_ptr<Entry> FindEntryByPath(std::string_view path);
  std::unique_ptr<Entry> FindEntryByTempPath(std::string_view text);
  std::function<bool(const Entry&, const Entry&)> CreateComparator() const {
    return MakeEntryComparator(sort_options_);
  }

  void Start() {}
  // The manager's own tick; the core listeners' tick does nothing here.
  using VavoCoreListener::OnSecondsTick;
  void OnSecondsTick();
  // Drops the watch, the records and the pending, recursive and files-only
  // flags; the sort options, the listener and the last refresh time stay.
  void Stop();

  // "/" for fewer than two components, else "/" and the parent's path.
  static std::string GetParentDirPath(std::string_view path);
  // The node is the root, or the path's leading components are the node's.
  static bool IsPathUnderNode(const VavoNode* node, std::string_view path);
  bool IsWatchedPath(std::string_view directory) const;
  bool IsWatchedNode(const BaseTransfer* folder, const VavoNode* node) const;

  // For a user interface's display.
  bool HasWatch() const { return watch_ != nullptr; }
  size_t CountWatchedEntries() const { return watched_entries_.size(); }
  bool IsRefreshPending() const { return refresh_pending_; }

  // VavoCoreListener.
  void OnTransferRemoved(BaseTransfer* transfer, bool flag) override;
  void OnFilesControllerCreated(BaseTransfer* transfer) override;
  void OnVavoFolderPathChanged(BaseTransfer* transfer) override;
  void OnFileDownloadCompleted(const VavoFileEntry& file, BaseTransfer* transfer, bool flag) override;
  void OnRemoteFileAdded(const VavoFileEntry& file, BaseTransfer* transfer, const PeerID& peer) override;
  void OnLocalFileAdded(const VavoFileEntry& file, BaseTransfer* transfer) override;
  void OnFileRenamed(const VavoFileEntry& file, const VavoFileEntry& previous, BaseTransfer* transfer) override;
  void OnRemoteFileRemoved(const VavoFileEntry& file, BaseTransfer* transfer, const PeerID& peer) override;
  void OnLocalFileRemoved(const VavoFileEntry& file, BaseTransfer* transfer) override;
  void OnLocalFileChanged(const VavoFileEntry& file, BaseTransfer* transfer) override;
  void OnRemoteFileChanged(const VavoFileEntry& file, BaseTransfer* transfer, const PeerID& peer) override;

  // RenameFileJobCallback.
  void OnRenameFailed(uint64_t folder_id, const std::string& source_path) override;
  void OnRenamed(uint64_t folder_id, VavoFileEntry* old_entry, VavoFileEntry* new_entry) override;

 private:
  struct WatchedNode {
    VavoNode* node;
    BaseTransfer* folder;
    // The controller whose tree holds node.
    std::weak_ptr<VavoFilesController> files;
  };
  struct WatchedEntry {
    VavoNode* node;
    BaseTransfer* folder;
    Entry entry;
    bool changed;
    std::weak_ptr<VavoFilesController> files;
  };

  bool IsWatchOn(const BaseTransfer* folder) const { return watch_ && watch_->folder == folder; }
  // The node's parent is the watched node or, recursive, any ancestor is.
  bool IsUnderWatchedNode(const VavoNode* node) const;
  // A file event: the watched directory lists again, elsewhere the shown
  // folder entries holding the path are marked.
  void OnFileEvent(const VavoFileEntry& file, BaseTransfer* transfer);
  void MarkChangedPath(std::string_view path);
  void RemoveFolderWatches(BaseTransfer* folder);
  void ClearChangedMarks();

  MessagePoster poster_;
  std::unique_ptr<WatchedNode> watch_;
  std::vector<WatchedEntry> watched_entries_;
  EntrySortOptions sort_options_;
  int64_t last_refresh_time_ = 0;
  bool refresh_pending_ = false;
  bool recursive_ = false;
  bool files_only_ = false;
  EntryControllerListener* listener_ = nullptr;  // not owned
};

}  // namespace zuza
