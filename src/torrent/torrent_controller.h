#pragma once
// TorrentController: the owner of every loaded torrent of the process, of
// all folders together. It keeps them in load order, indexes them by their
// path on disk, tracks the highest priority among them (a downloading
// torrent of a lower priority is unloaded by the tick), deletes the ones
// that are removed and no longer referred to, and sums per drive the bytes
// the loaded torrents still have to write.
//
// Threads: core message thread, under the core lock; no lock of its own.
//
// Ownership: a torrent belongs to the controller from AddTorrent until Tick
// or TryDelete erases it, which deletes it; nothing else deletes a torrent.
// A torrent's Remove or Tick may ask for its own deletion (TryDelete) while
// the controller walks its list: the deletion then waits until the walk is
// over, so the walk and the torrent being called stay valid.
//
// Log lines begin with "TC: ", under debug-log category 2.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/core_lock.h"
#include "core/core_sequence.h"
#include "file_jobs/torrent_controller_interface.h"
#include "platform/freed_heap_release.h"

namespace zuza {

class BaseTorrentFile;
class GlobalStorageLookup;
class VavoFileEntry;

class TorrentController final : public TorrentControllerInterface {
 public:
  static constexpr int32_t kNoPriority = std::numeric_limits<int32_t>::min();

  TorrentController();
  ~TorrentController();
  TorrentController(const TorrentController&) = delete;
  TorrentController& operator=(const TorrentController&) = delete;

  // Takes a torrent that is initialised and loaded; indexes it under its
  // entry's path on disk unless that path names a loaded torrent already.
  void AddTorrent(std::unique_ptr<BaseTorrentFile> torrent);
  // Once a second, and in a loop while the manager shuts down: unloads the
  // torrents that ask for it and the downloads of a lower priority than the
  // highest, ticks every torrent, deletes those that may go and rebuilds the
  // per-drive sums of unwritten bytes.
  void Tick();
  // Remove ("unload all") on every loaded torrent.
  void UnloadAll();
  // Remove (reason) on every loaded torrent that pick chooses, in load
  // order; pick sees each torrent once.
  void UnloadWhere(const std::function<bool(const BaseTorrentFile&)>& pick, std::string_view reason);
  // Where the torrents loaded from now on look for local copies; not
  // owned: the manager's, which lets it go at shutdown.
  void SetGlobalStorage(std::weak_ptr<GlobalStorageLookup> storage) {
    ZUZA_DCHECK_CORE_LOCKED();
    global_storage_ = std::move(storage);
  }

  // TorrentControllerInterface.
  bool RemoveTorrent(const VavoFileEntry* entry, std::string_view reason) override;
  BaseTorrentFile* FindTorrent(const VavoFileEntry* entry) const override;
  BaseTorrentFile* FindTorrentByPath(std::string_view path) const override;
  uint64_t FindValueByKey(int64_t drive_id) const override;
  bool HasTorrentsForShare(std::span<const uint8_t> share_id) const override;
  void SetPriorityForShare(int32_t priority, std::span<const uint8_t> share_id) override;
  void UnloadByShareId(std::span<const uint8_t> share_id) override;
  void TryDelete(BaseTorrentFile* torrent) override;
  BaseTorrentFile* LoadTorrent(const TorrentLoadRequest& request) override;
  LoadedTorrentInfo DescribeTorrent(const BaseTorrentFile& torrent) const override ZUZA_REQUIRES(g_core_lock);
  uint64_t CountUploadingTorrents() const override ZUZA_REQUIRES(g_core_lock) { return present_count_; }
  // A torrent whose file was not present locally when it was made counts as
  // a download until it is unloaded.
  size_t CountActiveDownloads() const override ZUZA_REQUIRES(g_core_lock) {
    return torrents_.size() - present_count_;
  }

  // The loaded torrents in load order; their number is the number of loaded
  // torrents others report and limit.
  const std::vector<std::unique_ptr<BaseTorrentFile>>& GetTorrents() const { return torrents_; }
  size_t GetTorrentCount() const override {
    ZUZA_DCHECK_CORE_LOCKED();
    return torrents_.size();
  }
  // The highest priority of the loaded torrents; kNoPriority when none is.
  int32_t GetMaxPriority() const override { return max_priority_; }
  // Loaded torrents whose file was present locally when they were made.
  uint64_t GetPresentCount() const { return present_count_; }

 private:
  // Marks a walk over torrents_ during which TryDelete only records its
  // request; the outermost walk's end carries the requests out.
  class WalkScope;

  // A torrent that restores the entry from the folder's archive.
  BaseTorrentFile* LoadArchiveTorrent(const TorrentLoadRequest& request) ZUZA_REQUIRES(g_core_lock);
  // DirectTorrent_v2 when the request asks for the newer payload form.
  BaseTorrentFile* LoadDirectTorrent(const TorrentLoadRequest& request) ZUZA_REQUIRES(g_core_lock);
  // Starts the torrent's load, then takes it over; returns it. A load that
  // ends at once removes the torrent, which the next tick deletes.
  BaseTorrentFile* LoadAndAdd(std::unique_ptr<BaseTorrentFile> torrent) ZUZA_REQUIRES(g_core_lock);

  // Calls visit on every torrent loaded when the walk reaches it (index
  // order, so torrents added meanwhile are visited too).
  void ForEachTorrent(const std::function<void(BaseTorrentFile&)>& visit) ZUZA_REQUIRES(g_core_lock);
  // Drops the torrent from the index, the present count and the priority;
  // it stays in torrents_.
  void ForgetTorrent(BaseTorrentFile* torrent) ZUZA_REQUIRES(g_core_lock);
  // Forgets, erases and deletes the torrent at index.
  void EraseAt(size_t index) ZUZA_REQUIRES(g_core_lock);
  // The deletions asked for during the walk that just ended.
  void RunDeferredDeletes() ZUZA_REQUIRES(g_core_lock);
  int32_t HighestPriority(const BaseTorrentFile* except) const ZUZA_REQUIRES(g_core_lock);

  std::map<int64_t, uint64_t> unwritten_by_drive_ ZUZA_GUARDED_BY(g_core_lock);
  uint64_t present_count_ = 0;
  std::vector<std::unique_ptr<BaseTorrentFile>> torrents_ ZUZA_GUARDED_BY(g_core_lock);
  // Every loaded torrent under its controller_key, those of one key in load
  // order, so the first loaded of a path answers for it and the next takes
  // over when it goes, without a walk of torrents_ for every deletion (a
  // sync of small files deletes a torrent per file while a thousand are
  // loaded). Keys compare bytewise; the pointers are owned by torrents_.
  std::multimap<std::string, BaseTorrentFile*, std::less<>> by_path_ ZUZA_GUARDED_BY(g_core_lock);
  // Every loaded torrent under the tree entry it was loaded for (its
  // controller_entry; entry_ref is stamped again only from the entry it
  // resolves to), those of one entry in load order: FindTorrent answers what
  // a walk of torrents_ found first, without reading each of a thousand
  // torrents for every file a peer is given.
  std::multimap<const VavoFileEntry*, BaseTorrentFile*> by_entry_ ZUZA_GUARDED_BY(g_core_lock);
  int32_t max_priority_ = kNoPriority;

  int32_t walk_depth_ ZUZA_GUARDED_BY(g_core_lock) = 0;
  std::vector<BaseTorrentFile*> deferred_deletes_ ZUZA_GUARDED_BY(g_core_lock);
  // A sync of many small files loads and deletes a torrent per file: once
  // none is left, the heap they held goes back.
  FreedHeapRelease deleted_ ZUZA_GUARDED_BY(g_core_lock){10000};
  std::weak_ptr<GlobalStorageLookup> global_storage_ ZUZA_GUARDED_BY(g_core_lock);
};

}  // namespace zuza
