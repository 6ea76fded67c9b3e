#pragma once
// A torrent controller for the files controller's tests: it loads nothing;
// it writes down the entries whose transfer it was asked to stop, as the tree
// path and the reason, the shares it was asked to unload, and the torrents
// it was asked to load. A stop answers whether the test marked the entry's
// path as loaded, and clears the mark. Its count of uploading torrents, and
// the share it answers to hold torrents of, are what the test sets.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <ostream>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytevector.h"
#include "entries/vavo_file_entry.h"
#include "file_jobs/torrent_controller_interface.h"

namespace zuza {

class RecordingTorrentController final : public TorrentControllerInterface {
 public:
  struct Removal {
    std::string path;
    std::string reason;
    friend bool operator==(const Removal&, const Removal&) = default;
    friend void PrintTo(const Removal& removal, std::ostream* out) {
      *out << removal.path << " (" << removal.reason << ")";
    }
  };

  bool RemoveTorrent(const VavoFileEntry* entry, std::string_view reason) override {
    removals.push_back(Removal{entry->GetPath(), std::string(reason)});
    // A stopped transfer is no longer loaded.
    return loaded.erase(entry->GetPath()) > 0;
  }
  BaseTorrentFile* FindTorrent(const VavoFileEntry* /*entry*/) const override { return nullptr; }
  bool HasTorrent(const VavoFileEntry* entry) const override { return loaded.contains(entry->GetPath()); }
  BaseTorrentFile* FindTorrentByPath(std::string_view /*path*/) const override { return nullptr; }
  uint64_t FindValueByKey(int64_t drive_id) const override {
    const auto found = unwritten.find(drive_id);
    return found == unwritten.end() ? 0 : found->second;
  }
  bool HasTorrentsForShare(std::span<const uint8_t> share_id) const override {
    return !loaded_share.empty() &&
           std::equal(share_id.begin(), share_id.end(), loaded_share.begin(), loaded_share.end());
  }
  void SetPriorityForShare(int32_t /*priority*/, std::span<const uint8_t> /*share_id*/) override {}
  void UnloadByShareId(std::span<const uint8_t> share_id) override {
    unloaded_shares.emplace_back(share_id.data(), share_id.size());
  }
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
  std::set<std::string> loaded;
  std::vector<ByteVector> unloaded_shares;
  // The bytes the loaded torrents of each drive still have to write.
  std::map<int64_t, uint64_t> unwritten;
  std::vector<TorrentLoadRequest> loads;
  uint64_t uploading = 0;
  // The share whose torrents count as loaded; none while empty.
  std::vector<uint8_t> loaded_share;
};

}  // namespace zuza
