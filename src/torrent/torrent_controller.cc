#include "torrent/torrent_controller.h"

#include <algorithm>
#include <utility>

#include "base/bytevector.h"
#include "base/log.h"
#include "core/core_sequence.h"
#include "files_controller/vavo_files_controller.h"
#include "torrent/base_torrent_file.h"

namespace zuza {

namespace {

constexpr char kAssertSource[] = "torrent/TorrentController";

bool SameShare(const BaseTorrentFile& torrent, std::span<const uint8_t> share_id) {
  return std::ranges::equal(torrent.share_id, share_id);
}

// The path the controller indexes a torrent under: its entry's path on disk;
// once the tree entry is gone, the name the torrent was made with, which is
// that path as it was then.
std::string IndexKey(const BaseTorrentFile& torrent) {
  if (const VavoFileEntry* tree_entry = torrent.entry_ref.Resolve()) return tree_entry->GetPathOnDisk();
  return torrent.name;
}

// Takes the torrent out of an index of the torrents under a key.
template <typename Index, typename Key>
void EraseIndexed(Index& index, const Key& key, const BaseTorrentFile* torrent) {
  const auto [first, last] = index.equal_range(key);
  const auto it = std::find_if(first, last, [torrent](const auto& item) { return item.second == torrent; });
  if (it != last) index.erase(it);
}

}  // namespace

class TorrentController::WalkScope {
 public:
  explicit WalkScope(TorrentController* controller) : controller_(controller) { ++controller_->walk_depth_; }
  ~WalkScope() {
    if (--controller_->walk_depth_ == 0) controller_->RunDeferredDeletes();
  }
  WalkScope(const WalkScope&) = delete;
  WalkScope& operator=(const WalkScope&) = delete;

 private:
  TorrentController* controller_;
};

TorrentController::TorrentController() = default;

TorrentController::~TorrentController() = default;

void TorrentController::AddTorrent(std::unique_ptr<BaseTorrentFile> torrent) {
  ZUZA_DCHECK_CORE_LOCKED();
  BaseTorrentFile* added = torrent.get();
  added->controller_key = IndexKey(*added);
  // After the torrents of the same path loaded before it.
  by_path_.emplace(added->controller_key, added);
  added->controller_entry = added->entry_ref.entry;
  by_entry_.emplace(added->controller_entry, added);
  torrents_.push_back(std::move(torrent));
  if (max_priority_ < added->priority) {
    LogMasked(kLogFiles, "TC: change prio from %d to %d (tf load)", max_priority_, added->priority);
    max_priority_ = added->priority;
  }
  if (added->present_locally) ++present_count_;
}

void TorrentController::TryDelete(BaseTorrentFile* torrent) {
  ZUZA_DCHECK_CORE_LOCKED();
  if (walk_depth_ > 0) {
    // The walker may be inside this torrent's own call.
    if (std::ranges::find(deferred_deletes_, torrent) == deferred_deletes_.end())
      deferred_deletes_.push_back(torrent);
    return;
  }
  // Membership first: a pointer the controller no longer holds is not read.
  const auto it =
      std::ranges::find_if(torrents_, [torrent](const auto& held) { return held.get() == torrent; });
  if (it == torrents_.end() || !torrent->CheckCanDelete()) return;
  EraseAt(static_cast<size_t>(it - torrents_.begin()));
}

void TorrentController::Tick() {
  ZUZA_DCHECK_CORE_LOCKED();
  unwritten_by_drive_.clear();
  WalkScope walk(this);
  for (size_t index = 0; index < torrents_.size();) {
    BaseTorrentFile* torrent = torrents_[index].get();
    torrent->PrintState();
    if (torrent->ShouldUnload()) {
      LogMasked(kLogFiles, "TC: Force unloading torrent %s", torrent->name.c_str());
      torrent->Remove("unloadable");
    } else if (max_priority_ > torrent->priority && torrent->state == BaseTorrentFile::State::kDownload) {
      LogMasked(kLogFiles, "TC: Force unloading unprioritized torrent %s", torrent->name.c_str());
      torrent->Remove("priority");
    }
    torrent->Tick();
    if (torrent->CheckCanDelete()) {
      if (walk_depth_ == 1) {
        // The next torrent moves into this place and is visited next.
        EraseAt(index);
        continue;
      }
      // An outer walk holds positions in the list: it goes after that walk.
      TryDelete(torrent);
    } else {
      const int64_t drive = torrent->controller ? torrent->controller->GetDiskIoKey() : torrent->drive_id;
      unwritten_by_drive_[drive] += torrent->GetUnwrittenBytes();
    }
    ++index;
  }
}

void TorrentController::UnloadAll() {
  ZUZA_DCHECK_CORE_LOCKED();
  ForEachTorrent([](BaseTorrentFile& torrent) { torrent.Remove("unload all"); });
}

void TorrentController::UnloadWhere(const std::function<bool(const BaseTorrentFile&)>& pick,
                                    std::string_view reason) {
  ZUZA_DCHECK_CORE_LOCKED();
  ForEachTorrent([&pick, reason](BaseTorrentFile& torrent) {
    if (pick(torrent)) torrent.Remove(reason);
  });
}

bool TorrentController::RemoveTorrent(const VavoFileEntry* entry, std::string_view reason) {
  ZUZA_DCHECK_CORE_LOCKED();
  BaseTorrentFile* torrent = FindTorrent(entry);
  if (!torrent) return false;
  WalkScope walk(this);
  torrent->Remove(reason);
  return true;
}

BaseTorrentFile* TorrentController::FindTorrent(const VavoFileEntry* entry) const {
  ZUZA_DCHECK_CORE_LOCKED();
  const auto it = by_entry_.lower_bound(entry);
  return it == by_entry_.end() || it->first != entry ? nullptr : it->second;
}

BaseTorrentFile* TorrentController::FindTorrentByPath(std::string_view path) const {
  ZUZA_DCHECK_CORE_LOCKED();
  const auto it = by_path_.lower_bound(path);
  return it == by_path_.end() || it->first != path ? nullptr : it->second;
}

uint64_t TorrentController::FindValueByKey(int64_t drive_id) const {
  ZUZA_DCHECK_CORE_LOCKED();
  const auto it = unwritten_by_drive_.find(drive_id);
  return it == unwritten_by_drive_.end() ? 0 : it->second;
}

bool TorrentController::HasTorrentsForShare(std::span<const uint8_t> share_id) const {
  ZUZA_DCHECK_CORE_LOCKED();
  return std::ranges::any_of(torrents_,
                             [share_id](const auto& torrent) { return SameShare(*torrent, share_id); });
}

void TorrentController::SetPriorityForShare(int32_t priority, std::span<const uint8_t> share_id) {
  ZUZA_DCHECK_CORE_LOCKED();
  const ByteVector share(share_id.data(), share_id.size());
  LogMasked(kLogFiles, "TC: change prio for share %O to %d", &share, priority);
  for (const std::unique_ptr<BaseTorrentFile>& torrent : torrents_) {
    if (SameShare(*torrent, share_id)) torrent->SetPriority(priority);
  }
  const int32_t highest = HighestPriority(nullptr);
  if (highest != max_priority_) {
    LogMasked(kLogFiles, "TC: change prio from %d to %d (force change)", max_priority_, highest);
    max_priority_ = highest;
  }
}

void TorrentController::UnloadByShareId(std::span<const uint8_t> share_id) {
  ZUZA_DCHECK_CORE_LOCKED();
  ForEachTorrent([share_id](BaseTorrentFile& torrent) {
    if (SameShare(torrent, share_id)) torrent.Remove("unload by share id");
  });
}

void TorrentController::ForEachTorrent(const std::function<void(BaseTorrentFile&)>& visit) {
  WalkScope walk(this);
  for (size_t index = 0; index < torrents_.size(); ++index) visit(*torrents_[index]);
}

void TorrentController::ForgetTorrent(BaseTorrentFile* torrent) {
  if (max_priority_ < torrent->priority) FatalAssert(kAssertSource, __LINE__);
  // The next torrent of the same path, if any, answers for it from now on:
  // the path must keep answering while any torrent writes to it.
  EraseIndexed(by_path_, torrent->controller_key, torrent);
  EraseIndexed(by_entry_, torrent->controller_entry, torrent);
  if (torrent->present_locally) --present_count_;
  if (max_priority_ != torrent->priority) return;
  // No torrent is above the highest: another one at it keeps it. The
  // torrents of a sync share their folder's priority, so the walk ends at
  // its first steps instead of visiting every loaded torrent per deletion.
  if (std::ranges::any_of(torrents_, [this, torrent](const auto& other) {
        return other.get() != torrent && other->priority == max_priority_;
      })) {
    return;
  }
  const int32_t highest = HighestPriority(torrent);
  if (highest != max_priority_) {
    LogMasked(kLogFiles, "TC: change prio from %d to %d (tf unload)", max_priority_, highest);
    max_priority_ = highest;
  }
}

void TorrentController::EraseAt(size_t index) {
  BaseTorrentFile* torrent = torrents_[index].get();
  ForgetTorrent(torrent);
  std::erase(deferred_deletes_, torrent);
  // Out of the list before its destructor runs, which may reach the files
  // controller.
  std::unique_ptr<BaseTorrentFile> owned = std::move(torrents_[index]);
  torrents_.erase(torrents_.begin() + static_cast<std::ptrdiff_t>(index));
  owned.reset();
  deleted_.Note(1);
  if (torrents_.empty()) deleted_.ReleaseIfBurst();
}

void TorrentController::RunDeferredDeletes() {
  while (!deferred_deletes_.empty()) {
    BaseTorrentFile* torrent = deferred_deletes_.front();
    deferred_deletes_.erase(deferred_deletes_.begin());
    TryDelete(torrent);
  }
}

int32_t TorrentController::HighestPriority(const BaseTorrentFile* except) const {
  int32_t highest = kNoPriority;
  for (const std::unique_ptr<BaseTorrentFile>& torrent : torrents_) {
    if (torrent.get() != except) highest = std::max(highest, torrent->priority);
  }
  return highest;
}

}  // namespace zuza
