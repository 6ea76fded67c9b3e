#pragma once
// VavoFolderNotify: tells the folder scanner which paths inside its folders
// changed, from Linux inotify. One inotify instance, one watch per folder (the
// subscribed roots and the folders below them), one watcher thread that reads
// and decodes the events, turns each into a full path and pairs the two
// halves of a move; a half whose partner does not come within 3 seconds of
// the cached wall clock counts as a move in or out.
//
// Threads: Subscribe, RemoveFolder and WatchNewFolder may be called from any
// thread; they and the watcher share the watch tables under one lock. Every
// callback call runs on the watcher thread, or on the thread that asks for
// TryDeliverQueued, never under that lock; the event buffer and the pending
// moves belong to whichever of them delivers (delivery_mutex). The callback
// is not owned and must outlive the notifier (its owner, the scanner, holds
// the notifier).
//
// Failures are logged in debug category 4 and never stop the daemon: without
// inotify no change is delivered and the periodic rescan finds everything;
// a folder that cannot be watched is left to the rescan, and when the
// system's watches are used up SE_FS_TOO_MANY_SUBSCRIPTIONS stays in the core
// error registry until a later watch succeeds.

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/thread_record.h"
#include "platform/unique_fd.h"

namespace zuza {

class VavoFolderNotifyCallback;

class VavoFolderNotify {
 public:
  // inotify_add_watch, replaceable so a test can make the system's watches
  // run out.
  using AddWatchFunction = std::function<int(int fd, const char* path, uint32_t mask)>;

  // Starts the watcher thread (not when inotify cannot be had).
  explicit VavoFolderNotify(VavoFolderNotifyCallback* callback, AddWatchFunction add_watch = {});
  // Stops and joins the watcher, then closes the descriptors.
  ~VavoFolderNotify();
  VavoFolderNotify(const VavoFolderNotify&) = delete;
  VavoFolderNotify& operator=(const VavoFolderNotify&) = delete;

  // Makes path a root and watches it, with every folder below it when
  // recursively (links are not followed).
  void Subscribe(const std::string& path, bool recursively);
  // Drops the watch of path and of every folder added below it.
  void RemoveFolder(const std::string& path);
  // Watches a folder just found or created below a watched one; nothing when
  // it is watched already or its parent is not.
  void WatchNewFolder(const std::string& path);
  // Makes, on the calling thread, the callback calls of every event the
  // kernel has queued so far, as the watcher would: once it returns true,
  // each change made before the call has reached the callback. False, with
  // nothing done, while the watcher is delivering: the caller does not wait
  // for its pass. The caller holds none of the locks the callback takes.
  // True at once without inotify.
  bool TryDeliverQueued();

 private:
  struct PendingMove {
    std::string path;
    uint32_t cookie;
    int64_t time;  // CachedWallClockSeconds when the move left
    bool isFolder;
  };

  // The watch descriptor, or -1 (logged).
  int AddWatch(const std::string& path, int parentWatch);
  void AddWatchRecursive(const std::string& path, int parentWatch);
  // The caller holds mutex.
  void RemoveWatch(const std::string& path);
  void RenameWatch(const std::string& oldPath, const std::string& newPath);
  std::optional<std::string> GetPathOfWatch(int watch, std::string_view name);

  void WatcherThread();
  // Everything queued on the descriptor, into eventBuffer.
  void ReadEvents();
  // Hands each record of eventBuffer, in order, to HandleEvent.
  void DecodeEvents();
  void HandleEvent(int watch, uint32_t mask, uint32_t cookie, std::string_view name);
  void HandleFileEvent(int watch, uint32_t mask, uint32_t cookie, std::string_view name);
  void HandleFolderEvent(int watch, uint32_t mask, uint32_t cookie, std::string_view name);
  // The oldest pending move with the cookie, taken out of the list.
  std::optional<PendingMove> TakePendingMove(uint32_t cookie);
  void ExpirePendingMoves();

  std::mutex mutex;  // guards the watch tables
  ThreadRecord watcherThread;
  bool threadRunning = false;
  VavoFolderNotifyCallback* const callback;
  const AddWatchFunction addWatch;
  UniqueFd inotifyFd;
  UniqueFd wakeFd;  // an eventfd the destructor writes to end the watcher's wait

  std::map<std::string, int> pathToWatch;
  std::map<int, std::string> watchToPath;
  std::map<int, std::vector<int>> watchChildren;
  std::map<int, int> watchParent;  // roots have no entry
  std::set<std::string> roots;

  // Held while events are read and delivered, so that they reach the
  // callback once each and in the kernel's order.
  std::mutex delivery_mutex;
  std::list<PendingMove> pendingMoves;
  std::vector<uint8_t> eventBuffer;

  std::atomic<bool> stopRequested{false};
};

// folder and name with one "/" between them (none added after a trailing one).
std::string JoinFolderAndName(std::string_view folder, std::string_view name);

}  // namespace zuza
