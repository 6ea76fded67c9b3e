#include "notifier/vavo_folder_notify.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <utility>

#include "base/log.h"
#include "core/core_state.h"
#include "files/directory_iterator.h"
#include "files/path_vector.h"
#include "files/vavo_file_info.h"
#include "notifier/inotify_event_mask.h"
#include "notifier/vavo_folder_notify_callback.h"
#include "platform/clock_cache.h"
#include "platform/thread_name.h"

namespace zuza {

namespace {

constexpr uint32_t kLogCategory = 4;
// IN_MODIFY, IN_ATTRIB, IN_CLOSE_WRITE, IN_MOVED_FROM, IN_MOVED_TO, IN_CREATE,
// IN_DELETE, IN_DELETE_SELF, IN_MOVE_SELF.
constexpr uint32_t kWatchMask = 0xFCE;
// The events about an entry of a watched folder that the file handler takes.
constexpr uint32_t kFileEventMask =
    IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO | IN_CREATE | IN_DELETE;
constexpr size_t kReadChunk = 32768;
constexpr int kWaitMilliseconds = 1000;
constexpr int64_t kMoveExpirySeconds = 3;

void ReportWatchesExhausted() {
  if (CoreState* state = GetCoreState())
    state->AddError(BaseError::ErrorType::kError, VAVO_ERROR::SE_FS_TOO_MANY_SUBSCRIPTIONS, "", 5, 0);
}

void WithdrawWatchesExhausted() {
  if (CoreState* state = GetCoreState()) state->RemoveError(VAVO_ERROR::SE_FS_TOO_MANY_SUBSCRIPTIONS, 0);
}

}  // namespace

std::string JoinFolderAndName(std::string_view folder, std::string_view name) {
  std::string joined(folder);
  if (!joined.ends_with('/')) joined += '/';
  joined += name;
  return joined;
}

VavoFolderNotify::VavoFolderNotify(VavoFolderNotifyCallback* callback, AddWatchFunction add_watch)
    : callback(callback), addWatch(add_watch ? std::move(add_watch) : AddWatchFunction(inotify_add_watch)) {
  inotifyFd.Reset(inotify_init1(IN_CLOEXEC));
  if (!inotifyFd) {
    LogMasked(kLogCategory, "VavoFolderNotify: Error while initializing inotify. errno=%d", errno);
    return;
  }
  const int flags = fcntl(inotifyFd.Get(), F_GETFL);
  if (flags == -1) {
    LogMasked(kLogCategory, "VavoFolderNotify: Error while making notitifer fd non-blocking. errno=%d",
              errno);
  } else {
    fcntl(inotifyFd.Get(), F_SETFL, flags | O_NONBLOCK);
  }
  wakeFd.Reset(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  eventBuffer.reserve(kReadChunk);
  CpuSet any_cpu;
  ClearCpuSet(&any_cpu);
  threadRunning = StartThreadFunction(
      &watcherThread, [this] { WatcherThread(); }, nullptr, any_cpu);
  if (!threadRunning) LogMasked(kLogCategory, "VavoFolderNotify: Error while creating thread in Notifier");
}

VavoFolderNotify::~VavoFolderNotify() {
  // The descriptors stay open until the watcher has ended: closed earlier,
  // their numbers could be reused by another open and the watcher would read
  // someone else's data.
  stopRequested = true;
  if (!threadRunning) return;
  const uint64_t one = 1;
  // Should the wake-up fail, the watcher sees the flag after its wait.
  const ssize_t written = write(wakeFd.Get(), &one, sizeof(one));
  (void)written;
  JoinThread(&watcherThread);
  threadRunning = false;
}

void VavoFolderNotify::Subscribe(const std::string& path, bool recursively) {
  {
    std::lock_guard<std::mutex> lock(mutex);
    roots.insert(path);
  }
  if (recursively) {
    AddWatchRecursive(path, -1);
  } else {
    AddWatch(path, -1);
  }
}

void VavoFolderNotify::RemoveFolder(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex);
  RemoveWatch(path);
}

void VavoFolderNotify::WatchNewFolder(const std::string& path) {
  int parentWatch;
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (pathToWatch.contains(path)) return;
    auto parent = pathToWatch.find(PathVector(path, '/').GetParentPath());
    if (parent == pathToWatch.end()) return;
    parentWatch = parent->second;
  }
  AddWatch(path, parentWatch);
}

int VavoFolderNotify::AddWatch(const std::string& path, int parentWatch) {
  int watch;
  int error = 0;
  {
    std::lock_guard<std::mutex> lock(mutex);
    watch = addWatch(inotifyFd.Get(), path.c_str(), kWatchMask);
    if (watch == -1) {
      error = errno;
    } else {
      pathToWatch[path] = watch;
      watchToPath[watch] = path;
      if (parentWatch != -1) {
        watchChildren[parentWatch].push_back(watch);
        watchParent[watch] = parentWatch;
      }
    }
  }
  if (watch == -1) {
    if (error == ENOSPC) ReportWatchesExhausted();
    LogMaskedStrict(kLogCategory, "VavoFolderNotify: Error while adding watch for %s. errno=%d", path.c_str(),
                    error);
    return -1;
  }
  WithdrawWatchesExhausted();
  LogMaskedStrict(kLogCategory, "VavoFolderNotify: Added path=%s with fd=%d", path.c_str(), watch);
  return watch;
}

void VavoFolderNotify::AddWatchRecursive(const std::string& path, int parentWatch) {
  std::deque<std::pair<std::string, int>> queue;
  queue.emplace_back(path, parentWatch);
  while (!queue.empty()) {
    auto [folder, parent] = std::move(queue.front());
    queue.pop_front();
    const int watch = AddWatch(folder, parent);
    if (watch == -1) continue;
    for (DirectoryIterator it(folder); !it.AtEnd(); it.Next()) {
      if (it->GetError() != 0) {
        LogMasked(kLogCategory, "VavoFolderNotify: Unable to iterate over folder \"%s\" - error: %d",
                  folder.c_str(), it->GetError());
        break;
      }
      // The listing's type answers for folders, files and links; only an
      // entry it cannot tell is looked at.
      const DirectoryEntryType type = it->GetEntryType();
      const bool isFolder =
          type == DirectoryEntryType::kDirectory ||
          (type == DirectoryEntryType::kUnknown &&
           GetVavoFileInfoFromEnum(folder, *it).GetEntryType() == FileEntryType::kDirectory);
      if (isFolder) queue.emplace_back(JoinFolderAndName(folder, it->GetName()), watch);
    }
  }
}

void VavoFolderNotify::RemoveWatch(const std::string& path) {
  LogMaskedStrict(kLogCategory, "VavoFolderNotify: Removing folder %s from inotify", path.c_str());
  auto found = pathToWatch.find(path);
  if (found == pathToWatch.end()) return;
  const int watch = found->second;
  if (inotify_rm_watch(inotifyFd.Get(), watch) != 0) {
    LogMaskedStrict(kLogCategory, "VavoFolderNotify: has not been subscribed to \"%s\"", path.c_str());
  }
  roots.erase(path);  // before the map entry goes: path may be its key
  pathToWatch.erase(found);
  watchToPath.erase(watch);
  // Out of the parent's list too, or a parent whose sub-folders come and go
  // would collect descriptors without end.
  if (auto parent = watchParent.find(watch); parent != watchParent.end()) {
    if (auto siblings = watchChildren.find(parent->second); siblings != watchChildren.end()) {
      std::erase(siblings->second, watch);
    }
    watchParent.erase(parent);
  }
  auto children = watchChildren.find(watch);
  if (children == watchChildren.end()) return;
  const std::vector<int> childWatches = std::move(children->second);
  watchChildren.erase(children);
  for (int child : childWatches) {
    auto childPath = watchToPath.find(child);
    if (childPath != watchToPath.end()) RemoveWatch(std::string(childPath->second));
  }
}

void VavoFolderNotify::RenameWatch(const std::string& oldPath, const std::string& newPath) {
  std::lock_guard<std::mutex> lock(mutex);
  if (!pathToWatch.contains(oldPath)) return;
  // The folders below move with it: their recorded paths take the new
  // prefix, or their later events would name paths that are gone.
  const std::string oldPrefix = JoinFolderAndName(oldPath, "");
  std::vector<std::pair<std::string, int>> moved;
  moved.emplace_back(newPath, pathToWatch[oldPath]);
  pathToWatch.erase(oldPath);
  for (auto it = pathToWatch.lower_bound(oldPrefix);
       it != pathToWatch.end() && it->first.starts_with(oldPrefix);) {
    moved.emplace_back(JoinFolderAndName(newPath, std::string_view(it->first).substr(oldPrefix.size())),
                       it->second);
    it = pathToWatch.erase(it);
  }
  for (auto& [path, watch] : moved) {
    watchToPath[watch] = path;
    pathToWatch[std::move(path)] = watch;
  }
  // A root subscribed inside the moved folder moves too, or its own later
  // move would not be recognised as a root's.
  std::vector<std::string> movedRoots;
  if (roots.erase(oldPath) != 0) movedRoots.push_back(newPath);
  for (auto it = roots.lower_bound(oldPrefix); it != roots.end() && it->starts_with(oldPrefix);) {
    movedRoots.push_back(JoinFolderAndName(newPath, std::string_view(*it).substr(oldPrefix.size())));
    it = roots.erase(it);
  }
  roots.insert(movedRoots.begin(), movedRoots.end());
}

std::optional<std::string> VavoFolderNotify::GetPathOfWatch(int watch, std::string_view name) {
  std::lock_guard<std::mutex> lock(mutex);
  auto found = watchToPath.find(watch);
  if (found == watchToPath.end()) return std::nullopt;
  return JoinFolderAndName(found->second, name);
}

void VavoFolderNotify::WatcherThread() {
  SetCurrentThreadName("folder-watch");
  while (!stopRequested) {
    pollfd waits[] = {{inotifyFd.Get(), POLLIN, 0}, {wakeFd.Get(), POLLIN, 0}};
    const int ready = poll(waits, 2, kWaitMilliseconds);
    if (stopRequested) return;
    std::lock_guard<std::mutex> delivering(delivery_mutex);
    if (ready == -1) {
      LogMasked(kLogCategory, "VavoFolderNotify: select in watcher thread returned -1. errno=%d", errno);
    } else if (waits[0].revents & POLLIN) {
      ReadEvents();
      DecodeEvents();
    }
    ExpirePendingMoves();
  }
}

bool VavoFolderNotify::TryDeliverQueued() {
  if (!inotifyFd) return true;
  std::unique_lock<std::mutex> delivering(delivery_mutex, std::try_to_lock);
  if (!delivering) return false;
  ReadEvents();
  DecodeEvents();
  return true;
}

void VavoFolderNotify::ReadEvents() {
  eventBuffer.clear();
  for (;;) {
    const size_t used = eventBuffer.size();
    eventBuffer.resize(used + kReadChunk);
    const ssize_t got = read(inotifyFd.Get(), eventBuffer.data() + used, kReadChunk);
    eventBuffer.resize(used + (got > 0 ? static_cast<size_t>(got) : 0));
    if (got <= 0) return;
  }
}

void VavoFolderNotify::DecodeEvents() {
  size_t offset = 0;
  inotify_event event;
  while (eventBuffer.size() - offset >= sizeof(event)) {
    std::memcpy(&event, eventBuffer.data() + offset, sizeof(event));
    offset += sizeof(event);
    if (eventBuffer.size() - offset < event.len) return;
    const char* name = reinterpret_cast<const char*>(eventBuffer.data() + offset);
    offset += event.len;
    // The name is padded with NUL bytes to its length.
    HandleEvent(event.wd, event.mask, event.cookie, std::string_view(name, strnlen(name, event.len)));
  }
}

void VavoFolderNotify::HandleEvent(int watch, uint32_t mask, uint32_t cookie, std::string_view name) {
  const std::string maskText = EventMaskToText(mask);
  if (name.empty()) {
    LogMaskedStrict(kLogCategory, "VavoFolderNotify: VavoFolderNotify: <empty>, event = \"%s\"",
                    maskText.c_str());
  } else {
    LogMaskedStrict(kLogCategory, "VavoFolderNotify: VavoFolderNotify: \"%s\", event = \"%s\"",
                    std::string(name).c_str(), maskText.c_str());
  }
  if (mask & IN_MOVE_SELF) HandleFolderEvent(watch, mask, cookie, name);
  if (name.empty()) return;
  if (mask & IN_ATTRIB) {
    if (std::optional<std::string> path = GetPathOfWatch(watch, name)) callback->OnNotifyAttrChange(*path);
  }
  if (mask & IN_ISDIR) {
    HandleFolderEvent(watch, mask, cookie, name);
  } else {
    HandleFileEvent(watch, mask, cookie, name);
  }
}

void VavoFolderNotify::HandleFileEvent(int watch, uint32_t mask, uint32_t cookie, std::string_view name) {
  if (!(mask & kFileEventMask)) return;
  std::optional<std::string> path = GetPathOfWatch(watch, name);
  if (!path) return;
  if (mask & IN_DELETE) {
    callback->OnNotifyFileChange(*path);
  } else if (mask & IN_MOVED_FROM) {
    pendingMoves.push_back({std::move(*path), cookie, CachedWallClockSeconds.load(), (mask & IN_ISDIR) != 0});
  } else if (mask & IN_MOVED_TO) {
    if (std::optional<PendingMove> from = TakePendingMove(cookie)) {
      callback->OnNotifyFileRename(from->path, *path);
    } else {
      callback->OnNotifyFileChange(*path);
    }
  } else {
    callback->OnNotifyFileChange(*path);
  }
}

void VavoFolderNotify::HandleFolderEvent(int watch, uint32_t mask, uint32_t cookie, std::string_view name) {
  if (mask & (IN_CREATE | IN_DELETE)) {
    std::optional<std::string> path = GetPathOfWatch(watch, name);
    if (!path) return;
    if (mask & IN_DELETE) {
      std::lock_guard<std::mutex> lock(mutex);
      RemoveWatch(*path);
    } else {
      // Watched before the scanner hears of it, so nothing made inside it
      // from now on is missed; its sub-folders are watched as scans reach them.
      AddWatch(*path, watch);
    }
    callback->OnNotifyFileChange(*path);
  } else if (mask & IN_MOVED_FROM) {
    std::optional<std::string> path = GetPathOfWatch(watch, name);
    if (!LOG_ASSERT(path)) return;
    pendingMoves.push_back({std::move(*path), cookie, CachedWallClockSeconds.load(), true});
  } else if (mask & IN_MOVED_TO) {
    std::optional<std::string> path = GetPathOfWatch(watch, name);
    if (!LOG_ASSERT(path)) return;
    if (std::optional<PendingMove> from = TakePendingMove(cookie)) {
      callback->OnNotifyFileRename(from->path, *path);
      RenameWatch(from->path, *path);
    } else {
      // Watched first, as a created folder is: the scanner may act on the
      // change at once.
      AddWatch(*path, watch);
      callback->OnNotifyFileChange(*path);
    }
  } else if (mask & IN_MOVE_SELF) {
    std::optional<std::string> root;
    {
      std::lock_guard<std::mutex> lock(mutex);
      auto found = watchToPath.find(watch);
      if (found != watchToPath.end() && roots.contains(found->second)) root = found->second;
    }
    if (root) callback->OnNotifyFileRename(*root, "");
  }
}

std::optional<VavoFolderNotify::PendingMove> VavoFolderNotify::TakePendingMove(uint32_t cookie) {
  for (auto it = pendingMoves.begin(); it != pendingMoves.end(); ++it) {
    if (it->cookie != cookie) continue;
    PendingMove move = std::move(*it);
    pendingMoves.erase(it);
    return move;
  }
  return std::nullopt;
}

void VavoFolderNotify::ExpirePendingMoves() {
  while (!pendingMoves.empty() && CachedWallClockSeconds - pendingMoves.front().time >= kMoveExpirySeconds) {
    PendingMove move = std::move(pendingMoves.front());
    pendingMoves.pop_front();
    callback->OnNotifyFileChange(move.path);
    if (move.isFolder) {
      std::lock_guard<std::mutex> lock(mutex);
      RemoveWatch(move.path);
    }
  }
}

}  // namespace zuza
