#pragma once
// BaseTorrentFile: the object that moves the contents of one file of a
// folder, fetching it from peers, serving it to them or restoring it from the
// folder archive. The kinds (TorrentFile, DirectTorrent, ArchiveTorrent)
// derive from it; this base holds what they share: the entry, the state, the
// first error attached, the metadata and piece table, and the reference count
// of pending work.
//
// Threads: made, used and destroyed on the core message thread under the core
// lock. Disk work touches a torrent only through what its job carries and
// the removed flag.
//
// Ownership: the files controller makes a torrent and hands it to the torrent
// controller, the only one that deletes it: after Remove, once fs_refs is 0.
// Every job, posted message or lookup that refers to a torrent holds one
// reference (AddRef/Release); fs_refs below 0, or not 0 at destruction, stops
// the process.
//
// Log lines: "TF[%O] [%p][%s]: " (folder key, the torrent's address, name)
// under debug-log category 2.

#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytevector.h"
#include "entries/vavo_file_entry.h"
#include "entries/vavo_file_entry_ref.h"
#include "file_jobs/finished_download.h"
#include "file_jobs/torrent_kind.h"
#include "files/path_vector.h"
#include "jobs/worker_job.h"
#include "settings/settings_view.h"
#include "torrent/hash_table.h"
#include "torrent/torrent_job.h"

namespace zuza {

class BaseFileEntryError;
class BencodedDict;
class BencEntity;
class DiskIO;
class FolderKey;
class StringSerializable;
class TrafficStatListener;
class TransferSettings;
class TunnelledSocketOpener;
class VavoFilesController;
class VavoHandle;
class VavoPeer;
// A peer wire connection to one peer for one file.
class PeerConnection;

class BaseTorrentFile : public FinishedDownload {
 public:
  static constexpr uint32_t kLogCategory = 2;

  // Printed by the state log line; any other value prints as "INVALID".
  enum class State : uint32_t {
    kNone = 0,
    kLoad = 1,
    kLoaded = 2,
    kRecMetadata = 3,
    kLookupLocalCopy = 4,
    kRecheck = 5,
    kDownload = 6,
    kVerifyData = 7,
    kPostDownloadWork = 8,
    kSeed = 9,
  };
  // "LOAD" ... "SEED"; "INVALID" for 0 and anything outside 1 to 9.
  static const char* StateName(State state);
  // The most metadata a peer may make this side wait for or hold, in
  // bytes: max_torrent_metadata_size MiB of main_settings, read at each call.
  uint64_t MaxMetadataSize() const;

  // A files-controller job bound to this torrent; torrent_fc_job.h.
  class FCJob;

  // settings: the folder's; main_settings: the process's, which the torrent
  // and what it makes (its storage, its connections) read live.
  BaseTorrentFile(std::shared_ptr<TransferSettings> settings, SettingsView main_settings);
  BaseTorrentFile(const BaseTorrentFile&) = delete;
  BaseTorrentFile& operator=(const BaseTorrentFile&) = delete;

  // The virtual operations, in the order the kinds rely on.
  // Whether this device may build the file's metadata from the file on disk.
  virtual bool CanCreateMetadata();
  // Attaches error unless one is attached already (the first stays).
  virtual void SetFileEntryErrorInternal(std::shared_ptr<BaseFileEntryError> error);
  // Posts the unload notice to the files controller.
  virtual ~BaseTorrentFile();
  // Applies the metadata just loaded; the base moves to kLoaded.
  virtual bool ApplyMetadata();
  virtual void OnMetadataLoaded() = 0;
  // The first call after creation.
  virtual void Load() = 0;
  // Stops the torrent for reason and sets removed.
  virtual void Remove(std::string_view reason) = 0;
  // Once a second from the torrent controller.
  virtual void Tick() = 0;
  virtual void PrintState() = 0;
  virtual bool WantsConnections() = 0;
  virtual bool ShouldUnload() = 0;
  // Activity within the kind's inactivity timeout; the base has no timeout
  // (HasInactivityTimeout false) and answers true.
  virtual bool IsActive() const;
  virtual void OnIncomingConnection(std::shared_ptr<PeerConnection> connection) = 0;
  // Opens a connection to the peer through the folder's discovery; false
  // when none could be opened.
  virtual bool ConnectPeer(const std::shared_ptr<VavoPeer>& peer, TunnelledSocketOpener& discovery) = 0;
  // The whole file held in memory by a direct torrent; none otherwise.
  virtual std::optional<std::span<const uint8_t>> GetInMemoryData() const;
  virtual void KillPeers(std::string_view reason) = 0;
  // The peer records of the live connections.
  virtual std::vector<std::shared_ptr<VavoPeer>> GetConnections() const = 0;
  virtual void AddRef();
  virtual void Release();
  virtual int32_t GetRefCount() const;
  virtual TorrentKind GetKind() const = 0;
  // A peer's newer copy of the entry; false: not taken.
  virtual bool OnFileEntryFromPeer(const std::shared_ptr<VavoPeer>& peer, const VavoFileEntry& entry);
  // Bytes still to be written to the folder's drive.
  virtual uint64_t GetUnwrittenBytes() const = 0;
  // The file the torrent reads and writes; empty when the file-system bridge
  // downloads without a temporary file.
  virtual std::string GetDataPath() const;

  // Fills the torrent from the entry of the folder tree.
  void InitFromEntry(VavoFileEntry* tree_entry, const std::shared_ptr<VavoFilesController>& controller,
                     TrafficStatListener* listener);
  void SetState(State new_state);
  // Only the torrent controller calls it.
  void SetPriority(int32_t new_priority);
  // removed and fs_refs 0; logs the count of a removed torrent.
  bool CheckCanDelete();
  // Attaches a TimeoutTorrentError to an idle torrent of a kind with a
  // timeout, unless it seeds, is in state 0 or has an error.
  void CheckInactivityTimeout();
  // The attached error's system code, 0 without one.
  int32_t GetErrorCode() const;
  // The attached error's kind name, empty without one.
  std::string GetErrorName() const;
  uint64_t GetRequiredDiskSpace() const;
  // "disk:%d%% mt:%d%% net: %d%%".
  std::string GetLoadText() const;
  // Hands a torrent disk job to the drive's disk pool; a job for a removed
  // torrent is destroyed unrun unless forced. While any of them is queued
  // or running, the torrent's disk jobs go to one worker, so that its
  // storage handles (a cloud object's among them) serve one at a time also
  // in a pool of several workers.
  void QueueDiskJob(TorrentJobPtr job, bool force);
  // A job QueueDiskJob handed on is destroyed, run or not.
  void DiskJobGone();
  // disk_work on a disk worker, completion on the core thread; either may be
  // empty.
  void QueueAnonJob(std::function<void()> disk_work, std::function<void()> completion, bool force);
  // Long work's progress for the folder's job activity monitor, so that it
  // is not taken for stuck: "<file> offset: <offset>" as the activity's
  // latest note.
  void ReportProgress(int32_t activity, uint64_t offset);
  // Queues the files-controller job that stores the torrent's entry copy in
  // the folder tree (InsertFileEntryFromPeer).
  void UpdateVavoTreeFileEntry(std::shared_ptr<VavoPeer> peer, uint32_t have);
  // False when the tree entry was gone.
  bool InsertFileEntryFromPeer(const std::shared_ptr<VavoPeer>& peer, uint32_t have);
  // An entry built from a peer's dictionary; bad when it is invalid or its
  // signature fails.
  VavoFileEntry ConstructFileEntryFromDict(const BencodedDict& dict, bool* bad);
  // Its first half, which reads neither the tree nor the torrent's copy and
  // so may run on a pool thread: the entry built and its signature checked.
  VavoFileEntry ConstructSignedEntryFromDict(const BencodedDict& dict, bool* bad) const;

  // Metadata: loads it from the folder's store and starts the torrent.
  void LoadMetadata();
  // Parses and verifies a metadata buffer into pieces; on failure false and,
  // where the failure has one, its text in *error (may be null).
  bool ParseMetadataBuffer(std::span<const uint8_t> data, BencEntity* out, std::string* error);
  // The same for the metadata of another copy of the entry (one a peer
  // sent), whose file hash and size it must match.
  bool ParseMetadataBufferFor(const VavoFileEntry& against, std::span<const uint8_t> data, BencEntity* out,
                              std::string* error);

  // Writes "TF[%O] [%p][%s]: " and the formatted text under category 2.
  void Log(const char* format, ...) const;
  // What the log lines print for the folder: its key, or a stand-in before
  // the torrent has one.
  const StringSerializable* LogKey() const;

  // Kinds with an inactivity timeout override IsActive and answer true here.
  virtual bool HasInactivityTimeout() const;

  // What the files controller's post-download jobs use
  // (base_torrent_file_download.cc). The holds are AddRef and Release; the
  // base keeps no storage handle, the kinds with one override those calls.
  void AddFsRef() override { AddRef(); }
  void ReleaseFsRef() override { Release(); }
  std::string GetTempPath() const override { return GetDataPath(); }
  std::shared_ptr<VavoHandle> GetStorageHandle(uint32_t* error) override;
  void CloseStorageHandle() override;
  void SetPostDownloadError(int32_t code) override { post_download_error = code; }
  bool HasError() const override { return error != nullptr; }
  void AttachFixSuffixError(int32_t code) override;
  const VavoFileEntry& GetEntryCopy() const override { return entry; }
  BaseTorrentFile* GetTorrentFile() override { return this; }
  std::optional<std::span<const uint8_t>> IsDirect() const override { return GetInMemoryData(); }

  // Data, in the order the kinds and the controller read it.
  int32_t fs_refs = 0;
  std::shared_ptr<TransferSettings> settings;
  const SettingsView main_settings;
  State state = State::kNone;
  int32_t priority = std::numeric_limits<int32_t>::min();
  int32_t last_error_code = 0;
  // The system error the post-download work of the file ended with.
  int32_t post_download_error = 0;
  std::shared_ptr<BaseFileEntryError> error;
  // Written on the core message thread; the disk threads read it to abandon
  // the work of a removed torrent.
  std::atomic<bool> removed{false};
  bool unload_when_idle = false;
  bool present_locally = false;
  bool hash_required = true;
  // The entry's path on disk.
  std::string name;
  std::shared_ptr<FolderKey> key;
  ByteVector share_id;
  VavoFileEntryRef entry_ref;
  PathVector path;
  PathVector tree_path;
  // The torrent's own copy of the entry.
  VavoFileEntry entry;
  std::shared_ptr<VavoFilesController> controller;
  std::shared_ptr<DiskIO> disk_io;
  // Not owned; may be null.
  TrafficStatListener* traffic_listener = nullptr;
  int64_t drive_id = -1;
  ByteVector metadata;
  ByteVector partial_metadata;
  PieceTable pieces;
  uint64_t info_offset = 0;
  uint64_t info_length = 0;
  uint64_t piece_length = 0;
  uint64_t piece_count = 0;
  // The torrent controller's index keys: the entry's path on disk, and the
  // tree entry it was loaded for.
  std::string controller_key;
  const VavoFileEntry* controller_entry = nullptr;

 private:
  std::mutex disk_jobs_mutex_;
  // The worker hint of the disk jobs queued or running (DiskIO::PickFreeWorker),
  // and their number.
  int64_t disk_worker_ = -1;  // guarded by disk_jobs_mutex_
  uint64_t disk_jobs_ = 0;    // guarded by disk_jobs_mutex_
};

}  // namespace zuza
