#pragma once
// VavoPeer: what one folder knows about one other device that shares it: its
// id, user id, software version, current and last addresses, transport,
// name, the times of the last contact and of the last data each way, its
// traffic meter, whether downloads from it are choked, which files are being
// downloaded from it and which recently failed, and its peer message
// connections. The folder transfer creates one when discovery first reports
// the device (or from its saved state), refreshes it on every discovery
// result and resets it when the device is lost.
//
// Ownership: created and held through std::shared_ptr: the folder's peer list,
// the connections to the peer and posted messages share it. The owner and
// the settings' parent chain outlive it; the owner is not owned.
// Threads: the core message thread, under the core lock; no lock of its own,
// except the meter, which any thread may feed and read (platform/speed_meter.h).
// Times: "now" is CachedNowSeconds (monotonic, kept by the network thread);
// the saved time stamps are CachedWallClockSeconds.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/bytevector.h"
#include "base/sockaddr.h"
#include "base/transport.h"
#include "core/core_lock.h"
#include "core/core_sequence.h"
#include "core/i_prioritized.h"
#include "entries/vavo_file_entry_ref.h"
#include "identity/peer_id.h"
#include "platform/speed_meter.h"
#include "platform/vavo_error.h"
#include "settings/settings_view.h"

namespace zuza {

class BencodedDict;
class PeerMessageConnection;
class PeerOwner;
class ScheduledTask;
class TransferSettings;
class VavoFileEntry;
class VavoSerializer;

class VavoPeer : public IPrioritized {
 public:
  // The priority of a device seen at an address in a local network.
  static constexpr int32_t kLocalNetworkPriority = 64;
  // A device stays unchoked for at least this long.
  static constexpr int64_t kMinUnchokedSeconds = 60;
  // Failures of one file after which it is no longer fetched from the device.
  static constexpr int32_t kBlockingFailures = 3;

  // A new record: unreachable, transport UNKNOWN, choked as "choke_peers"
  // says, its queue limit "peer_min_queue", idle since now. creation_tag is
  // the record's index in its folder (one more than the largest index there,
  // or the position in the saved list). settings is the folder's chain, read for the queue limit; owner
  // may be null where no transfer holds the record. main_settings gives
  // the choking and the queue and download limits.
  VavoPeer(std::shared_ptr<TransferSettings> settings, const PeerID& id, int32_t creation_tag,
           PeerOwner* owner, SettingsView main_settings);
  ~VavoPeer() override;
  VavoPeer(const VavoPeer&) = delete;
  VavoPeer& operator=(const VavoPeer&) = delete;

  // A record restored from one element of the folder's saved "peers" list;
  // null when the element has no 20-byte "id" (the caller skips it and
  // restores the rest). The address stays unspecified until discovery
  // reports the device.
  static std::shared_ptr<VavoPeer> VavoPeerFromState(std::shared_ptr<TransferSettings> settings,
                                                     const BencodedDict& state, int32_t position,
                                                     PeerOwner* owner, SettingsView main_settings);
  // Writes the saved dictionary, its keys in the fixed order the saved state
  // has always had (not sorted: readers look keys up by name).
  void Serialize(VavoSerializer& out) const;

  // A discovery result: the address becomes current and last, a local-network
  // address raises the priority, and the rest is stored as given.
  void UpdateFound(const SockAddr& address, TRANSPORT transport, uint32_t version, const ByteVector& user_id,
                   bool encrypted);
  // The device was lost: no address, transport UNKNOWN, the availability and
  // merged hashes forgotten, the downloads cleared.
  void Reset();

  const PeerID& GetPeerID() const { return id_; }
  int32_t GetCreationTag() const { return creation_tag_; }
  PeerOwner* GetOwner() const { return owner_; }
  const std::shared_ptr<TransferSettings>& GetSettings() const { return settings_; }

  // SE_NO_ERROR until something fails with the device; the text may be empty.
  VAVO_ERROR GetLastError() const { return last_error_; }
  const std::string& GetLastErrorText() const { return last_error_text_; }
  void SetLastError(VAVO_ERROR code, std::string text = {}) {
    ZUZA_DCHECK_CORE_LOCKED();
    last_error_ = code;
    last_error_text_ = std::move(text);
  }

  // The peer's place in the folder's availability table; -1 while it has none.
  int32_t GetSlotIndex() const { return slot_index_; }
  void SetSlotIndex(int32_t index) { slot_index_ = index; }

  // Port 0 while the device is not reachable.
  const SockAddr& GetCurrentAddress() const { return address_; }
  bool IsReachable() const { return address_.port != 0; }
  // The last address known, kept while the device is away and saved.
  const SockAddr& GetLastAddress() const { return last_address_; }
  TRANSPORT GetTransport() const { return transport_; }
  // 0 until discovery reports the device.
  uint32_t GetVersion() const { return version_; }
  const ByteVector& GetUserId() const { return user_id_; }
  std::string GetUserIdBase32() const;
  bool IsEncryptedPeer() const { return encrypted_peer_; }

  // A server of the transfer (one the management agent names) rather than
  // another device of the folder; nothing here sets it but the agent.
  bool IsServer() const { return server_; }
  void SetServer(bool server) { server_ = server; }

  // The device name; empty when unknown.
  const std::string& GetName() const { return name_; }
  void SetName(std::string name) {
    ZUZA_DCHECK_CORE_LOCKED();
    name_ = std::move(name);
  }
  // The name, or the current address ("%A") when the name is empty.
  std::string GetAddressString() const;

  // The merge's bookkeeping with the device: availability received (its time
  // in CachedNowSeconds, its hash), this folder's root hash when the last
  // merge ended and after the last merge that brought entries.
  int64_t GetLastAvailabilityTime() const { return last_availability_time_; }
  void SetLastAvailabilityTime(int64_t seconds) { last_availability_time_ = seconds; }
  const ByteVector& GetAvailabilityHash() const { return availability_hash_; }
  void SetAvailabilityHash(ByteVector hash) {
    ZUZA_DCHECK_CORE_LOCKED();
    availability_hash_ = std::move(hash);
  }
  const ByteVector& GetMergedRootHash() const { return merged_root_hash_; }
  void SetMergedRootHash(ByteVector hash) {
    ZUZA_DCHECK_CORE_LOCKED();
    merged_root_hash_ = std::move(hash);
  }
  const ByteVector& GetEntriesMergedRootHash() const { return entries_merged_root_hash_; }
  void SetEntriesMergedRootHash(ByteVector hash) {
    ZUZA_DCHECK_CORE_LOCKED();
    entries_merged_root_hash_ = std::move(hash);
  }

  // When a state sync with the device last started or ended
  // (CachedNowSeconds); 0 when never.
  int64_t GetLastSyncTime() const { return last_sync_time_; }
  void SetLastSyncTime(int64_t seconds) ZUZA_REQUIRES(g_core_lock) { last_sync_time_ = seconds; }
  // The task that sends the device state notifications or runs state syncs
  // with it; made once by the folder transfer with the record, run on the
  // core message thread, released when the folder drops the record. Null
  // until then.
  const std::shared_ptr<ScheduledTask>& GetStateTask() const { return state_task_; }
  void SetStateTask(std::shared_ptr<ScheduledTask> task) {
    ZUZA_DCHECK_CORE_LOCKED();
    state_task_ = std::move(task);
  }

  // Bytes of the folder's files that the peer has and this device lacks
  // (download, "downdiff"), and the reverse (upload, "updiff").
  uint64_t GetDownloadDifference() const { return download_difference_; }
  uint64_t GetUploadDifference() const { return upload_difference_; }
  void SetDifferences(uint64_t download, uint64_t upload) {
    ZUZA_DCHECK_CORE_LOCKED();
    download_difference_ = download;
    upload_difference_ = upload;
  }

  // Wall-clock seconds; 0 when never.
  uint64_t GetLastVavoCompleted() const { return last_vavo_completed_; }
  void SetLastVavoCompleted(uint64_t seconds) { last_vavo_completed_ = seconds; }
  uint64_t GetLastSeen() const { return last_seen_; }
  uint64_t GetLastDataSent() const { return last_data_sent_; }
  uint64_t GetLastDataRecv() const { return last_data_recv_; }
  void TouchSeen();
  void TouchDataSent();
  void TouchDataReceived();

  // First channel: bytes received from the peer; second: bytes sent to it.
  SpeedMeter& GetSpeedMeter() { return speed_meter_; }
  const SpeedMeter& GetSpeedMeter() const { return speed_meter_; }

  // Choking limits how many devices the folder downloads from at once; the
  // folder transfer picks which. Choke refuses (false) while the device has
  // been unchoked for kMinUnchokedSeconds or less, and clears the downloads
  // when it chokes.
  bool IsChoked() const { return choked_; }
  int64_t GetUnchokedAt() const { return unchoked_at_; }
  void Unchoke();
  bool Choke();

  // How much file data may be queued for download from the device: speed (0:
  // the meter's download speed) times "peer_queue_factor" (held within 0.1
  // to 20), within "peer_min_queue".."peer_max_queue".
  void UpdateQueueLimit(uint64_t speed);
  uint64_t GetQueueLimit() const { return queue_limit_; }
  // Kept by the folder transfer: the size of the files counted as
  // downloading from the device.
  uint64_t GetBytesQueued() const { return bytes_queued_; }
  void SetBytesQueued(uint64_t bytes) { bytes_queued_ = bytes; }
  // Below the queue limit and below "peer_max_active_downloads" files.
  bool CanStartDownload() const;

  // The files being downloaded from the device, by entry index (serial),
  // ascending. A sorted vector: the folder transfer sums the whole set each
  // time it connects files to the device, once or twice per finished file,
  // and a walk over contiguous pairs costs a fraction of one over tree nodes.
  using DownloadingFiles = std::vector<std::pair<int32_t, VavoFileEntryRef>>;
  void AddToDownloading(VavoFileEntry& entry);
  void RemoveFromDownloading(int32_t index);
  bool IsDownloading(const VavoFileEntry& entry) const;
  size_t GetDownloadingCount() const {
    ZUZA_DCHECK_CORE_LOCKED();
    return downloading_.size();
  }
  const DownloadingFiles& GetDownloading() const { return downloading_; }
  // The download queue: files waiting to be connected to the device.
  std::vector<VavoFileEntryRef>& GetDownloadRefs() { return download_refs_; }
  size_t GetDownloadQueueSize() const {
    ZUZA_DCHECK_CORE_LOCKED();
    return download_refs_.size();
  }
  // Forgets the downloads, their references and the failed downloads.
  void ClearDownloads();

  // Files whose downloads from the device failed: from the kBlockingFailures-th
  // failure on the file is blocked until its record expires.
  void NoteFailedDownload(const VavoFileEntry& entry, const char* reason);
  bool IsBlocked(const VavoFileEntry& entry) const;
  // Drops every record whose last failure is at least max_age seconds old;
  // whether any was dropped.
  bool ExpireFailedDownloads(int64_t max_age);

  // Wall-clock seconds since the device was last idle; with no address it
  // ages the record towards its expiry.
  int64_t GetIdleSince() const { return idle_since_; }
  void SetIdleSince(int64_t seconds) ZUZA_REQUIRES(g_core_lock) { idle_since_ = seconds; }

  // The peer message connections to the device: the two in use, and all.
  const std::shared_ptr<PeerMessageConnection>& GetMessageConnection() const { return message_connection_; }
  void SetMessageConnection(std::shared_ptr<PeerMessageConnection> connection);
  const std::shared_ptr<PeerMessageConnection>& GetOtherMessageConnection() const {
    return other_message_connection_;
  }
  void SetOtherMessageConnection(std::shared_ptr<PeerMessageConnection> connection);
  const std::vector<std::shared_ptr<PeerMessageConnection>>& GetMessageConnections() const {
    return message_connections_;
  }
  void AddMessageConnection(std::shared_ptr<PeerMessageConnection> connection);
  // Every reference to the connection goes: from the list and from the two
  // in use.
  void RemoveMessageConnection(const PeerMessageConnection* connection);

 private:
  struct FailedDownload {
    int32_t failures = 0;
    int64_t last_failure = 0;  // CachedNowSeconds
    // The entry's serial when the first failure was noted: an entry made
    // later at the same address (another serial) starts afresh.
    int32_t serial = -1;
  };

  // "SP[%04X]": the short id that the record's log lines start with.
  unsigned ShortId() const ZUZA_REQUIRES(g_core_lock) { return id_.ShortId(); }

  const std::shared_ptr<TransferSettings> settings_;
  const SettingsView main_settings_;
  const int32_t creation_tag_;
  std::map<const VavoFileEntry*, FailedDownload> failed_downloads_ ZUZA_GUARDED_BY(g_core_lock);
  PeerOwner* const owner_;
  SockAddr address_;
  TRANSPORT transport_ = TRANSPORT::UNKNOWN;
  SockAddr last_address_ ZUZA_GUARDED_BY(g_core_lock);
  const PeerID id_;
  std::string name_ ZUZA_GUARDED_BY(g_core_lock);
  int64_t last_availability_time_ = 0;
  int64_t last_sync_time_ = 0;
  std::shared_ptr<ScheduledTask> state_task_ ZUZA_GUARDED_BY(g_core_lock);
  ByteVector availability_hash_ ZUZA_GUARDED_BY(g_core_lock);
  ByteVector merged_root_hash_ ZUZA_GUARDED_BY(g_core_lock);
  ByteVector entries_merged_root_hash_ ZUZA_GUARDED_BY(g_core_lock);
  std::shared_ptr<PeerMessageConnection> message_connection_ ZUZA_GUARDED_BY(g_core_lock);
  std::shared_ptr<PeerMessageConnection> other_message_connection_ ZUZA_GUARDED_BY(g_core_lock);
  std::vector<std::shared_ptr<PeerMessageConnection>> message_connections_ ZUZA_GUARDED_BY(g_core_lock);
  // The merge's and transfer's counters (those the others read so far).
  uint64_t download_difference_ = 0;
  uint64_t upload_difference_ = 0;
  uint64_t last_vavo_completed_ = 0;
  uint64_t last_seen_ = 0;
  bool choked_;
  bool encrypted_peer_ = false;
  bool server_ = false;
  int64_t unchoked_at_ = 0;
  uint64_t queue_limit_;
  uint64_t bytes_queued_ = 0;
  std::vector<VavoFileEntryRef> download_refs_ ZUZA_GUARDED_BY(g_core_lock);
  DownloadingFiles downloading_ ZUZA_GUARDED_BY(g_core_lock);
  SpeedMeter speed_meter_{true};
  VAVO_ERROR last_error_ = VAVO_ERROR::SE_NO_ERROR;
  std::string last_error_text_ ZUZA_GUARDED_BY(g_core_lock);
  uint32_t version_;
  uint64_t last_data_sent_ = 0;
  uint64_t last_data_recv_ = 0;
  ByteVector user_id_ ZUZA_GUARDED_BY(g_core_lock);
  int32_t slot_index_ = -1;
  int64_t idle_since_;
};

}  // namespace zuza
