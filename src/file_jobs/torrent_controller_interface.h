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

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/bytevector.h"
#include "file_jobs/login_requisites.h"
#include "file_jobs/torrent_kind.h"

namespace zuza {

class BaseTorrentFile;
class TrafficStatListener;
class VavoFileEntry;
class VavoFilesController;

// What a files controller reads of a loaded torrent before it connects a
// peer to it.
struct LoadedTorrentInfo {
  // The tree entry the torrent was made for; null once it left the tree.
  const VavoFileEntry* tree_entry = nullptr;
  TorrentKind kind = TorrentKind::kTorrentFile;
  bool seeding = false;
  bool removed = false;
  bool post_download_work = false;
  bool has_error = false;
  int32_t error_code = 0;
  // The entry's path on disk.
  std::string name;
  // Those of the torrent's own copy of the entry.
  LoginRequisites requisites;
};

// The option flag of a load or a peer's request that asks for the direct
// torrent with the newer payload form (a peer of 2.6.0 or later).
inline constexpr uint32_t kLoadDirectV2 = 1;

// A torrent the files controller asks for, for one entry of its tree.
struct TorrentLoadRequest {
  TorrentKind kind = TorrentKind::kTorrentFile;
  VavoFileEntry* entry = nullptr;
  std::shared_ptr<VavoFilesController> files;
  // The torrent's traffic-statistics listener; may be null.
  TrafficStatListener* listener = nullptr;
  // The torrent hashes what it receives.
  bool hashing = true;
  // A direct torrent speaks the newer payload form.
  bool direct_v2 = false;
  // The folder key's id bytes.
  ByteVector key_id;
};

class TorrentControllerInterface {
 public:
  // Remove (reason) on the torrent loaded for the entry; false when none is.
  virtual bool RemoveTorrent(const VavoFileEntry* entry, std::string_view reason) = 0;
  // The first torrent loaded for the entry, or null.
  virtual BaseTorrentFile* FindTorrent(const VavoFileEntry* entry) const = 0;
  // Whether a torrent is loaded for the entry.
  virtual bool HasTorrent(const VavoFileEntry* entry) const { return FindTorrent(entry) != nullptr; }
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
  // Makes, sets up, starts and takes a torrent of the kind for the entry;
  // null when that kind cannot be made.
  virtual BaseTorrentFile* LoadTorrent(const TorrentLoadRequest& request) = 0;
  virtual LoadedTorrentInfo DescribeTorrent(const BaseTorrentFile& torrent) const = 0;
  // Loaded torrents of files present locally when they were made.
  virtual uint64_t CountUploadingTorrents() const = 0;
  // What the folder transfers limit their downloads by: every loaded
  // torrent, those of them still downloading, and the highest priority
  // among them (the lowest int32_t when none is loaded).
  virtual size_t GetTorrentCount() const = 0;
  virtual size_t CountActiveDownloads() const = 0;
  virtual int32_t GetMaxPriority() const = 0;

 protected:
  ~TorrentControllerInterface() = default;
};

}  // namespace zuza
