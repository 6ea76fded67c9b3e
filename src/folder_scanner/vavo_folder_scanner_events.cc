// The scanner's event table: notifications in, delays and coalescing, the
// per-second dispatch to the folders and the complements of renames.

#include <algorithm>
#include <utility>

#include "base/log.h"
#include "base/utf8.h"
#include "files/path_vector.h"
#include "folder_scanner/fs_event_subscriber.h"
#include "folder_scanner/vavo_folder_scanner.h"
#include "platform/clock_cache.h"

namespace zuza {

namespace {

constexpr uint8_t kNotifierFlags = 1;
// A record is due once now - due_base exceeds this; arming with d seconds
// stores now + d - kDueSpan. The same span keeps a finished record.
constexpr int64_t kDueSpan = 10;
constexpr int64_t kMaxBackoff = 10;

}  // namespace

bool VavoFolderScanner::ShouldSkipPath(const std::string& path) {
  return ignore_list.Matches(path) && !exceptions.Matches(path);
}

void VavoFolderScanner::OnNotifyChange(const char* kind, const std::string& path) {
  LogMaskedStrict(kLogScanner, "[%s] \"%s\"", kind, path.c_str());
  if (ShouldSkipPath(path)) return;
  AddEventLocked(path, kNotifierFlags);
}

void VavoFolderScanner::OnNotifyFileChange(const std::string& path) {
  OnNotifyChange("OnNotifyFileChange", path);
}

void VavoFolderScanner::OnNotifyAttrChange(const std::string& path) {
  OnNotifyChange("OnNotifyAttrChange", path);
}

void VavoFolderScanner::OnNotifyFileRename(const std::string& oldPath, const std::string& newPath) {
  LogMaskedStrict(kLogScanner, "[OnNotifyFileRename] \"%s\" -> \"%s\"", oldPath.c_str(), newPath.c_str());
  const bool old_skipped = ShouldSkipPath(oldPath);
  // A root moved out of sight has no new path: only its old one changed.
  const bool new_skipped = newPath.empty() || ShouldSkipPath(newPath);
  if (old_skipped && new_skipped) return;
  {
    const std::string& changed = new_skipped ? oldPath : newPath;
    const int64_t custom_delay = custom_delays.GetDelay(changed);
    std::lock_guard<std::mutex> lock(events_mutex);
    FsEvent& record = AddEvent(changed, kNotifierFlags, custom_delay);
    if (!old_skipped && !new_skipped) record.complement = oldPath;
  }
  std::vector<std::shared_ptr<FsEventSubscriber>> moved;
  std::lock_guard<std::mutex> folders_lock(folders_mutex);
  Node* node = FindNode(oldPath);
  if (!node || node == folders.GetRoot()) return;
  moved = ControllersBelow(node);
  if (const FCHolder* holder = node->GetData()) moved.push_back(holder->controller);
  std::lock_guard<std::mutex> events_lock(events_mutex);
  for (std::shared_ptr<FsEventSubscriber>& controller : moved) moved_roots.push_back(std::move(controller));
}

void VavoFolderScanner::AddEventLocked(const std::string& path, uint8_t flags) {
  // Asked before the lock: the delays file may be read again here.
  const int64_t custom_delay = custom_delays.GetDelay(path);
  std::lock_guard<std::mutex> lock(events_mutex);
  AddEvent(path, flags, custom_delay);
}

void VavoFolderScanner::NotifyPathChanged(const std::string& path, bool force) {
  AddEventLocked(path, force ? kNotifierFlags : 0);
}

VavoFolderScanner::FsEvent& VavoFolderScanner::AddEvent(const std::string& path, uint8_t flags,
                                                        int64_t custom_delay) {
  const int64_t now = CachedNow();
  auto [it, made] = events.try_emplace(path);
  FsEvent& record = it->second;
  record.last_change = ++change_count;
  if (flags != 0) record.last_notice = record.last_change;
  if (made) {
    record.created_at = now;
    record.flags = flags;
    if (custom_delay != 0) {
      record.delay = custom_delay;
      record.due_base = now + custom_delay - kDueSpan;
    }
    LookAt(path, record, record.due_base + kDueSpan);
    return record;
  }
  const bool pending = record.posted_at == 0;
  if (pending && flags == 0) return record;
  if (pending || record.done) {
    Rearm(record, custom_delay, now);
    LookAt(path, record, record.due_base + kDueSpan);
  }
  record.flags |= flags;
  return record;
}

void VavoFolderScanner::LookAt(const std::string& path, FsEvent& record, int64_t at) {
  if (at >= record.look_at) return;
  record.look_at = at;
  looks.push({at, path});
}

void VavoFolderScanner::FinishRecord(const std::string& path, FsEvent& record) {
  record.done = true;
  LookAt(path, record, record.posted_at + kDueSpan);
}

std::optional<uint64_t> VavoFolderScanner::DeliverNotifications() {
  if (!notifier_->TryDeliverQueued()) return std::nullopt;
  std::lock_guard<std::mutex> lock(events_mutex);
  return change_count;
}

void VavoFolderScanner::AcceptOwnChanges(const std::string& path, uint64_t mark) {
  std::lock_guard<std::mutex> lock(events_mutex);
  auto it = events.find(path);
  if (it == events.end()) return;
  FsEvent& record = it->second;
  if (record.posted_at == 0 && record.last_notice <= mark) record.own_through = change_count;
}

void VavoFolderScanner::Rearm(FsEvent& record, int64_t custom_delay, int64_t now) {
  const int64_t base = record.due_base != 0 ? record.due_base : record.created_at;
  int64_t delay;
  if (custom_delay != 0) {
    delay = custom_delay;
  } else if (record.delay != 0) {
    delay = std::min(record.delay * 2, kMaxBackoff);
  } else if (now == base) {
    delay = 1;
  } else {
    delay = std::min(now - base, kMaxBackoff);
  }
  record.posted_at = 0;
  record.due_base = now + delay - kDueSpan;
  record.done = false;
  record.delay = delay;
}

void VavoFolderScanner::PostComplement(const std::string& path, std::string_view suffix,
                                       std::unique_lock<std::mutex>& events_lock, FsEvent& record) {
  const std::string complement = record.complement;
  const uint8_t flags = record.flags;
  if (complement.empty()) return;
  events_lock.unlock();
  LogMaskedStrict(
      kLogScanner,
      "VavoFolderScanner: fs event for \"%s\" wasn't processed, posting event for complement \"%s\"%s",
      path.c_str(), complement.c_str(), std::string(suffix).c_str());
  AddEventLocked(complement, flags);
  events_lock.lock();
}

void VavoFolderScanner::SecondsTick() {
  std::vector<std::pair<std::string, FsEvent*>> due;
  std::vector<std::shared_ptr<FsEventSubscriber>> moved;
  {
    std::lock_guard<std::mutex> lock(events_mutex);
    if (events.empty()) return;
    const int64_t now = CachedNow();
    while (!looks.empty() && looks.top().at <= now) {
      const Look look = looks.top();
      looks.pop();
      const auto it = events.find(look.path);
      if (it == events.end() || it->second.look_at != look.at) continue;
      FsEvent& record = it->second;
      record.look_at = kNever;
      if (record.posted_at != 0) {
        // Looked at only once finished: kept for the due span, then gone.
        if (now - record.posted_at > kDueSpan - 1) {
          events.erase(it);
        } else {
          LookAt(look.path, record, record.posted_at + kDueSpan);
        }
        continue;
      }
      if (now - record.due_base <= kDueSpan - 1) {
        LookAt(look.path, record, record.due_base + kDueSpan);
        continue;
      }
      record.posted_at = now;
      if (record.last_change <= record.own_through && record.complement.empty()) {
        FinishRecord(look.path, record);
        continue;
      }
      due.emplace_back(look.path, &record);
    }
    moved.swap(moved_roots);
  }
  // In path order, as the table is ordered: a folder's checks of one second
  // run as they did when the tick walked the table.
  std::sort(due.begin(), due.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& [path, record] : due) ProcessEvent(path, *record);
  for (const std::shared_ptr<FsEventSubscriber>& controller : moved) controller->OnRootFolderEvent();
}

void VavoFolderScanner::ProcessEvent(const std::string& path, FsEvent& record) {
  if (!IsValidUtf8(path.c_str())) {
    LogMaskedStrict(kLogScanner, "VavoFolderScanner: Skiping file '%s' with invalid UTF8 file name",
                    path.c_str());
    // Finished like any other, so the record expires instead of staying
    // posted for good.
    std::lock_guard<std::mutex> lock(events_mutex);
    FinishRecord(path, record);
    return;
  }
  std::vector<std::shared_ptr<FsEventSubscriber>> containing;
  {
    std::lock_guard<std::mutex> lock(folders_mutex);
    const Node* node = folders.GetRoot();
    for (const std::string& component : PathVector(path, '/').tokens) {
      node = node->FindChild(component);
      if (!node) break;
      if (const FCHolder* holder = node->GetData();
          holder && holder->controller->GetVavoPath().size() < path.size())
        containing.push_back(holder->controller);
    }
  }
  uint8_t flags;
  {
    std::lock_guard<std::mutex> lock(events_mutex);
    flags = record.flags;
  }
  for (const std::shared_ptr<FsEventSubscriber>& controller : containing) {
    if (controller->ProcessFsEvent(path, flags)) continue;
    std::unique_lock<std::mutex> lock(events_mutex);
    FinishRecord(path, record);
    PostComplement(path, "", lock, record);
  }
  std::lock_guard<std::mutex> lock(events_mutex);
  FinishRecord(path, record);
}

void VavoFolderScanner::OnEventProcessed(const std::string& path, bool processed) {
  std::unique_lock<std::mutex> lock(events_mutex);
  auto it = events.find(path);
  if (it == events.end() || it->second.posted_at == 0) return;
  FinishRecord(path, it->second);
  if (!processed) PostComplement(path, " (cb)", lock, it->second);
}

}  // namespace zuza
