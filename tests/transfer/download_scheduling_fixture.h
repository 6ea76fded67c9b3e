#pragma once
// A folder transfer ready to schedule downloads: an initialised files
// controller whose torrents come from a recording loader (it writes down
// every load and removal and hands out torrents that take every connection
// unless told otherwise), the folder's discovery started, peers added with
// AddPeer that hold whole files, a fake clock and a seeded rand(). The core
// lock is held, as on the core message thread. The process-wide download
// limits are the shipped ones and are put back afterwards.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/sockaddr.h"
#include "base/transport.h"
#include "core/core_lock.h"
#include "core/run_context.h"
#include "entries/entry_extra.h"
#include "entries/entry_test_keys.h"
#include "entries/vavo_file_entry.h"
#include "file_jobs/torrent_controller_interface.h"
#include "files/path_vector.h"
#include "files_controller/vavo_files_controller.h"
#include "identity/peer_id.h"
#include "peers/vavo_peer.h"
#include "platform/clock_cache.h"
#include "settings/settings_registry.h"
#include "settings/settings_values.h"
#include "settings/settings_view.h"
#include "settings/transfer_settings.h"
#include "support/capture_log.h"
#include "support/fake_clock.h"
#include "support/scoped_log_mask.h"
#include "torrent/base_torrent_file.h"
#include "transfer/base_transfer.h"
#include "transfer/test_transfer.h"

namespace zuza {

// A torrent that does no work: it answers connections as the test says and
// writes down the peers it was asked to connect.
class ScheduledTorrent : public BaseTorrentFile {
 public:
  ScheduledTorrent(std::shared_ptr<TransferSettings> settings, TorrentKind kind)
      : BaseTorrentFile(std::move(settings), SettingsView(g_main_settings)), kind_(kind) {}

  void OnMetadataLoaded() override {}
  void Load() override {}
  void Remove(std::string_view reason) override {
    remove_reasons.emplace_back(reason);
    removed = true;
  }
  void Tick() override {}
  void PrintState() override {}
  bool WantsConnections() override { return wants_connections; }
  bool ShouldUnload() override { return false; }
  void OnIncomingConnection(std::shared_ptr<PeerConnection> /*connection*/) override {}
  bool ConnectPeer(const std::shared_ptr<VavoPeer>& peer, TunnelledSocketOpener& /*discovery*/) override {
    ++connect_calls;
    if (accept_connections) connected.push_back(peer);
    return accept_connections;
  }
  void KillPeers(std::string_view /*reason*/) override {}
  std::vector<std::shared_ptr<VavoPeer>> GetConnections() const override { return connected; }
  TorrentKind GetKind() const override { return kind_; }
  uint64_t GetUnwrittenBytes() const override { return 0; }

  bool wants_connections = true;
  bool accept_connections = true;
  int connect_calls = 0;
  std::vector<std::string> remove_reasons;
  std::vector<std::shared_ptr<VavoPeer>> connected;

 private:
  TorrentKind kind_;
};

// The torrent controller of the tests: loads make ScheduledTorrents of the
// kind asked for (none while refuse_loads is set); every loaded torrent not
// removed counts as an active download.
class RecordingTorrentLoader final : public TorrentControllerInterface {
 public:
  struct Load {
    std::string path;
    TorrentKind kind;
    // A direct torrent of the newer payload form was asked for.
    bool direct_v2 = false;
  };
  struct Removal {
    std::string path;
    std::string reason;
  };

  bool RemoveTorrent(const VavoFileEntry* entry, std::string_view reason) override {
    BaseTorrentFile* torrent = FindTorrent(entry);
    if (!torrent) return false;
    removals.push_back({entry->GetPath(), std::string(reason)});
    torrent->Remove(reason);
    return true;
  }
  BaseTorrentFile* FindTorrent(const VavoFileEntry* entry) const override {
    for (const auto& torrent : torrents) {
      if (!torrent->removed && torrent->entry_ref.entry == entry) return torrent.get();
    }
    return nullptr;
  }
  BaseTorrentFile* FindTorrentByPath(std::string_view path) const override {
    for (const HeldPath& held : held_paths) {
      if (held.path == path) return held.torrent.get();
    }
    return nullptr;
  }
  uint64_t FindValueByKey(int64_t /*drive_id*/) const override { return 0; }
  bool HasTorrentsForShare(std::span<const uint8_t> /*share_id*/) const override { return false; }
  void SetPriorityForShare(int32_t /*priority*/, std::span<const uint8_t> /*share_id*/) override {}
  void UnloadByShareId(std::span<const uint8_t> /*share_id*/) override {}
  void TryDelete(BaseTorrentFile* /*torrent*/) override {}
  BaseTorrentFile* LoadTorrent(const TorrentLoadRequest& request) override {
    loads.push_back({request.entry->GetPath(), request.kind, request.direct_v2});
    if (refuse_loads) return nullptr;
    auto torrent = std::make_unique<ScheduledTorrent>(request.files->settings(), request.kind);
    torrent->entry_ref.Reset(request.entry);
    torrents.push_back(std::move(torrent));
    return torrents.back().get();
  }
  LoadedTorrentInfo DescribeTorrent(const BaseTorrentFile& torrent) const override {
    LoadedTorrentInfo info;
    for (const HeldPath& held : held_paths) {
      if (held.torrent.get() == &torrent) info.tree_entry = held.owner;
    }
    return info;
  }
  uint64_t CountUploadingTorrents() const override { return 0; }
  size_t GetTorrentCount() const override { return CountActiveDownloads(); }
  size_t CountActiveDownloads() const override {
    size_t count = 0;
    for (const auto& torrent : torrents) count += torrent->removed ? 0 : 1;
    return count;
  }
  int32_t GetMaxPriority() const override { return max_priority; }

  ScheduledTorrent* Torrent(const VavoFileEntry* entry) const {
    return static_cast<ScheduledTorrent*>(FindTorrent(entry));
  }
  std::vector<std::string> LoadedPaths() const {
    std::vector<std::string> paths;
    for (const Load& load : loads) paths.push_back(load.path);
    return paths;
  }

  // A torrent at a disk path, made for an entry of another folder.
  struct HeldPath {
    std::string path;
    std::unique_ptr<ScheduledTorrent> torrent;
    const VavoFileEntry* owner;
  };
  void HoldDiskPath(std::string path, const VavoFileEntry* owner, const std::shared_ptr<TransferSettings>& settings) {
    held_paths.push_back(
        {std::move(path), std::make_unique<ScheduledTorrent>(settings, TorrentKind::kTorrentFile), owner});
  }

  std::vector<std::unique_ptr<ScheduledTorrent>> torrents;
  std::vector<HeldPath> held_paths;
  std::vector<Load> loads;
  std::vector<Removal> removals;
  bool refuse_loads = false;
  int32_t max_priority = std::numeric_limits<int32_t>::min();
};

// The process-wide download limits at their shipped values for the life of
// the object; what was there before comes back after.
class ScopedDownloadLimits {
 public:
  static constexpr int32_t kMaxActiveDownloads = 1000;

  ScopedDownloadLimits()
      : max_active_(g_main_settings.max_active_downloads.exchange(kMaxActiveDownloads)),
        peer_max_active_(g_main_settings.peer_max_active_downloads.exchange(500)),
        min_queue_(g_main_settings.peer_min_queue.exchange(0x100000)),
        max_queue_(g_main_settings.peer_max_queue.exchange(0x10000000)),
        direct_max_size_(g_main_settings.direct_torrent_max_file_size.exchange(0xA00000)) {}
  ~ScopedDownloadLimits() {
    g_main_settings.max_active_downloads.store(max_active_);
    g_main_settings.peer_max_active_downloads.store(peer_max_active_);
    g_main_settings.peer_min_queue.store(min_queue_);
    g_main_settings.peer_max_queue.store(max_queue_);
    g_main_settings.direct_torrent_max_file_size.store(direct_max_size_);
  }
  ScopedDownloadLimits(const ScopedDownloadLimits&) = delete;
  ScopedDownloadLimits& operator=(const ScopedDownloadLimits&) = delete;

 private:
  const int32_t max_active_;
  const int64_t peer_max_active_;
  const int32_t min_queue_;
  const int32_t max_queue_;
  const int64_t direct_max_size_;
};

class DownloadSchedulingTest : public ::testing::Test {
 protected:
  static constexpr int64_t kMiB = 1 << 20;

  DownloadSchedulingTest() {
    RegisterSettings(global_settings_.get());
    creator_.set_settings(global_settings_);
    creator_.set_torrent_controller(loader_);
    RefreshClockCache();
    std::srand(7);
    ResetTransfer();
  }
  ~DownloadSchedulingTest() override { transfer_.reset(); }

  // A new transfer in place of the one there: its files controller
  // initialised, its discovery started.
  void ResetTransfer() {
    transfer_ = nullptr;
    transfer_ = std::make_unique<TestTransfer>(creator_, SecretKey());
    transfer_->make_controller = [this] {
      RunContext context{SettingsView(g_main_settings)};
      context.set_settings(transfer_->GetSettings());
      context.set_torrent_controller(loader_);
      std::shared_ptr<VavoFilesController> controller = VavoFilesController::Create(MakeRunContext(context), 0);
      controller->SetUpNew("/data/scheduled", SecretKey(), false, nullptr, nullptr, {});
      return controller;
    };
    transfer_->RecreateFilesController(false);
    controller_ = transfer_->GetFilesController();
    controller_->SetInitialized();
    transfer_->StartDiscovery();
  }

  void Advance(uint64_t seconds) {
    clock_.AdvanceSeconds(seconds);
    RefreshClockCache();
  }
  // A file at the root that this device lacks entirely: four pieces.
  VavoFileEntry* AddFile(const char* name, int64_t size, int64_t mtime = 100) {
    VavoFileEntry file;
    file.state = EntryState::kCreated;
    file.type = EntryType::kFile;
    file.size = size;
    file.mtime = mtime;
    file.time = 100;
    file.total_pieces = 4;
    file.have_pieces = 0;
    file.GetOrCreateLocation().path = PathVector(name);
    return controller_->GetTree().AddEntry(file);
  }
  // A reachable, unchoked peer of version 3.0.0 in availability slot `slot`.
  std::shared_ptr<VavoPeer> AddPeer(uint8_t id_byte, int32_t slot, uint32_t version = 0x03000000) {
    std::array<uint8_t, PeerID::kSize> bytes{};
    bytes[19] = id_byte;
    const PeerID id = PeerID::FromBytes(bytes);
    auto peer = std::make_shared<VavoPeer>(transfer_->GetSettings(), id, 0, transfer_.get(),
                                           SettingsView(g_main_settings));
    SockAddr address;
    address.SetIPv4(0x7F000001, static_cast<uint16_t>(40000 + id_byte));
    peer->UpdateFound(address, TRANSPORT::TCP, version, ByteVector(), false);
    peer->Unchoke();
    peer->SetSlotIndex(slot);
    transfer_->AddPeer(peer);
    return peer;
  }
  // The peer holds every piece of the file.
  void Holds(const std::shared_ptr<VavoPeer>& peer, VavoFileEntry* file) {
    transfer_->UpdatePeerFileInfo(*peer, *file, static_cast<int32_t>(file->total_pieces), std::nullopt);
  }
  void RunConnectMorePeers() {
    ScheduledTask& task = transfer_->GetConnectMorePeersTask();
    task.ScheduleWithReason("test");
    task.OnLoop();
  }
  static std::vector<std::string> Queued(VavoPeer& peer) {
    std::vector<std::string> paths;
    for (const VavoFileEntryRef& ref : peer.GetDownloadRefs()) {
      const VavoFileEntry* file = ref.Resolve();
      paths.push_back(file ? file->GetPath() : "<gone>");
    }
    return paths;
  }
  static std::vector<std::string> Downloading(const VavoPeer& peer) {
    std::vector<std::string> paths;
    for (const auto& [index, ref] : peer.GetDownloading()) {
      const VavoFileEntry* file = ref.Resolve();
      paths.push_back(file ? file->GetPath() : "<gone>");
    }
    return paths;
  }
  size_t LinesWith(const std::string& text) const {
    size_t count = 0;
    for (const std::string& line : log_.Lines()) count += line.find(text) != std::string::npos ? 1 : 0;
    return count;
  }

  CoreLock lock_;
  FakeClock clock_;
  ScopedLogMask mask_{0x8001};
  CaptureLog log_;
  ScopedDownloadLimits limits_;
  std::shared_ptr<TransferSettings> global_settings_ = std::make_shared<TransferSettings>(nullptr);
  std::shared_ptr<RecordingTorrentLoader> loader_ = std::make_shared<RecordingTorrentLoader>();
  RunContext creator_{SettingsView(g_main_settings)};
  std::unique_ptr<TestTransfer> transfer_;
  std::shared_ptr<VavoFilesController> controller_;
};

}  // namespace zuza
