// A torrent file's peers over a real tunnel: idle connections timed out,
// logins parked while the file loads, peers the folder's policy excludes
// from downloads, one notice per closed connection, closing them all, and
// the availability counts of the peers' bitfields.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "discovery/peers_policy.h"
#include "platform/clock_cache.h"
#include "support/capture_log.h"
#include "support/fake_clock.h"
#include "support/scoped_log_mask.h"
#include "torrent/peer_connection.h"
#include "torrent/peer_wire_fixture.h"

namespace zuza {
namespace {

class TorrentFilePeersTest : public PeerWireTest {
 protected:
  // A's login reaches B's torrent; returns B's connection once the torrent
  // answered it or parked it.
  std::shared_ptr<PeerConnection> LoginFromA(TestTorrentFile* torrent, size_t index = 0) {
    OpenRawFromA(V2LoginFor(*torrent));
    std::shared_ptr<PeerConnection> connection = WaitIncoming(index);
    EXPECT_TRUE(WaitFor(connection, [](const PeerConnection& p) {
      return p.IsLoggedIn() || p.IsClosed() || p.state == PeerConnection::kIncomingWaitingTorrent;
    }));
    return connection;
  }

  size_t CountChanges() {
    size_t count = 0;
    OnCore([&] {
      for (const std::string& call : fc_owner_.calls) {
        if (call.starts_with("OnPeerConnectionChanged")) ++count;
      }
    });
    return count;
  }

  ScopedLogMask mask_{~0u};
};

TEST_F(TorrentFilePeersTest, IdleConnectionTimesOutOnlyPastTheSetting) {
  struct Case {
    int64_t idle;
    bool closed;
  };
  const Case cases[] = {{300, false}, {301, true}};
  // The seconds clock stands still, so the boundary holds.
  FakeClock clock;
  ConnectDevices(kVersionV2);
  TestTorrentFile* torrent = AddTorrent("idle.bin", BaseTorrentFile::State::kSeed);
  size_t index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.idle);
    std::shared_ptr<PeerConnection> connection = LoginFromA(torrent, index++);
    ASSERT_TRUE(connection && connection->IsLoggedIn());
    CaptureLog log;
    OnCore([&] {
      const int64_t now = CachedNowSeconds.load(std::memory_order_relaxed);
      torrent->last_activity = now;
      connection->last_activity = now - c.idle;
      torrent->Tick();
      EXPECT_EQ(connection->IsClosed(), c.closed);
      EXPECT_EQ(torrent->connections.size(), c.closed ? 0u : 1u);
      torrent->KillPeers("");
    });
    EXPECT_EQ(log.Contains("disconnect - reason: \"Timeout due to inactivity\", error: "), c.closed);
  }
}

TEST_F(TorrentFilePeersTest, LoginDuringLoadIsParkedUntilDownload) {
  ConnectDevices(kVersionV2);
  TestTorrentFile* torrent = AddTorrent("loading.bin", BaseTorrentFile::State::kLoad);
  CaptureLog log;
  std::shared_ptr<PeerConnection> connection = LoginFromA(torrent);
  ASSERT_NE(connection, nullptr);
  OnCore([&] {
    EXPECT_EQ(connection->state, PeerConnection::kIncomingWaitingTorrent);
    EXPECT_EQ(torrent->pending_connections.size(), 1u);
    EXPECT_TRUE(torrent->connections.empty());
    // A tick leaves a parked connection that is still open.
    torrent->Tick();
    EXPECT_EQ(torrent->pending_connections.size(), 1u);
  });
  EXPECT_TRUE(log.Contains("to pending - pending count: 0"));
  OnCore([&] { torrent->ChangeState(BaseTorrentFile::State::kDownload); });
  EXPECT_TRUE(WaitFor(connection, [](const PeerConnection& p) { return p.IsLoggedIn(); }));
  OnCore([&] {
    EXPECT_TRUE(torrent->pending_connections.empty());
    ASSERT_EQ(torrent->connections.size(), 1u);
    EXPECT_EQ(torrent->connections.front(), connection);
    EXPECT_TRUE(torrent->unload_when_idle);
  });
  EXPECT_TRUE(log.Contains("connect pending peer "));
}

TEST_F(TorrentFilePeersTest, ParkedLoginCancelledWhenThePeerConnectedOutgoing) {
  ConnectDevices(kVersionV2);
  TestTorrentFile* torrent = AddTorrent("both.bin", BaseTorrentFile::State::kRecheck);
  CaptureLog log;
  std::shared_ptr<PeerConnection> parked = LoginFromA(torrent);
  ASSERT_NE(parked, nullptr);
  std::shared_ptr<PeerConnection> outgoing;
  OnCore([&] {
    EXPECT_TRUE(torrent->ConnectPeer(b_.peer, b_));
    ASSERT_EQ(torrent->connections.size(), 1u);
    outgoing = torrent->connections.front();
    EXPECT_EQ(outgoing->state, PeerConnection::kOutgoingParked);
    EXPECT_EQ(torrent->pending_connections.size(), 2u);
    // A second outgoing open for the same peer is not made.
    EXPECT_TRUE(torrent->ConnectPeer(b_.peer, b_));
    EXPECT_EQ(torrent->connections.size(), 1u);
    torrent->ChangeState(BaseTorrentFile::State::kSeed);
    EXPECT_TRUE(parked->IsClosed());
    EXPECT_FALSE(outgoing->IsClosed());
    EXPECT_NE(outgoing->state, PeerConnection::kOutgoingParked);
    EXPECT_TRUE(torrent->pending_connections.empty());
  });
  EXPECT_TRUE(log.Contains("already connected, cancel incoming connection"));
  EXPECT_TRUE(log.Contains("disconnect - reason: \"No such torrent\""));
  // The resumed outgoing connection sends its login on the second stream
  // (the first is A's own).
  EXPECT_TRUE(WaitOnCore([&] { return raw_.size() == 2 && raw_[1]->receive_queue().bytes() > 0; }));
}

TEST_F(TorrentFilePeersTest, PeersThePolicyExcludesAreNotDownloadedFrom) {
  struct Case {
    const char* name;
    std::vector<std::string> listed;  // empty: no policy
    bool no_download;
  };
  const std::vector<Case> cases = {
      {"no policy", {}, false},
      {"peer listed", {"2000000000000000000000000000000000000001"}, false},
      {"other peer listed", {"3000000000000000000000000000000000000003"}, true},
  };
  ConnectDevices(kVersionV2);
  size_t index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestTorrentFile* torrent = AddTorrent(std::string("policy") + std::to_string(index) + ".bin",
                                          BaseTorrentFile::State::kDownload);
    OnCore([&] {
      if (c.listed.empty()) return;
      torrent->peers_policy = std::make_shared<PeersPolicy>();
      torrent->peers_policy->SetPeers(c.listed);
    });
    std::shared_ptr<PeerConnection> connection = LoginFromA(torrent, index++);
    ASSERT_NE(connection, nullptr);
    OnCore([&] {
      // Accepted either way: the peer may still fetch from this device.
      EXPECT_TRUE(connection->IsLoggedIn());
      EXPECT_EQ(connection->no_download, c.no_download);
    });
  }
}

TEST_F(TorrentFilePeersTest, DisconnectingTwiceLogsAndNotifiesOnce) {
  ConnectDevices(kVersionV2);
  TestTorrentFile* torrent = AddTorrent("twice.bin", BaseTorrentFile::State::kDownload);
  std::shared_ptr<PeerConnection> connection = LoginFromA(torrent);
  ASSERT_TRUE(connection && connection->IsLoggedIn());
  CaptureLog log;
  OnCore([&] {
    connection->Disconnect("first", true);
    connection->Disconnect("second", true);
    EXPECT_EQ(connection->torrent, nullptr);
    EXPECT_EQ(connection->peer, nullptr);
    EXPECT_TRUE(connection->peer_bits.empty());
  });
  SyncWithMessageThread();
  EXPECT_EQ(CountChanges(), 1u);
  EXPECT_TRUE(log.Contains("disconnect - reason: \"first\""));
  EXPECT_FALSE(log.Contains("second"));
  OnCore([&] {
    for (const std::string& call : fc_owner_.calls) {
      if (call.starts_with("OnPeerConnectionChanged")) {
        EXPECT_NE(call.find("first"), std::string::npos) << call;
      }
    }
  });
}

// The folder knows the file a peer downloads by its live entry's serial:
// the notices of a connection name that one, so the peer's record lets the
// file go when the connection ends and may connect it again.
TEST_F(TorrentFilePeersTest, NoticesNameTheFileByItsLiveEntrysSerial) {
  ConnectDevices(kVersionV2);
  AddTorrent("first.bin", BaseTorrentFile::State::kDownload);
  TestTorrentFile* torrent = AddTorrent("second.bin", BaseTorrentFile::State::kDownload);
  std::shared_ptr<PeerConnection> connection = LoginFromA(torrent);
  ASSERT_TRUE(connection && connection->IsLoggedIn());
  int32_t serial = -1;
  OnCore([&] {
    serial = files_->FindEntry("second.bin")->serial;
    connection->Disconnect("gone", true);
  });
  ASSERT_GE(serial, 0);
  SyncWithMessageThread();
  OnCore([&] {
    size_t seen = 0;
    for (const std::string& call : fc_owner_.calls) {
      if (!call.starts_with("OnPeerConnectionChanged")) continue;
      ++seen;
      std::vector<std::string> fields;
      for (size_t at = 0; at != std::string::npos;) {
        const size_t end = call.find(' ', at);
        fields.push_back(call.substr(at, end == std::string::npos ? end : end - at));
        at = end == std::string::npos ? end : end + 1;
      }
      ASSERT_GT(fields.size(), 3u) << call;
      EXPECT_EQ(fields[3], std::to_string(serial)) << call;
    }
    EXPECT_GT(seen, 0u);
  });
}

TEST_F(TorrentFilePeersTest, KillPeersEmptiesBothListsOnce) {
  ConnectDevices(kVersionV2);
  TestTorrentFile* torrent = AddTorrent("kill.bin", BaseTorrentFile::State::kLoad);
  std::shared_ptr<PeerConnection> parked = LoginFromA(torrent);
  ASSERT_NE(parked, nullptr);
  std::shared_ptr<PeerConnection> outgoing;
  OnCore([&] {
    EXPECT_TRUE(torrent->ConnectPeer(b_.peer, b_));
    outgoing = torrent->connections.front();
    EXPECT_EQ(torrent->pending_connections.size(), 2u);
  });
  CaptureLog log;
  OnCore([&] {
    torrent->KillPeers("stop");
    EXPECT_TRUE(torrent->connections.empty());
    EXPECT_TRUE(torrent->pending_connections.empty());
    EXPECT_TRUE(parked->IsClosed());
    EXPECT_TRUE(outgoing->IsClosed());
  });
  SyncWithMessageThread();
  const size_t notices = CountChanges();
  EXPECT_TRUE(log.Contains("disconnect - reason: \"stop\", error: "));
  log.Clear();
  OnCore([&] {
    torrent->KillPeers("again");
    EXPECT_TRUE(torrent->connections.empty());
  });
  SyncWithMessageThread();
  EXPECT_FALSE(log.Contains("again"));
  EXPECT_EQ(CountChanges(), notices);
}

TEST_F(TorrentFilePeersTest, AvailabilityCountsOnlyPiecesOfTheFile) {
  ConnectDevices(kVersionV2);
  TestTorrentFile* torrent = AddTorrent("avail.bin", BaseTorrentFile::State::kDownload, 10, false);
  OnCore([&] {
    ASSERT_EQ(torrent->piece_states.size(), 10u);
    // Bits of pieces 0..15 set; the file has 10.
    const std::vector<uint8_t> bits = {0xFF, 0xFF, 0x00, 0x00};
    torrent->UpdateAvailability(bits, 1);
    torrent->UpdateAvailability(bits, 1);
    torrent->IncrementAvailability(3);
    torrent->AddAvailability(3, -1);
    torrent->IncrementAvailability(10);  // beyond the file: ignored
    for (uint64_t piece = 0; piece < 10; ++piece) EXPECT_EQ(torrent->piece_states[piece].availability, 2u) << piece;
    torrent->UpdateAvailability(bits, -1);
    const std::vector<uint8_t> vector = torrent->GetAvailabilityVector();
    EXPECT_EQ(vector, std::vector<uint8_t>(10, 1));
  });
}

TEST_F(TorrentFilePeersTest, ClosedConnectionLeavesTheFileAtTheNextTick) {
  ConnectDevices(kVersionV2);
  TestTorrentFile* torrent = AddTorrent("sweep.bin", BaseTorrentFile::State::kDownload);
  std::shared_ptr<PeerConnection> connection = LoginFromA(torrent);
  ASSERT_TRUE(connection && connection->IsLoggedIn());
  OnCore([&] {
    torrent->last_activity = CachedNowSeconds.load(std::memory_order_relaxed);
    EXPECT_FALSE(torrent->ShouldUnload());
    EXPECT_EQ(torrent->GetConnections(), std::vector<std::shared_ptr<VavoPeer>>{b_.peer});
    connection->Disconnect("gone", false);
    EXPECT_EQ(torrent->connections.size(), 1u);
    EXPECT_TRUE(torrent->GetConnections().empty());
    torrent->Tick();
    EXPECT_TRUE(torrent->connections.empty());
  });
}

}  // namespace
}  // namespace zuza
