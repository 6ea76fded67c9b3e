#pragma once
// A torrent controller for the files controller's tests: it loads nothing;
// it writes down the entries whose transfer it was asked to stop, as the tree
// path and the reason, and the torrents it was asked to load. Its count of
// uploading torrents, and the share it answers to hold torrents of, are what
// the test sets.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "entries/vavo_file_entry.h"
#include "file_jobs/torrent_controller_interface.h"

namespace zuza {

class RecordingTorrentController final : public TorrentControllerInterface {
 public:
  struct Removal {
    std::string path;
    std::string reason;
    friend bool operator==(const Removal&, const Removal&) = default;
  };

  bool RemoveTorrent(const VavoFileEntry* entry, std::string_view reason) override {
    removals.push_back(Removal{entry->GetPath(), std::string(reason)});
    return false;
  }
  BaseTorrentFile* FindTorrent(const VavoFileEntry* /*entry*/) const override { return nullptr; }
  BaseTorrentFile* FindTorrentByPath(std::string_view /*path*/) const override { return nullptr; }
  uint64_t FindValueByKey(int64_t /*drive_id*/) const override { return 0; }
  bool HasTorrentsForShare(std::span<const uint8_t> share_id) const override {
    return !loaded_share.empty() &&
           std::equal(share_id.begin(), share_id.end(), loaded_share.begin(), loaded_share.end());
  }
  void SetPriorityForShare(int32_t /*priority*/, std::span<const uint8_t> /*share_id*/) override {}
  void UnloadByShareId(std::span<const uint8_t> /*share_id*/) override {}
  void TryDelete(BaseTorrentFile* /*torrent*/) override {}
  BaseTorrentFile* LoadTorrent(const TorrentLoadRequest& request) override {
    loads.push_back(request);
    return nullptr;
  }
  LoadedTorrentInfo DescribeTorrent(const BaseTorrentFile& /*torrent*/) const override { return {}; }
  uint64_t CountUploadingTorrents() const override { return uploading; }
  size_t GetTorrentCount() const override { return 0; }
  size_t CountActiveDownloads() const override { return 0; }
  int32_t GetMaxPriority() const override { return std::numeric_limits<int32_t>::min(); }

  // Written on the core message thread; read once the controller is idle.
  std::vector<Removal> removals;
  std::vector<TorrentLoadRequest> loads;
  uint64_t uploading = 0;
  // The share whose torrents count as loaded; none while empty.
  std::vector<uint8_t> loaded_share;
};

}  // namespace zuza
