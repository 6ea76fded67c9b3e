#pragma once
// ResourceFolders: what the system-resources monitor reads of the folders
// whose drives it watches and of the torrents loaded for their files, and
// what it asks of them: to try again once a polled drive may have room, and
// to unload the torrents that would write to a full drive. The monitor holds
// folders only as the core notifications name them; the manager, which owns
// the folders and the torrent controller, implements this.
//
// Threads: the core message thread, as the monitor's calls.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zuza {

class BaseTransfer;
class VavoFileEntry;

class ResourceFolders {
 public:
  // (device id, bytes) -> whether the bytes may be written to that drive.
  using SpaceCheck = std::function<bool(int64_t device_id, uint64_t bytes)>;

  // Every folder, in the manager's order.
  virtual std::vector<BaseTransfer*> ListFolders() const = 0;
  virtual std::string GetPath(const BaseTransfer& folder) const = 0;
  // The drive id its files controller measured (-1: unknown or cloud
  // storage); nothing while it has no files controller.
  virtual std::optional<int64_t> GetDriveId(const BaseTransfer& folder) const = 0;
  // Whether replaced files go to the folder's archive.
  virtual bool IsArchiveEnabled(const BaseTransfer& folder) const = 0;
  // The folder's entry at the path, or null (also without a files
  // controller).
  virtual const VavoFileEntry* FindEntry(const BaseTransfer& folder, std::string_view path) const = 0;
  // The folder's files waiting for disk space try again with check.
  virtual void RecheckDiskSpace(BaseTransfer& folder, const SpaceCheck& check) = 0;

  // A loaded torrent as the monitor sees it: its name and the drive id of
  // its folder's files controller (none when the torrent has no files
  // controller). Valid for the call of pick only.
  struct LoadedTorrent {
    std::string_view name;
    std::optional<int64_t> drive_id;
  };
  using TorrentPick = std::function<bool(const LoadedTorrent& torrent)>;
  // Visits every loaded torrent in load order and unloads, with reason,
  // each one pick answers true for.
  virtual void UnloadTorrents(const TorrentPick& pick, std::string_view reason) = 0;

 protected:
  ~ResourceFolders() = default;
};

}  // namespace zuza
