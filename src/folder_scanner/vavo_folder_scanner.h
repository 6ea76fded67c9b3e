#pragma once
// VavoFolderScanner: the one object of the process between the file-system
// notifier and the folders that watch their files. Folders register their
// sync paths; the scanner keeps them in a tree of path components and
// subscribes only the outermost ones with the notifier (a folder inside
// another is covered by the outer one's recursive subscription). Every
// notification becomes a record of the event table, one per path, delayed
// and coalesced there, and once a second the tick hands the due records to
// every registered folder that strictly contains the path.
//
// Delays: a path's first notification is due at once; each further one while
// the record waits re-arms it with a delay that starts from the time since
// the record was made (1 s for a burst within one second) and doubles up to
// 10 s; a path with a custom delay (the storage folder's FileDelayConfig)
// waits exactly that long after each notification. A record stays 10 s after
// its dispatch has ended, so a quick later change is delayed too, then goes.
// A record that waits only for changes its folder made itself, and has
// read back since (a file it has just received), is finished without a
// dispatch when it falls due: the folder's check of it would find nothing.
//
// A rename within the watched folders is one record for the new path that
// carries the old one as its complement: a folder that refuses the new path
// gets the old one as an event of its own. A rename of a registered folder's
// root (or of a folder above it) runs that folder's root-moved check after
// the next tick's dispatches.
//
// Threads: the notifier's watcher thread runs the callbacks; the core
// message thread registers folders and runs the tick; a folder's check job
// reports on whichever thread it ends. folders_mutex guards the tree and is
// held across the notifier's subscribe calls; events_mutex guards the event
// table and moved_roots. Where both are held folders_mutex comes first. The
// tick calls the folders with neither held.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <queue>
#include <string>
#include <string_view>
#include <vector>

#include "entries/vavo_tree.h"
#include "notifier/vavo_folder_notify.h"
#include "notifier/vavo_folder_notify_callback.h"
#include "pattern_lists/custom_delays_list.h"
#include "pattern_lists/pattern_list.h"
#include "pattern_lists/vavo_ignore_list.h"

namespace zuza {

class FsEventSubscriber;

class VavoFolderScanner final : public VavoFolderNotifyCallback {
 public:
  // The payload of a tree node: the folder whose sync path ends there.
  struct FCHolder {
    std::shared_ptr<FsEventSubscriber> controller;
  };

  // One path's record in the event table. Times are CachedNowSeconds.
  struct FsEvent {
    // Due once now - due_base > 9; 0 is due at once.
    int64_t due_base = 0;
    // 0 until the tick posts it.
    int64_t posted_at = 0;
    int64_t created_at = 0;
    // The delay of the last arming; 0 before any.
    int64_t delay = 0;
    // The dispatch of the posted event has ended.
    bool done = false;
    uint8_t flags = 0;
    // A path posted on its own when a folder refuses this one; may be empty.
    std::string complement;
    // The table's change count at the record's last request, and at its
    // last one with flags (a notification, or a forced report).
    uint64_t last_change = 0;
    uint64_t last_notice = 0;
    // The record's requests up to this count need no check: its folder
    // made the changes itself and compared what it read back since.
    uint64_t own_through = 0;
    // When the tick looks at the record next: when it falls due, or when
    // its finished dispatch has been kept long enough. None while its
    // dispatch runs.
    int64_t look_at = kNever;
  };
  static constexpr int64_t kNever = INT64_MAX;

  // Reads the custom delays from the storage folder, so the storage path
  // must be set. Starts the notifier's watcher thread.
  VavoFolderScanner();
  // Stops the notifier first, so no callback runs during destruction.
  ~VavoFolderScanner();
  VavoFolderScanner(const VavoFolderScanner&) = delete;
  VavoFolderScanner& operator=(const VavoFolderScanner&) = delete;

  // The folder registry. path is the folder's sync path; a folder is
  // subscribed recursively only while it is not scanned periodically.
  void AddFilesController(const std::string& path, std::shared_ptr<FsEventSubscriber> controller,
                          bool subscribe_recursively);
  // Looked up by the controller's sync path; nothing when another folder,
  // or none, is registered there.
  void RemoveFilesController(const FsEventSubscriber& controller);
  // Whether a registered folder lies above or below the path (the folder at
  // the path itself does not count).
  bool HasNestedFolders(std::string_view path);
  // False when some registered folder on the path's way down does not
  // ignore it; a path that no registered folder contains is ignored.
  bool IsPathIgnored(const std::string& path);

  // The notifier callbacks (watcher thread).
  void OnNotifyFileChange(const std::string& path) override;
  void OnNotifyAttrChange(const std::string& path) override;
  void OnNotifyFileRename(const std::string& oldPath, const std::string& newPath) override;

  // Records a change of the path (flags are ORed into its record). Any
  // thread; a folder asks for a path to be checked again later through it.
  void AddEventLocked(const std::string& path, uint8_t flags);
  // A change its owner made itself (the my-devices folder's record files):
  // the path is checked again after the usual delay. Forced, it carries the
  // notifier's flag, so a record still waiting is re-armed with it;
  // unforced, a waiting record is left as it is. Any thread.
  void NotifyPathChanged(const std::string& path, bool force);
  // For a folder that has changed a path itself and is about to read it
  // back: the notifications of everything changed before the call reach the
  // event table first. The answer is the table's change count so far, the
  // mark for AcceptOwnChanges; none while the notifier's watcher is in the
  // middle of its own delivery (a writer is not held up by it, and its path
  // is then checked as usual). Any thread that holds none of the scanner's
  // locks.
  std::optional<uint64_t> DeliverNotifications();
  // The notifications of the path up to the mark were of its folder's own
  // changes, and the folder has just found that what it read back after
  // them is what its entry now records: a record that waits only for them,
  // and for checks the folder asked for before this call, needs no check.
  // It is finished at its due time without a dispatch (kept as long as a
  // dispatched one, so a later change is delayed as before). A notification
  // after the mark, a request after this call, or a rename's complement
  // keeps the dispatch. Any thread.
  void AcceptOwnChanges(const std::string& path, uint64_t mark);
  // A folder's check job reports whether it processed the scanner's event
  // for the path (false also when it ends without reporting).
  void OnEventProcessed(const std::string& path, bool processed);
  // Once a second on the core message thread.
  void SecondsTick();

  // The folder controller has the notifier watch its preferences folder
  // too, after registering.
  VavoFolderNotify& notifier() { return *notifier_; }

 private:
  using FolderTree = VavoTree<FCHolder>;
  using Node = FolderTree::Node;

  // folders_mutex held: the node of the path, or null.
  Node* FindNode(std::string_view path) const;
  // folders_mutex held: whether a node with a holder lies between the
  // node's parent and the root (not included).
  static bool HasHolderAbove(const Node* node);
  static void SetHolder(Node* node, std::shared_ptr<FsEventSubscriber> controller);
  // The controllers of the node's subtree, the node itself left out, each
  // child's subtree before the child.
  static std::vector<std::shared_ptr<FsEventSubscriber>> ControllersBelow(const Node* node);

  bool ShouldSkipPath(const std::string& path);
  void OnNotifyChange(const char* kind, const std::string& path);

  // events_mutex held. The record of the path, made or re-armed;
  // custom_delay is the path's, asked before the lock was taken.
  FsEvent& AddEvent(const std::string& path, uint8_t flags, int64_t custom_delay);
  static void Rearm(FsEvent& record, int64_t custom_delay, int64_t now);
  // events_lock holds events_mutex and does again on return; it is let go
  // while the complement of the path's record, if any, is posted.
  void PostComplement(const std::string& path, std::string_view suffix,
                      std::unique_lock<std::mutex>& events_lock, FsEvent& record);

  void ProcessEvent(const std::string& path, FsEvent& record);
  // events_mutex held. The tick looks at the path's record at the time, or
  // earlier if it already would.
  void LookAt(const std::string& path, FsEvent& record, int64_t at);
  // events_mutex held: the record's dispatch has ended; it is kept for the
  // due span from its posting.
  void FinishRecord(const std::string& path, FsEvent& record);

  std::mutex folders_mutex;
  FolderTree folders{'/'};

  std::mutex events_mutex;
  // Keyed by the path as reported; ordered as strcmp orders. Only the tick
  // erases, so a record's address stays valid while the tick dispatches it.
  std::map<std::string, FsEvent> events;
  // The times the tick looks at records, earliest first: it visits only
  // the records that fall due or expire, not the whole table each second.
  // An entry whose time is not its record's look_at is stale (the record
  // was re-armed, or made again, since) and is passed over.
  struct Look {
    int64_t at;
    std::string path;
    bool operator>(const Look& other) const { return at > other.at; }
  };
  std::priority_queue<Look, std::vector<Look>, std::greater<Look>> looks;
  // Counts every change recorded, so a mark tells which came before it.
  uint64_t change_count = 0;
  std::vector<std::shared_ptr<FsEventSubscriber>> moved_roots;

  VavoIgnoreList ignore_list;
  PatternList exceptions;
  CustomDelaysList custom_delays;
  // Last member: destroyed first, and made once everything it calls exists.
  std::unique_ptr<VavoFolderNotify> notifier_;
};

}  // namespace zuza
