#pragma once
// TorrentControllerInterface: how a files controller, its jobs and the
// torrents reach the process's torrent controller, which lives in the
// piece-transfer engine above this library. The manager makes the controller
// and installs it in the run context (RunContext::torrent_controller); the
// slot is empty before and after the manager's life.
//
// Threads: core message thread, under the core lock.
//
// Torrents are owned and deleted by the controller alone; the pointers it
// answers stay valid until the caller returns to the message loop.

#include <cstdint>
#include <span>
#include <string_view>

namespace zuza {

class BaseTorrentFile;
class VavoFileEntry;

class TorrentControllerInterface {
 public:
  // Remove (reason) on the torrent loaded for the entry; false when none is.
  virtual bool RemoveTorrent(const VavoFileEntry* entry, std::string_view reason) = 0;
  // The first torrent loaded for the entry, or null.
  virtual BaseTorrentFile* FindTorrent(const VavoFileEntry* entry) const = 0;
  // The first torrent loaded under the entry's path on disk, or null.
  virtual BaseTorrentFile* FindTorrentByPath(std::string_view path) const = 0;
  // Bytes the loaded torrents of the drive still have to write, as of the
  // last tick.
  virtual uint64_t FindValueByKey(int64_t drive_id) const = 0;
  virtual bool HasTorrentsForShare(std::span<const uint8_t> share_id) const = 0;
  virtual void SetPriorityForShare(int32_t priority, std::span<const uint8_t> share_id) = 0;
  virtual void UnloadByShareId(std::span<const uint8_t> share_id) = 0;
  // Deletes the torrent when it is removed and nothing refers to it.
  virtual void TryDelete(BaseTorrentFile* torrent) = 0;

 protected:
  ~TorrentControllerInterface() = default;
};

}  // namespace zuza
