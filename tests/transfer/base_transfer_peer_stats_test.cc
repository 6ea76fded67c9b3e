// The folder transfer's peer statistics pass, connection limit and peer
// exchange, with peer records put in by AddPeer, a files controller over an
// in-memory tree and a fake clock.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/strfmt.h"
#include "codec/benc_dict.h"
#include "core/run_context.h"
#include "core/usage_counters.h"
#include "core/vavo_core_listener.h"
#include "entries/entry_extra.h"
#include "entries/vavo_file_entry.h"
#include "files/path_vector.h"
#include "files_controller/test_files_controller.h"
#include "file_jobs/torrent_controller_interface.h"
#include "files_controller/vavo_files_controller.h"
#include "peers/vavo_peer.h"
#include "identity/unmanaged_folder_key.h"
#include "platform/clock_cache.h"
#include "settings/setting_ids.h"
#include "settings/settings_values.h"
#include "settings/settings_view.h"
#include "torrent/base_torrent_file.h"
#include "transfer/folder_state.h"
#include "transfer/test_transfer.h"
#include "transfer/transfer_counters.h"
#include "transfer/transfer_fixture.h"

namespace zuza {

namespace {

// A transfer whose peers' connection speeds the test sets; a peer without
// speeds has no connection.
class SpeedsTransfer : public TestTransfer {
 public:
  explicit SpeedsTransfer(const RunContext& creator) : TestTransfer(creator) { connection_speeds.emplace(); }
  using BaseTransfer::UpdatePeersStat;

  std::map<uint16_t, ConnectionSpeeds>& speeds() { return *connection_speeds; }
};

// A loaded torrent that takes connections as the test says and counts the
// peers it was asked to connect.
class PexTorrent final : public BaseTorrentFile {
 public:
  explicit PexTorrent(std::shared_ptr<TransferSettings> settings)
      : BaseTorrentFile(std::move(settings), SettingsView(g_main_settings)) {}

  void OnMetadataLoaded() override {}
  void Load() override {}
  void Remove(std::string_view /*reason*/) override {}
  void Tick() override {}
  void PrintState() override {}
  bool WantsConnections() override { return wants_connections; }
  bool ShouldUnload() override { return false; }
  void OnIncomingConnection(std::shared_ptr<PeerConnection> /*connection*/) override {}
  bool ConnectPeer(const std::shared_ptr<VavoPeer>& peer, TunnelledSocketOpener& /*discovery*/) override {
    connected.push_back(peer->GetPeerID());
    return accept;
  }
  void KillPeers(std::string_view /*reason*/) override {}
  std::vector<std::shared_ptr<VavoPeer>> GetConnections() const override { return {}; }
  TorrentKind GetKind() const override { return TorrentKind::kTorrentFile; }
  uint64_t GetUnwrittenBytes() const override { return 0; }

  bool wants_connections = true;
  bool accept = true;
  std::vector<PeerID> connected;
};

// Holds at most one torrent, loaded for every entry.
class PexTorrentController final : public TorrentControllerInterface {
 public:
  bool RemoveTorrent(const VavoFileEntry* /*entry*/, std::string_view /*reason*/) override { return false; }
  BaseTorrentFile* FindTorrent(const VavoFileEntry* /*entry*/) const override { return torrent.get(); }
  BaseTorrentFile* FindTorrentByPath(std::string_view /*path*/) const override { return nullptr; }
  uint64_t FindValueByKey(int64_t /*drive_id*/) const override { return 0; }
  bool HasTorrentsForShare(std::span<const uint8_t> /*share_id*/) const override { return false; }
  void SetPriorityForShare(int32_t /*priority*/, std::span<const uint8_t> /*share_id*/) override {}
  void UnloadByShareId(std::span<const uint8_t> /*share_id*/) override {}
  void TryDelete(BaseTorrentFile* /*torrent*/) override {}
  BaseTorrentFile* LoadTorrent(const TorrentLoadRequest& /*request*/) override { return nullptr; }
  LoadedTorrentInfo DescribeTorrent(const BaseTorrentFile& /*torrent*/) const override { return {}; }
  uint64_t CountUploadingTorrents() const override { return 0; }
  size_t GetTorrentCount() const override { return torrent ? 1 : 0; }
  size_t CountActiveDownloads() const override { return 0; }
  int32_t GetMaxPriority() const override { return 0; }

  std::unique_ptr<PexTorrent> torrent;
};

PeerID StatsPeerId(uint8_t n) {
  std::vector<uint8_t> bytes(PeerID::kSize, 0x20);
  bytes[18] = 0xB0;
  bytes[19] = n;
  return PeerID::FromBytes(bytes);
}

class PeerStatsTest : public TransferTest {
 protected:
  PeerStatsTest()
      : saved_choke_(g_main_settings.choke_peers.load()),
        saved_min_queue_(g_main_settings.peer_min_queue.load()),
        saved_max_queue_(g_main_settings.peer_max_queue.load()),
        saved_max_active_(g_main_settings.peer_max_active_downloads.load()) {
    g_main_settings.choke_peers.store(1);
    g_main_settings.peer_min_queue.store(kMinQueue);
    g_main_settings.peer_max_queue.store(kMaxQueue);
    g_main_settings.peer_max_active_downloads.store(500);
  }
  ~PeerStatsTest() override {
    g_main_settings.choke_peers.store(saved_choke_);
    g_main_settings.peer_min_queue.store(saved_min_queue_);
    g_main_settings.peer_max_queue.store(saved_max_queue_);
    g_main_settings.peer_max_active_downloads.store(saved_max_active_);
  }

  // A record of the transfer; online ones have an address.
  std::shared_ptr<VavoPeer> AddStatsPeer(uint8_t n, bool online) {
    auto peer = std::make_shared<VavoPeer>(transfer_.GetSettings(), StatsPeerId(n), 0, nullptr,
                                           SettingsView(g_main_settings));
    if (online) {
      SockAddr address;
      address.SetIPv4(0x08080800u + n, 4000);
      peer->UpdateFound(address, TRANSPORT::TCP, 0, {}, false);
    }
    transfer_.AddPeer(peer);
    return peer;
  }

  void Advance(uint64_t seconds) {
    clock_.AdvanceSeconds(seconds);
    RefreshClockCache();
  }

  std::string Choked(const VavoPeer& peer) const {
    return FormatString("SP[%04X] choked", unsigned{peer.GetPeerID().ShortId()});
  }

  static constexpr int32_t kMinQueue = 0x100000;
  static constexpr int32_t kMaxQueue = 0x10000000;

  const uint8_t saved_choke_;
  const int32_t saved_min_queue_;
  const int32_t saved_max_queue_;
  const int64_t saved_max_active_;
  SpeedsTransfer transfer_{creator_};
};

TEST_F(PeerStatsTest, ConnectionLimitStaysWithinTheValidPeersOrTwo) {
  const struct {
    int peers;
    uint32_t speed;  // each unchoked peer's download speed
    int32_t low;
    int32_t high;
    int32_t settled;
  } cases[] = {
      {1, 100 * 1024, 1, 2, 2},  // fast: rises, held at 2
      {1, 1024, 1, 2, 1},        // slow: falls, held at 1
      {5, 100 * 1024, 2, 5, 5},
      {5, 1024, 2, 5, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.peers << " peers at " << c.speed);
    SpeedsTransfer transfer(creator_);
    for (int i = 0; i < c.peers; ++i) {
      auto peer = std::make_shared<VavoPeer>(transfer.GetSettings(), StatsPeerId(uint8_t(i)), 0, nullptr,
                                             SettingsView(g_main_settings));
      SockAddr address;
      address.SetIPv4(0x08080800u + uint32_t(i), 4000);
      peer->UpdateFound(address, TRANSPORT::TCP, 0, {}, false);
      peer->Unchoke();
      transfer.AddPeer(peer);
      transfer.speeds()[peer->GetPeerID().ShortId()] = {c.speed, 0};
    }
    // An offline record is no valid peer: it widens no bound.
    transfer.AddPeer(std::make_shared<VavoPeer>(transfer.GetSettings(), StatsPeerId(0x77), 0, nullptr,
                                                SettingsView(g_main_settings)));
    for (int second = 0; second < 12; ++second) {
      transfer.UpdateNumberOfActivePeers();
      const int32_t limit = transfer.GetPeerStatsTable().connection_limit;
      EXPECT_GE(limit, c.low) << "second " << second;
      EXPECT_LE(limit, c.high) << "second " << second;
      Advance(1);
    }
    EXPECT_EQ(transfer.GetPeerStatsTable().connection_limit, c.settled);
  }
}

TEST_F(PeerStatsTest, SlowestPeerIsChokedOnlyAfterSixtySecondsOneAtATime) {
  std::vector<std::shared_ptr<VavoPeer>> peers;
  // Measured speeds 3, 1, 2, 4, 5, 6 (x 10 kB): the second record is the
  // slowest, the third the next.
  const uint64_t measured[] = {30000, 10000, 20000, 40000, 50000, 60000};
  for (uint8_t i = 0; i < 6; ++i) {
    peers.push_back(AddStatsPeer(i, true));
    peers.back()->GetSpeedMeter().Add(measured[i], 0);
    transfer_.speeds()[peers.back()->GetPeerID().ShortId()] = {1024, 0};
  }
  Advance(1);
  for (auto& peer : peers) {
    peer->GetSpeedMeter().Update();
    peer->Unchoke();
  }
  ASSERT_LT(peers[1]->GetSpeedMeter().GetDownSpeed(), peers[2]->GetSpeedMeter().GetDownSpeed());

  Advance(60);
  transfer_.UpdateNumberOfActivePeers();
  EXPECT_LT(transfer_.GetPeerStatsTable().connection_limit, 6);
  EXPECT_EQ(LinesWith(" choked"), 0u) << "unchoked 60 s ago";

  Advance(1);
  transfer_.UpdateNumberOfActivePeers();
  EXPECT_EQ(LinesWith(" choked"), 1u);
  EXPECT_EQ(LinesWith(Choked(*peers[1])), 1u);
  EXPECT_TRUE(peers[1]->IsChoked());
  EXPECT_EQ(LinesWith("UpdateNumberOfActivePeers : avrDownSpeed = 6, avrUpSpeed = 0, unchoked = 5 (was 6), "
                      "peers = 6, valid peers = 6"),
            1u);
  EXPECT_TRUE(transfer_.GetConnectMorePeersTask().IsArmed());
  EXPECT_EQ(transfer_.GetConnectMorePeersTask().GetReason(), "UpdateNumberOfActivePeers - unchoked count changed");

  Advance(1);
  transfer_.UpdateNumberOfActivePeers();
  EXPECT_EQ(LinesWith(" choked"), 2u);
  EXPECT_EQ(LinesWith(Choked(*peers[2])), 1u);
}

// From a limit of 4 with one unchoked peer of four: the download speed alone
// decides whether the limit moves.
TEST_F(PeerStatsTest, LimitFallsFromOneKibPerSecondPerUnchokedPeer) {
  const struct {
    uint32_t speed;
    int32_t limit;
  } cases[] = {
      {1023, 4},         // below a KiB/s: never lowered
      {1024, 3},         // one KiB/s for the one unchoked peer
      {2047, 3},         // still an average of 1
      {2048, 4},         // 2: neither
      {3072, 4},         // 3: raised, held at the valid peers
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.speed);
    SpeedsTransfer transfer(creator_);
    std::vector<std::shared_ptr<VavoPeer>> peers;
    for (uint8_t i = 0; i < 4; ++i) {
      auto peer = std::make_shared<VavoPeer>(transfer.GetSettings(), StatsPeerId(i), 0, nullptr,
                                             SettingsView(g_main_settings));
      SockAddr address;
      address.SetIPv4(0x08080800u + i, 4000);
      peer->UpdateFound(address, TRANSPORT::TCP, 0, {}, false);
      transfer.AddPeer(peer);
      transfer.speeds()[peer->GetPeerID().ShortId()] = {0, 0};
      peers.push_back(peer);
    }
    peers[0]->Unchoke();
    transfer.speeds()[peers[0]->GetPeerID().ShortId()] = {10 * 1024, 0};
    for (int second = 0; second < 3; ++second) {
      transfer.UpdateNumberOfActivePeers();
      Advance(1);
    }
    ASSERT_EQ(transfer.GetPeerStatsTable().connection_limit, 4);
    // No peer could give data, so none was unchoked to fill the limit.
    ASSERT_TRUE(peers[1]->IsChoked() && peers[2]->IsChoked() && peers[3]->IsChoked());

    transfer.speeds()[peers[0]->GetPeerID().ShortId()] = {c.speed, 0};
    transfer.UpdateNumberOfActivePeers();
    EXPECT_EQ(transfer.GetPeerStatsTable().connection_limit, c.limit);
  }
  EXPECT_EQ(LinesWith("UpdateNumberOfActivePeers : connection limit = 3 (was 4)"), 2u);
}

TEST_F(PeerStatsTest, QueueLimitFollowsTheConnectionsDownloadSpeed) {
  const struct {
    double factor;
    uint32_t speed;
    uint64_t limit;
  } cases[] = {
      {50.0, 100000, 2000000},   // the factor acts as 20
      {0.0, 20000000, 2000000},  // the factor acts as 0.1
      {2.0, 0, kMinQueue},       // nothing measured: the least queue
  };
  auto peer = AddStatsPeer(1, true);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.factor);
    ASSERT_TRUE(transfer_.GetSettings()->SetByIndex<double>(kPeerQueueFactor, c.factor));
    transfer_.speeds()[peer->GetPeerID().ShortId()] = {c.speed, 0};
    transfer_.UpdateNumberOfActivePeers();
    EXPECT_EQ(peer->GetQueueLimit(), c.limit);
  }
  // A peer without a connection keeps its queue.
  transfer_.speeds().clear();
  ASSERT_TRUE(transfer_.GetSettings()->SetByIndex<double>(kPeerQueueFactor, 20.0));
  transfer_.UpdateNumberOfActivePeers();
  EXPECT_EQ(peer->GetQueueLimit(), uint64_t{kMinQueue});
}

// A folder with an initialised controller and one file.
class PeerStatsFolderTest : public PeerStatsTest {
 protected:
  PeerStatsFolderTest() {
    VavoFileEntry file;
    file.state = EntryState::kCreated;
    file.type = EntryType::kFile;
    file.size = kFileSize;
    file.total_pieces = 100;
    file.SetFlag(VavoFileEntry::kSelectedForDl, true);
    file.GetOrCreateLocation().path = PathVector("a.bin");
    entry_ = controller_->GetTree().AddEntry(file);
    transfer_.SetFilesController(controller_);
    controller_->SetInitialized();
  }

  // The peer's slot in the availability table and its report of the file.
  void Report(VavoPeer& peer, int32_t slot, int32_t have) {
    peer.SetSlotIndex(slot);
    transfer_.UpdatePeerFileInfo(peer, *entry_, have, std::nullopt);
  }

  static constexpr uint64_t kFileSize = 100 * 4096;
  std::shared_ptr<VavoFilesController> controller_ = MakeTestFilesController(transfer_.GetSettings(), "/data/f");
  VavoFileEntry* entry_ = nullptr;
};

TEST_F(PeerStatsFolderTest, PexConnectsNoUnknownChokedOrBusyPeer) {
  entry_->have_pieces = 10;
  auto choked = AddStatsPeer(2, true);
  auto busy = AddStatsPeer(3, true);
  busy->Unchoke();
  busy->SetBytesQueued(busy->GetQueueLimit());
  auto offline = AddStatsPeer(4, false);
  offline->Unchoke();
  ASSERT_TRUE(choked->IsChoked());

  const PeerID sender = StatsPeerId(9);
  const std::vector<PeerID> listed = {StatsPeerId(1), choked->GetPeerID(), busy->GetPeerID(),
                                      offline->GetPeerID()};
  transfer_.OnPeersListReceived(VavoFileEntryRef(entry_), sender, listed);
  EXPECT_EQ(LinesWith("PEX - no valid peer"), 3u) << "unknown, choked and offline";
  EXPECT_EQ(LinesWith(FormatString("[%04X]: PEX - no valid peer", unsigned{StatsPeerId(1).ShortId()})), 1u);
  EXPECT_EQ(LinesWith(FormatString("[%04X]: PEX - peer busy", unsigned{busy->GetPeerID().ShortId()})), 1u);
  EXPECT_EQ(LinesWith("PEX going to connect"), 0u);
  for (const auto& peer : {choked, busy, offline}) EXPECT_EQ(peer->GetDownloadingCount(), 0u);
}

TEST_F(PeerStatsFolderTest, PexConnectsAReadyPeerToTheLoadedTorrentOnce) {
  entry_->have_pieces = 10;
  auto controller = std::make_shared<PexTorrentController>();
  controller->torrent = std::make_unique<PexTorrent>(transfer_.GetSettings());
  PexTorrent& torrent = *controller->torrent;
  transfer_.GetRunContext()->set_torrent_controller(controller);
  auto ready = AddStatsPeer(2, true);
  ready->Unchoke();
  const PeerID sender = StatsPeerId(9);
  const std::vector<PeerID> listed = {ready->GetPeerID()};
  const std::string going = FormatString("[%04X]: PEX going to connect to 8.8.8.2:4000 for file \"a.bin\"",
                                         unsigned{ready->GetPeerID().ShortId()});

  // Without a discovery there is nothing to connect through.
  transfer_.OnPeersListReceived(VavoFileEntryRef(entry_), sender, listed);
  EXPECT_EQ(LinesWith(going), 1u);
  EXPECT_EQ(LinesWith("PEX connection refused"), 1u);
  EXPECT_TRUE(torrent.connected.empty());
  EXPECT_EQ(ready->GetDownloadingCount(), 0u);

  transfer_.SetKey(UnmanagedFolderKey::Create("AEEA6FQ5EQVTEOKAI5HFKXDDNJYXQ74G"));
  transfer_.GetSettings()->SetByIndex<bool>(kFolderDefaultsUseTracker, false);
  transfer_.GetSettings()->SetByIndex<bool>(kFolderDefaultsUseRelay, false);
  transfer_.StartDiscovery();
  ASSERT_NE(transfer_.GetDiscovery(), nullptr);
  torrent.accept = false;
  transfer_.OnPeersListReceived(VavoFileEntryRef(entry_), sender, listed);
  EXPECT_EQ(LinesWith("PEX connection refused"), 2u);
  EXPECT_EQ(torrent.connected.size(), 1u);
  EXPECT_EQ(ready->GetDownloadingCount(), 0u);

  torrent.accept = true;
  const uint64_t queued = ready->GetBytesQueued();
  transfer_.OnPeersListReceived(VavoFileEntryRef(entry_), sender, listed);
  EXPECT_EQ(torrent.connected.size(), 2u);
  EXPECT_TRUE(ready->IsDownloading(*entry_));
  EXPECT_EQ(ready->GetBytesQueued(), queued + kFileSize);
  EXPECT_EQ(LinesWith(going), 3u);

  // Already fetching the file from that peer, or a torrent that wants no
  // more connections: nothing more is asked.
  transfer_.OnPeersListReceived(VavoFileEntryRef(entry_), sender, listed);
  ready->ClearDownloads();
  torrent.wants_connections = false;
  transfer_.OnPeersListReceived(VavoFileEntryRef(entry_), sender, listed);
  EXPECT_EQ(torrent.connected.size(), 2u);
  EXPECT_EQ(LinesWith(going), 3u);
  transfer_.DisconnectAll();
}

TEST_F(PeerStatsFolderTest, PexForAFileThatNeedsNoDataStopsAtTheFile) {
  auto ready = AddStatsPeer(2, true);
  ready->Unchoke();
  const struct {
    const char* name;
    uint32_t have;
    uint32_t flag;
  } cases[] = {
      {"present", 100, 0},
      {"failed", 10, VavoFileEntry::kDlFailed},
  };
  const PeerID sender = StatsPeerId(9);
  const std::vector<PeerID> listed = {ready->GetPeerID(), StatsPeerId(1)};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log_.Clear();
    entry_->have_pieces = c.have;
    entry_->SetFlag(VavoFileEntry::kDlFailed, c.flag != 0);
    transfer_.OnPeersListReceived(VavoFileEntryRef(entry_), sender, listed);
    EXPECT_EQ(LinesWith(FormatString("[%04X]: PEX - file not downloadable", unsigned{sender.ShortId()})), 1u);
    EXPECT_EQ(LinesWith("PEX - no valid peer"), 0u);
  }
}

TEST_F(PeerStatsFolderTest, OfflinePriorityPeerStillCountsInTheUploadOutstanding) {
  entry_->have_pieces = 100;  // present here; every peer lacks it
  auto online = AddStatsPeer(1, true);
  auto priority = AddStatsPeer(2, false);
  auto offline = AddStatsPeer(3, false);
  Report(*online, 0, 0);
  Report(*priority, 1, 0);
  Report(*offline, 2, 0);
  transfer_.ApplyReferencePeers(priority->GetPeerID().Format(), std::nullopt);
  ASSERT_EQ(transfer_.GetPriorityPeers().size(), 1u);

  transfer_.UpdatePeersStat();
  for (const auto& peer : {online, priority, offline}) {
    const PeerStats* stats = transfer_.FindPeerStats(peer->GetPeerID());
    ASSERT_NE(stats, nullptr);
    EXPECT_EQ(stats->upload_need, kFileSize);
    EXPECT_EQ(stats->files_to_give, 1u);
    EXPECT_EQ(stats->download_potential, 0u);
  }
  EXPECT_EQ(LinesWith(FormatString("up_diff:%Lu down_diff:0", 2ull * kFileSize)), 1u)
      << "the online peer and the offline priority peer, not the other offline one";
  EXPECT_EQ(transfer_.GetCounters().upload_remaining, 2 * kFileSize);
  EXPECT_EQ(transfer_.GetCounters().upload_left, kFileSize) << "the priority peer's own need";
  EXPECT_EQ(transfer_.GetCounters().upload_total, kFileSize);
  EXPECT_EQ(LinesWith(FormatString("[%04X]: up:%Lu down:0", unsigned{online->GetPeerID().ShortId()},
                                   static_cast<unsigned long long>(kFileSize))),
            1u);
  EXPECT_TRUE(transfer_.FindPeerStats(online->GetPeerID())->active);
}

TEST_F(PeerStatsFolderTest, MissingBytesCountWhereAPeerCanGiveThem) {
  entry_->have_pieces = 25;
  auto giver = AddStatsPeer(1, true);
  auto idle = AddStatsPeer(2, true);
  Report(*giver, 0, 100);
  Report(*idle, 1, 25);

  transfer_.UpdatePeersStat();
  const PeerStats* given = transfer_.FindPeerStats(giver->GetPeerID());
  ASSERT_NE(given, nullptr);
  EXPECT_EQ(given->download_potential, kFileSize * 75 / 100);
  EXPECT_EQ(given->files_to_take, 1u);
  EXPECT_EQ(giver->GetDownloadDifference(), kFileSize * 75 / 100);
  EXPECT_EQ(transfer_.GetCounters().download_remaining, kFileSize * 75 / 100);
  const PeerStats* same = transfer_.FindPeerStats(idle->GetPeerID());
  ASSERT_NE(same, nullptr);
  EXPECT_FALSE(same->active);
  EXPECT_NE(idle->GetIdleSince(), 0) << "never active: idle since its record was made";
  EXPECT_TRUE(host_.peer_events.finished.empty()) << "a peer that never had data to exchange is not synced";

  // The giving peer turns idle once the pieces have arrived.
  entry_->have_pieces = 100;
  Report(*idle, 1, 100);
  Advance(5);
  transfer_.UpdatePeersStat();
  EXPECT_FALSE(transfer_.FindPeerStats(giver->GetPeerID())->active);
  EXPECT_EQ(giver->GetIdleSince(), CachedWallClockSeconds.load());
  EXPECT_EQ(transfer_.GetPeerStatsTable().last_idle_time, CachedWallClockSeconds.load());
  EXPECT_EQ(transfer_.GetCounters().download_remaining, 0u);
  // The event history hears once that the folder finished with it.
  ASSERT_EQ(host_.peer_events.finished.size(), 1u);
  EXPECT_EQ(host_.peer_events.finished[0].first, giver->GetPeerID());
  EXPECT_EQ(host_.peer_events.finished[0].second, &transfer_);
  Advance(5);
  transfer_.UpdatePeersStat();
  EXPECT_EQ(host_.peer_events.finished.size(), 1u);
}

// Data on its way starts with the pass that finds a peer to give it and
// finishes with the one that finds nothing left; passes in between, and a
// folder that stays synced, tell nothing.
TEST_F(PeerStatsFolderTest, DataTransferStartsAndFinishesWithTheStatus) {
  struct Recorder : VavoCoreListener {
    void OnDataTransferStarted(BaseTransfer* /*transfer*/) override { said.push_back("started"); }
    void OnDataTransferFinished(BaseTransfer* /*transfer*/) override { said.push_back("finished"); }
    std::vector<std::string> said;
  } recorder;
  ASSERT_TRUE(transfer_.AddListener(CoreListenerEntry(&recorder, "recorder")));
  transfer_.GetCounters().ever_connected = true;
  entry_->have_pieces = 100;
  auto giver = AddStatsPeer(1, true);
  Report(*giver, 0, 100);
  transfer_.UpdatePeersStat();
  EXPECT_TRUE(recorder.said.empty()) << "nothing to move";

  entry_->have_pieces = 25;
  Advance(5);
  transfer_.UpdatePeersStat();
  EXPECT_EQ(transfer_.GetTransferStatus(), TransferStatusCode::kDownloading);
  EXPECT_EQ(recorder.said, std::vector<std::string>{"started"});
  entry_->have_pieces = 60;
  Advance(5);
  transfer_.UpdatePeersStat();
  EXPECT_EQ(recorder.said, std::vector<std::string>{"started"}) << "still on its way";

  entry_->have_pieces = 100;
  Advance(5);
  transfer_.UpdatePeersStat();
  EXPECT_NE(transfer_.GetTransferStatus(), TransferStatusCode::kDownloading);
  EXPECT_EQ(recorder.said, (std::vector<std::string>{"started", "finished"}));
  Advance(5);
  transfer_.UpdatePeersStat();
  EXPECT_EQ(recorder.said.size(), 2u);
  transfer_.RemoveListener(&recorder);
}

// Uploads to the transfer's servers finish with the pass that finds nothing
// left for any peer flagged as a server, once, and only while the transfer
// lists servers; what other peers still lack does not hold it back.
TEST_F(PeerStatsFolderTest, UploadsToTheServersFinishWhenNothingIsLeftForThem) {
  struct Recorder : VavoCoreListener {
    void OnUploadFinished(BaseTransfer* transfer) override { finished.push_back(transfer); }
    std::vector<BaseTransfer*> finished;
  } recorder;
  ASSERT_TRUE(transfer_.AddListener(CoreListenerEntry(&recorder, "recorder")));
  entry_->have_pieces = 100;
  auto server = AddStatsPeer(1, true);
  auto other = AddStatsPeer(2, true);
  auto offline_server = AddStatsPeer(3, false);
  server->SetServer(true);
  offline_server->SetServer(true);
  transfer_.SetServers({server->GetPeerID(), offline_server->GetPeerID(), StatsPeerId(9)});
  Report(*other, 1, 0);
  // A pass after the two servers reported what they hold of the file; the
  // other peer never has it.
  const auto pass = [&](int32_t server_has, int32_t offline_server_has) {
    Report(*server, 0, server_has);
    Report(*offline_server, 2, offline_server_has);
    Advance(5);
    transfer_.UpdatePeersStat();
    return recorder.finished.size();
  };
  const struct {
    const char* name;
    int32_t server_has;
    int32_t offline_server_has;
    size_t finished;
  } steps[] = {
      {"the online server lacks the file", 0, 100, 0},
      {"both have it; the other peer's need does not count", 100, 100, 1},
      {"told once per fall to nothing", 100, 100, 1},
      {"both lack it again", 0, 0, 1},
      {"a server offline still waits for its data", 100, 0, 1},
      {"then it has it too", 100, 100, 2},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    EXPECT_EQ(pass(step.server_has, step.offline_server_has), step.finished);
  }
  EXPECT_EQ(recorder.finished.back(), &transfer_);

  // Without a server list the flags alone announce nothing.
  transfer_.SetServers({});
  pass(0, 0);
  EXPECT_EQ(pass(100, 100), 2u);
  transfer_.RemoveListener(&recorder);
}

// A pass tells its listeners what it changed of the traffic still to move
// (with the two figures), of the peers it met and their activity, and of the
// peers' figures; one that changes none of them tells nothing.
TEST_F(PeerStatsFolderTest, APassTellsWhatItChangedOfTheTrafficThePeersAndTheirFigures) {
  struct Recorder : VavoCoreListener {
    void OnTransferTraffic(BaseTransfer* /*transfer*/, uint64_t upload, uint64_t download) override {
      said.push_back(FormatString("traffic %Lu %Lu", static_cast<unsigned long long>(upload),
                                  static_cast<unsigned long long>(download)));
    }
    void OnTransferPeersChanged(BaseTransfer* /*transfer*/) override { said.push_back("peers"); }
    void OnTransferStatsChanged(BaseTransfer* /*transfer*/) override { said.push_back("stats"); }
    std::vector<std::string> said;
  } recorder;
  ASSERT_TRUE(transfer_.AddListener(CoreListenerEntry(&recorder, "recorder")));
  const auto traffic = [](uint64_t download) {
    return FormatString("traffic 0 %Lu", static_cast<unsigned long long>(download));
  };
  entry_->have_pieces = 25;
  std::shared_ptr<VavoPeer> giver;
  std::shared_ptr<VavoPeer> away;
  const struct {
    const char* name;
    std::function<void()> change;
    std::vector<std::string> said;
  } steps[] = {
      {"no peers", [] {}, {}},
      {"a peer that can give three quarters",
       [&] {
         giver = AddStatsPeer(1, true);
         Report(*giver, 0, 100);
       },
       {traffic(kFileSize * 75 / 100), "peers", "stats"}},
      {"nothing new", [] {}, {}},
      {"more of the file here", [&] { entry_->have_pieces = 60; }, {traffic(kFileSize * 40 / 100), "stats"}},
      {"a peer away that reported nothing", [&] { away = AddStatsPeer(2, false); }, {"peers"}},
      // The count made a record of the new peer: the pass meets it for the
      // first time all the same.
      {"a peer counted between two passes",
       [&] {
         auto counted = AddStatsPeer(3, false);
         Report(*counted, 2, 100);
         transfer_.OnFileWantsDownload(entry_);
         ASSERT_NE(transfer_.FindPeerStats(counted->GetPeerID()), nullptr);
       },
       {"peers", "stats"}},
      {"the peer away removed", [&] { transfer_.RemovePeer(away->GetPeerID()); }, {"peers"}},
      {"nothing new again", [] {}, {}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    recorder.said.clear();
    step.change();
    Advance(5);
    transfer_.UpdatePeersStat();
    EXPECT_EQ(recorder.said, step.said);
  }
  transfer_.RemoveListener(&recorder);
}

// A folder that ignores the global pause (one waiting for its removal)
// tells the history nothing when a peer is synced.
TEST_F(PeerStatsFolderTest, AFolderIgnoringTheGlobalPauseRecordsNoFinishedPeer) {
  transfer_.ignores_global_pause = true;
  auto giver = AddStatsPeer(1, true);
  Report(*giver, 0, 100);
  transfer_.UpdatePeersStat();
  ASSERT_TRUE(transfer_.FindPeerStats(giver->GetPeerID())->active);
  entry_->have_pieces = 100;
  Advance(5);
  transfer_.UpdatePeersStat();
  EXPECT_FALSE(transfer_.FindPeerStats(giver->GetPeerID())->active);
  EXPECT_TRUE(host_.peer_events.finished.empty());
}

TEST_F(PeerStatsFolderTest, OnlyChokedPeersThatCanGiveDataAreUnchoked) {
  entry_->have_pieces = 25;
  auto giver = AddStatsPeer(1, true);
  auto idle = AddStatsPeer(2, true);
  auto away = AddStatsPeer(3, false);
  Report(*giver, 0, 100);
  Report(*idle, 1, 25);
  Report(*away, 2, 100);
  for (const auto& peer : {giver, idle, away}) transfer_.speeds()[peer->GetPeerID().ShortId()] = {0, 0};
  transfer_.UpdatePeersStat();

  transfer_.UpdateNumberOfActivePeers();
  EXPECT_EQ(transfer_.GetPeerStatsTable().connection_limit, 2);
  EXPECT_FALSE(giver->IsChoked());
  EXPECT_EQ(giver->GetUnchokedAt(), CachedNowSeconds.load());
  EXPECT_TRUE(log_.Contains(FormatString("SP[%04X] unchoked", unsigned{giver->GetPeerID().ShortId()})));
  EXPECT_TRUE(idle->IsChoked()) << "nothing to give";
  EXPECT_TRUE(away->IsChoked()) << "no address";
  EXPECT_EQ(LinesWith("unchoked = 1 (was 0), peers = 3, valid peers = 2"), 1u);
}

TEST_F(PeerStatsTest, SecondsTickFollowsChokePeers) {
  auto peer = AddStatsPeer(1, true);
  transfer_.speeds()[peer->GetPeerID().ShortId()] = {0, 0};
  g_main_settings.choke_peers.store(0);
  transfer_.ScheduleStateVavoWithPeers();
  EXPECT_EQ(transfer_.GetPeerStatsTable().connection_limit, 0);
  g_main_settings.choke_peers.store(1);
  transfer_.ScheduleStateVavoWithPeers();
  EXPECT_EQ(transfer_.GetPeerStatsTable().connection_limit, 2);
}

TEST_F(PeerStatsTest, TrafficCountsIntoTheSessionAndTheTransfersMeter) {
  const int64_t saved_down = GetUsageCounters().GetTotalDownloadBytes();
  const int64_t saved_up = GetUsageCounters().GetTotalUploadBytes();
  transfer_.OnBytesReceived(5000);
  transfer_.OnBytesSent(700);
  EXPECT_EQ(GetUsageCounters().GetTotalDownloadBytes() - saved_down, 5000);
  EXPECT_EQ(GetUsageCounters().GetTotalUploadBytes() - saved_up, 700);
  Advance(1);
  const SpeedMeter::Counts counted = transfer_.GetSpeedMeter().Update();
  EXPECT_EQ(counted.first, 5000u);
  EXPECT_EQ(counted.second, 700u);
}

// The status code follows the last pass's figures: where the file is, who
// is connected, the speeds and the priority peers.
struct StatusPeer {
  bool online;
  int32_t have;  // the peer's percent of the file
};
struct StatusCase {
  const char* name;
  uint32_t local_have;  // pieces of 100
  std::vector<StatusPeer> peers;
  bool ever_connected = true;
  uint32_t down_speed = 0;
  uint32_t up_speed = 0;
  uint64_t last_completed = 0;
  // Index of the priority peer; -1 none, -2 a device the folder lacks.
  int priority = -1;
  TransferStatusCode expected = TransferStatusCode::kSynced;
};

class StatusCodeTest : public PeerStatsFolderTest, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(StatusCodeTest, FollowsThePeersFigures) {
  const StatusCase& c = GetParam();
  entry_->have_pieces = c.local_have;
  std::vector<std::shared_ptr<VavoPeer>> peers;
  for (size_t i = 0; i < c.peers.size(); ++i) {
    peers.push_back(AddStatsPeer(static_cast<uint8_t>(i + 1), c.peers[i].online));
    Report(*peers.back(), static_cast<int32_t>(i), c.peers[i].have);
  }
  if (c.priority != -1) {
    const PeerID priority = c.priority >= 0 ? peers[static_cast<size_t>(c.priority)]->GetPeerID() : StatsPeerId(9);
    transfer_.ApplyReferencePeers(priority.Format(), std::nullopt);
  }
  transfer_.UpdatePeersStat();
  TransferCounters& counters = transfer_.GetCounters();
  counters.ever_connected = c.ever_connected;
  counters.download_speed = c.down_speed;
  counters.upload_speed = c.up_speed;
  counters.last_vavo_completed = c.last_completed;
  EXPECT_EQ(transfer_.GetTransferStatus(), c.expected);
}

using Code = TransferStatusCode;
INSTANTIATE_TEST_SUITE_P(
    Cases, StatusCodeTest,
    ::testing::Values(
        StatusCase{"NeverConnected", 0, {{true, 100}}, false, 0, 0, 0, -1, Code::kNeverConnected},
        StatusCase{"NoPeers", 0, {}, true, 0, 0, 0, -1, Code::kNoPeers},
        StatusCase{"ConnectedSource", 0, {{true, 100}}, true, 0, 0, 0, -1, Code::kDownloading},
        StatusCase{"OnlySourceAway", 0, {{false, 100}}, true, 0, 0, 0, -1, Code::kNoSource},
        StatusCase{"SourceAwayDataArriving", 0, {{false, 100}}, true, 7, 0, 0, -1, Code::kDownloading},
        StatusCase{"ConnectedPeerLacksFile", 100, {{true, 0}}, true, 0, 0, 0, -1, Code::kUploading},
        StatusCase{"OnlyAbsentPeerLacksFile", 100, {{false, 0}}, true, 0, 0, 0, -1, Code::kSynced},
        StatusCase{"BothWays", 50, {{true, 100}, {true, 0}}, true, 0, 0, 0, -1, Code::kDownloadingAndUploading},
        StatusCase{"NoSourceButAPeerToGiveTo", 50, {{false, 100}, {true, 0}}, true, 0, 0, 0, -1, Code::kUploading},
        StatusCase{"InSync", 100, {{true, 100}}, true, 0, 0, 0, -1, Code::kSynced},
        StatusCase{"SyncedOnceNothingSentNow", 100, {{true, 0}}, true, 0, 0, 1, -1, Code::kSynced},
        StatusCase{"SyncedOnceSending", 100, {{true, 0}}, true, 0, 5, 1, -1, Code::kUploading},
        StatusCase{"PriorityDeviceUnknown", 100, {{true, 100}}, true, 0, 0, 0, -2, Code::kNoPeers},
        StatusCase{"AbsentPriorityPeerLacksFile", 100, {{true, 100}, {false, 0}}, true, 0, 0, 0, 1, Code::kUploading},
        StatusCase{"OnlyPlainPeerLacksFile", 100, {{true, 0}, {true, 100}}, true, 0, 0, 0, 1, Code::kSynced},
        // Missing here and held by no peer: never synced.
        StatusCase{"MissingWithoutASource", 50, {{false, 20}}, true, 0, 0, 0, -1, Code::kNoSource},
        StatusCase{"MissingWithoutASourceDataArriving", 50, {{false, 20}}, true, 7, 0, 0, -1,
                   Code::kDownloading}),
    [](const ::testing::TestParamInfo<StatusCase>& info) { return std::string(info.param.name); });

TEST_F(PeerStatsFolderTest, StoppedAndPausedComeFirst) {
  entry_->have_pieces = 0;
  Report(*AddStatsPeer(1, true), 0, 100);
  transfer_.UpdatePeersStat();
  transfer_.GetCounters().ever_connected = true;
  EXPECT_EQ(transfer_.GetTransferStatus(), TransferStatusCode::kDownloading);
  transfer_.GetFolderState()->AddPauseReasons(FolderState::kPausedByUser);
  EXPECT_EQ(transfer_.GetTransferStatus(), TransferStatusCode::kPaused);
  transfer_.GetFolderState()->SetStopped();
  EXPECT_EQ(transfer_.GetTransferStatus(), TransferStatusCode::kStopped);
}

// A version of the file that the tree takes between two passes counts at
// once: the status and the progress leave "synced" before the next pass,
// which then counts it exactly; told of twice, it counts once.
TEST_F(PeerStatsFolderTest, AVersionTakenBetweenTwoPassesCountsAtOnce) {
  struct Case {
    const char* name;
    bool peer_holds;
    TransferStatusCode expected;
  };
  const Case cases[] = {
      {"a peer holds it", true, TransferStatusCode::kDownloading},
      {"no peer holds it", false, TransferStatusCode::kNoSource},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SpeedsTransfer transfer(creator_);
    auto controller = MakeTestFilesController(transfer.GetSettings(), "/data/f");
    VavoFileEntry file = *entry_;
    file.have_pieces = 100;
    VavoFileEntry* entry = controller->GetTree().AddEntry(file);
    transfer.SetFilesController(controller);
    controller->SetInitialized();
    auto peer = std::make_shared<VavoPeer>(transfer.GetSettings(), StatsPeerId(1), 0, nullptr,
                                           SettingsView(g_main_settings));
    SockAddr address;
    address.SetIPv4(0x08080801u, 4000);
    peer->UpdateFound(address, TRANSPORT::TCP, 0, {}, false);
    transfer.AddPeer(peer);
    peer->SetSlotIndex(0);
    transfer.UpdatePeerFileInfo(*peer, *entry, 100, std::nullopt);
    transfer.UpdatePeersStat();
    transfer.GetCounters().ever_connected = true;
    ASSERT_EQ(transfer.GetTransferStatus(), TransferStatusCode::kSynced);
    ASSERT_EQ(transfer.GetDownloadProgress(), 100u);

    // The new version's content is not here yet.
    entry->have_pieces = 0;
    transfer.UpdatePeerFileInfo(*peer, *entry, c.peer_holds ? 100 : 0, std::nullopt);
    transfer.OnRemoteVersionInserted(entry);
    EXPECT_EQ(transfer.GetTransferStatus(), c.expected);
    EXPECT_EQ(transfer.GetDownloadProgress(), 99u) << "the sizes are the last pass's";
    EXPECT_EQ(transfer.GetCounters().download_missing, kFileSize);
    EXPECT_EQ(transfer.GetCounters().download_remaining, c.peer_holds ? kFileSize : 0u);
    transfer.OnFileWantsDownload(entry);
    EXPECT_EQ(transfer.GetCounters().download_missing, kFileSize) << "counted once";
    EXPECT_EQ(transfer.GetCounters().download_remaining, c.peer_holds ? kFileSize : 0u);

    transfer.UpdatePeersStat();
    EXPECT_EQ(transfer.GetTransferStatus(), c.expected);
    EXPECT_EQ(transfer.GetDownloadProgress(), 0u);
    EXPECT_EQ(transfer.GetCounters().download_missing, kFileSize);
    EXPECT_EQ(transfer.GetCounters().download_remaining, c.peer_holds ? kFileSize : 0u);
  }
}

// A file the folder does not want counts nothing between two passes.
TEST_F(PeerStatsFolderTest, AnUnwantedFileCountsNothingBetweenTwoPasses) {
  entry_->have_pieces = 0;
  entry_->SetFlag(VavoFileEntry::kSelectedForDl, false);
  Report(*AddStatsPeer(1, true), 0, 100);
  transfer_.OnRemoteVersionInserted(entry_);
  transfer_.OnFileWantsDownload(entry_);
  EXPECT_EQ(transfer_.GetCounters().download_missing, 0u);
  EXPECT_EQ(transfer_.GetCounters().download_remaining, 0u);
  EXPECT_EQ(transfer_.GetDownloadProgress(), 100u);
}

// Download percent from the remaining and missing bytes, the progress and
// the size figures; upload percent from the upload total and what is left
// of it.
TEST_F(PeerStatsFolderTest, ProgressPercentages) {
  struct Case {
    uint64_t remaining, missing, progress, current, payload, selected;
    uint32_t expected;
  };
  const Case cases[] = {
      {0, 0, 0, 0, 900, 1000, 100},     // nothing left: whatever the sizes say
      {10, 10, 0, 100, 200, 1000, 0},   // more payload than progress and disk
      {10, 10, 0, 1100, 0, 1000, 99},   // more on disk than selected: never 100
      {10, 10, 0, 1000, 0, 1000, 99},   // the sizes have not caught up: bytes are missing
      {10, 10, 50, 250, 100, 1000, 21},  // done 200 of 200 + 750
      {0, 10, 0, 500, 0, 1000, 50},     // missing, held by no peer
      {0, 10, 0, 1000, 0, 1000, 99},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.remaining << " " << c.missing << " " << c.current);
    transfer_.GetCounters().download_remaining = c.remaining;
    transfer_.GetCounters().download_missing = c.missing;
    transfer_.GetCounters().progress_down = c.progress;
    BencodedDict saved;
    saved.SetInt64("currentSizeOnDisk_size", static_cast<int64_t>(c.current));
    saved.SetInt64("payloadSizeOnDisk_size", static_cast<int64_t>(c.payload));
    saved.SetInt64("selectedSizeOnPeer_size", static_cast<int64_t>(c.selected));
    transfer_.GetSizeStats().Load(saved);
    EXPECT_EQ(transfer_.GetDownloadProgress(), c.expected);
  }
  TransferCounters& counters = transfer_.GetCounters();
  counters.upload_total = 0;
  EXPECT_EQ(transfer_.GetUploadProgress(), 100);
  counters.upload_total = 400;
  counters.upload_left = 100;
  EXPECT_EQ(transfer_.GetUploadProgress(), 75);
}

}  // namespace

}  // namespace zuza
