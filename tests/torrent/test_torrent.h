#pragma once
// A kind of torrent for the tests of the base and the controller: it does
// no work of its own and writes down what the controller asks of it.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "settings/settings_values.h"
#include "settings/settings_view.h"
#include "torrent/base_torrent_file.h"

namespace zuza {

class TestTorrent : public BaseTorrentFile {
 public:
  // The process's main settings unless a test gives a record of its own.
  explicit TestTorrent(std::shared_ptr<TransferSettings> settings,
                       SettingsView main_settings = SettingsView(g_main_settings))
      : BaseTorrentFile(std::move(settings), main_settings) {}
  ~TestTorrent() override {
    if (on_destroy) on_destroy();
  }

  void OnMetadataLoaded() override { ++metadata_loaded; }
  void Load() override { ++loads; }
  void Remove(std::string_view reason) override {
    remove_reasons.emplace_back(reason);
    removed = true;
    if (on_remove) on_remove();
  }
  void Tick() override {
    ++ticks;
    if (on_tick) on_tick();
  }
  void PrintState() override { ++printed; }
  bool WantsConnections() override { return false; }
  bool ShouldUnload() override { return should_unload; }
  void OnIncomingConnection(std::shared_ptr<PeerConnection> /*connection*/) override {}
  bool ConnectPeer(const std::shared_ptr<VavoPeer>& /*peer*/, TunnelledSocketOpener& /*discovery*/) override {
    return false;
  }
  void KillPeers(std::string_view /*reason*/) override {}
  std::vector<std::shared_ptr<VavoPeer>> GetConnections() const override { return {}; }
  TorrentKind GetKind() const override { return TorrentKind::kTorrentFile; }
  uint64_t GetUnwrittenBytes() const override { return unwritten; }
  // A kind with an inactivity timeout answers IsActive with `active`.
  bool IsActive() const override { return has_timeout ? active : BaseTorrentFile::IsActive(); }
  bool HasInactivityTimeout() const override { return has_timeout; }

  int32_t metadata_loaded = 0;
  int32_t loads = 0;
  int32_t ticks = 0;
  int32_t printed = 0;
  bool should_unload = false;
  uint64_t unwritten = 0;
  bool has_timeout = false;
  bool active = true;
  std::vector<std::string> remove_reasons;
  // Run at the end of Remove and Tick, and as the torrent is destroyed; a
  // test reaches the controller through them as a kind would.
  std::function<void()> on_remove;
  std::function<void()> on_tick;
  std::function<void()> on_destroy;
};

}  // namespace zuza
