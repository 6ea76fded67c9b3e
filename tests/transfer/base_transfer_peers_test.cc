// A folder's peer records: made and refreshed by the discovery's reports,
// reset when a device is lost, dropped on request or after a long time
// without an address, each with the state task its id order picks; and the
// piece engine's per-file connection events.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/sockaddr.h"
#include "base/transport.h"
#include "core/core_listeners.h"
#include "core/scheduled_task.h"
#include "core/vavo_core_listener.h"
#include "entries/vavo_file_entry.h"
#include "entries/vavo_file_entry_ref.h"
#include "file_jobs/peer_connection_change.h"
#include "identity/peer_id.h"
#include "identity/unmanaged_folder_key.h"
#include "peers/vavo_peer.h"
#include "platform/clock_cache.h"
#include "settings/setting_ids.h"
#include "settings/settings_values.h"
#include "transfer/test_transfer.h"
#include "transfer/transfer_counters.h"
#include "transfer/transfer_fixture.h"

namespace zuza {
namespace transfer_peers_test {

constexpr const char* kPeersSecret = "AEEA6FQ5EQVTEOKAI5HFKXDDNJYXQ74G";

PeerID NumberedPeer(uint8_t first, uint8_t last) {
  std::array<uint8_t, PeerID::kSize> bytes{};
  bytes[0] = first;
  bytes[19] = last;
  return PeerID::FromBytes(bytes);
}

// What the transfer's own listeners hear of its peers.
class PeerEventRecorder : public VavoCoreListener {
 public:
  void OnPeerConnected(BaseTransfer* /*transfer*/, VavoPeer* peer) override {
    events.push_back("connected " + std::to_string(peer->GetCreationTag()));
  }
  void OnPeerDisconnected(BaseTransfer* /*transfer*/, VavoPeer* peer) override {
    events.push_back("disconnected " + std::to_string(peer->GetCreationTag()));
  }
  void OnTransferStatusChanged(BaseTransfer* /*transfer*/) override { events.push_back("status"); }

  std::vector<std::string> events;
};

class TransferPeersTest : public TransferTest {
 protected:
  TransferPeersTest() : saved_local_(GetLocalPeerId()) {
    SetLocalPeerId(own_);
    std::vector<CoreListenerEntry> listeners;
    EXPECT_TRUE(transfer_.Init(UnmanagedFolderKey::Create(kPeersSecret), nullptr, listeners, false));
    transfer_.AddListener(CoreListenerEntry(&events_, "peer events"));
    log_.Clear();
  }
  ~TransferPeersTest() override {
    transfer_.Shutdown();
    SetLocalPeerId(saved_local_);
  }

  void Found(const PeerID& id, const char* address) {
    transfer_.OnPeerFound(id, SockAddr::Parse(address), TRANSPORT::TCP, 0x0301000A, ByteVector(), false);
  }

  const PeerID saved_local_;
  const PeerID own_ = NumberedPeer(0x50, 0x01);
  PeerEventRecorder events_;
  TestTransfer transfer_{creator_};
};

TEST_F(TransferPeersTest, TheStateTaskFollowsThePeerIdOrder) {
  struct Case {
    const char* name;
    PeerID peer;
    const char* task;
  };
  const std::vector<Case> cases = {
      {"a greater id runs the merges: this device notifies", NumberedPeer(0x60, 0x02), "StateNotify"},
      {"greater in the last byte only", NumberedPeer(0x50, 0x02), "StateNotify"},
      {"a smaller id: this device runs the merges", NumberedPeer(0x40, 0xFF), "VavoState"},
      {"an equal id merges too", own_, "VavoState"},
  };
  for (const Case& c : cases) {
    Found(c.peer, "10.1.1.1:4000");
    const std::shared_ptr<VavoPeer> peer = transfer_.FindPeer(c.peer);
    ASSERT_TRUE(peer) << c.name;
    ASSERT_TRUE(peer->GetStateTask()) << c.name;
    EXPECT_STREQ(peer->GetStateTask()->GetName(), c.task) << c.name;
    EXPECT_TRUE(peer->GetStateTask()->IsArmed()) << c.name;
    EXPECT_EQ(peer->GetStateTask()->GetReason(), "OnPeerFound") << c.name;
    // Made once: a later report keeps the task.
    const ScheduledTask* task = peer->GetStateTask().get();
    Found(c.peer, "10.1.1.2:4000");
    EXPECT_EQ(peer->GetStateTask().get(), task) << c.name;
  }
}

TEST_F(TransferPeersTest, AReportAtTheSameAddressKeepsTheAvailabilityTime) {
  const PeerID first = NumberedPeer(0x60, 0x0A);
  const PeerID second = NumberedPeer(0x60, 0x0B);
  Found(first, "203.0.113.5:4000");
  Found(second, "203.0.113.6:4000");
  const std::shared_ptr<VavoPeer> peer = transfer_.FindPeer(first);
  ASSERT_TRUE(peer);
  EXPECT_EQ(peer->GetCreationTag(), 0);
  EXPECT_EQ(transfer_.FindPeer(second)->GetCreationTag(), 1);
  EXPECT_TRUE(transfer_.HavePeersBeenSeen());
  EXPECT_EQ(events_.events, (std::vector<std::string>{"status", "connected 0", "connected 1"}));
  events_.events.clear();

  peer->SetLastAvailabilityTime(500);
  peer->GetStateTask()->ScheduleWithReason("test");
  Found(first, "203.0.113.5:4000");
  EXPECT_EQ(peer->GetLastAvailabilityTime(), 500);
  EXPECT_TRUE(events_.events.empty()) << "nothing changed";
  EXPECT_EQ(peer->GetStateTask()->GetReason(), "test");

  // A new address: availability learnt at the old one no longer counts.
  Found(first, "192.168.7.7:4000");
  EXPECT_EQ(peer->GetLastAvailabilityTime(), 0);
  EXPECT_EQ(peer->GetStateTask()->GetReason(), "OnPeerFound");
  EXPECT_EQ(events_.events, (std::vector<std::string>{"connected 0"}));
  // The local-network address raised its priority ahead of the other.
  EXPECT_EQ(peer->GetPriority(), VavoPeer::kLocalNetworkPriority);
  EXPECT_EQ(transfer_.GetPeers().front(), peer);
  EXPECT_EQ(transfer_.GetCounters().connected_peers, 2u);
}

// Its first peer ends a folder's "never connected" status for good, even
// once the peer is gone again.
TEST_F(TransferPeersTest, TheFirstPeerFoundEndsTheNeverConnectedStatus) {
  EXPECT_EQ(transfer_.GetTransferStatus(), TransferStatusCode::kNeverConnected);
  const PeerID id = NumberedPeer(0x60, 0x0E);
  Found(id, "203.0.113.5:4000");
  EXPECT_TRUE(transfer_.GetCounters().ever_connected);
  EXPECT_EQ(transfer_.GetTransferStatus(), TransferStatusCode::kSynced) << "nothing to exchange";
  transfer_.OnPeerLost(id);
  EXPECT_EQ(transfer_.GetTransferStatus(), TransferStatusCode::kSynced) << "the record stays, offline";
}

TEST_F(TransferPeersTest, ALostPeerKeepsItsRecordButNotItsDownloads) {
  const PeerID id = NumberedPeer(0x60, 0x0C);
  Found(id, "203.0.113.5:4000");
  Found(NumberedPeer(0x60, 0x0D), "203.0.113.6:4000");
  const std::shared_ptr<VavoPeer> peer = transfer_.FindPeer(id);
  ASSERT_TRUE(peer);
  peer->SetName("laptop");
  VavoFileEntry entry;
  entry.serial = 3;
  peer->AddToDownloading(entry);
  peer->GetDownloadRefs().emplace_back(&entry);
  for (int i = 0; i < VavoPeer::kBlockingFailures; ++i) peer->NoteFailedDownload(entry, "test");
  ASSERT_TRUE(peer->IsBlocked(entry));
  events_.events.clear();

  transfer_.OnPeerLost(id);
  EXPECT_EQ(LinesWith("[000C]: peer lost"), 1u);
  EXPECT_EQ(transfer_.FindPeer(id), peer);
  EXPECT_EQ(peer->GetName(), "laptop");
  EXPECT_EQ(peer->GetCreationTag(), 0);
  EXPECT_EQ(uint16_t{peer->GetCurrentAddress().port}, 0);
  EXPECT_EQ(peer->GetTransport(), TRANSPORT::UNKNOWN);
  EXPECT_EQ(peer->GetDownloadingCount(), 0u);
  EXPECT_TRUE(peer->GetDownloadRefs().empty());
  EXPECT_FALSE(peer->IsBlocked(entry));
  EXPECT_EQ(transfer_.GetCounters().connected_peers, 1u);
  EXPECT_EQ(events_.events, (std::vector<std::string>{"disconnected 0"}));
  EXPECT_TRUE(transfer_.GetUpdatePeersStatTask().IsArmed());
  EXPECT_EQ(transfer_.GetUpdatePeersStatTask().GetReason(), "OnPeerLost");

  // Found again: the same record, and a change that wakes its task.
  Found(id, "203.0.113.5:4000");
  EXPECT_EQ(transfer_.FindPeer(id), peer);
  EXPECT_EQ(transfer_.GetPeers().size(), 2u);
  EXPECT_EQ(peer->GetName(), "laptop");

  transfer_.OnPeerLost(NumberedPeer(0x70, 0x70));
  EXPECT_EQ(transfer_.GetPeers().size(), 2u) << "an unknown id changes nothing";
}

TEST_F(TransferPeersTest, OnlyRecordsWithoutAnAddressExpire) {
  // The global store's default, which this binary does not load.
  const int32_t saved_days = g_main_settings.peer_expiration_days.load();
  g_main_settings.peer_expiration_days.store(7);
  const PeerID away = NumberedPeer(0x60, 0x0E);
  const PeerID online = NumberedPeer(0x60, 0x0F);
  Found(away, "203.0.113.5:4000");
  Found(online, "203.0.113.6:4000");
  // Online for a month before it went: its age counts from the loss.
  clock_.AdvanceSeconds(30 * 86400);
  RefreshClockCache();
  transfer_.OnPeerLost(away);
  const std::weak_ptr<ScheduledTask> task = transfer_.FindPeer(away)->GetStateTask();

  struct Step {
    uint64_t advance;
    bool away_kept;
  };
  const std::vector<Step> steps = {{0, true}, {7 * 86400, true}, {1, false}};
  for (const Step& step : steps) {
    clock_.AdvanceSeconds(step.advance);
    RefreshClockCache();
    transfer_.ScheduleStateVavoWithPeers();
    EXPECT_EQ(transfer_.FindPeer(away) != nullptr, step.away_kept) << step.advance;
    EXPECT_TRUE(transfer_.FindPeer(online)) << "a record with an address never expires";
  }
  EXPECT_EQ(LinesWith("[000E]: expired"), 1u);
  EXPECT_TRUE(task.expired()) << "the state task goes with the record";

  clock_.AdvanceSeconds(365 * 86400);
  RefreshClockCache();
  transfer_.ScheduleStateVavoWithPeers();
  EXPECT_TRUE(transfer_.FindPeer(online));
  g_main_settings.peer_expiration_days.store(saved_days);
}

TEST_F(TransferPeersTest, RemovedPeersLoseRecordAndTask) {
  const PeerID id = NumberedPeer(0x60, 0x10);
  Found(id, "203.0.113.5:4000");
  Found(NumberedPeer(0x60, 0x11), "203.0.113.6:4000");
  const std::weak_ptr<ScheduledTask> task = transfer_.FindPeer(id)->GetStateTask();
  transfer_.RemovePeer(NumberedPeer(0x70, 0x70));
  EXPECT_EQ(transfer_.GetPeers().size(), 2u);
  transfer_.RemovePeer(id);
  EXPECT_EQ(LinesWith("[0010]: Peer removed"), 1u);
  EXPECT_FALSE(transfer_.FindPeer(id));
  EXPECT_TRUE(task.expired());
  // Indexes go on from the largest in use.
  Found(NumberedPeer(0x60, 0x12), "203.0.113.7:4000");
  EXPECT_EQ(transfer_.FindPeer(NumberedPeer(0x60, 0x12))->GetCreationTag(), 2);
  // The index is the record's place in the availability table.
  EXPECT_EQ(transfer_.FindPeer(NumberedPeer(0x60, 0x11))->GetSlotIndex(), 1);
  EXPECT_EQ(transfer_.FindPeer(NumberedPeer(0x60, 0x12))->GetSlotIndex(), 2);
}

TEST_F(TransferPeersTest, FileConnectionChangesReachThePeerRecord) {
  const PeerID id = NumberedPeer(0x60, 0x13);
  Found(id, "203.0.113.5:4000");
  const std::shared_ptr<VavoPeer> peer = transfer_.FindPeer(id);
  VavoFileEntry entry;
  entry.serial = 7;
  VavoFileEntryRef ref;
  ref.Reset(&entry);

  transfer_.OnPeerConnectionChanged(ref, id, PeerConnectionChange{7, false, false, "", false});
  EXPECT_TRUE(peer->IsDownloading(entry));
  EXPECT_FALSE(transfer_.GetConnectMorePeersTask().IsArmed());

  struct Case {
    bool failed;
    bool failure_noted;
  };
  for (const Case c : {Case{false, false}, Case{true, true}}) {
    transfer_.GetExpireFailedDownloadsTask().ScheduleWithReason("before");
    transfer_.OnPeerConnectionChanged(ref, id, PeerConnectionChange{7, c.failed, true, "timeout", false});
    EXPECT_FALSE(peer->IsDownloading(entry)) << c.failed;
    // Nothing is queued on the peer: nothing to connect, and no refusal
    // that would call for another run.
    EXPECT_FALSE(transfer_.GetConnectMorePeersTask().IsArmed()) << c.failed;
    EXPECT_EQ(transfer_.GetExpireFailedDownloadsTask().GetReason(), c.failure_noted ? "Download failed" : "before");
  }

  EXPECT_EQ(transfer_.GetCounters().disconnects, 0u);
  // A connection that broke with requests out counts.
  transfer_.OnPeerConnectionChanged(ref, id, PeerConnectionChange{7, true, true, "reset", true});
  EXPECT_EQ(transfer_.GetCounters().disconnects, 1u);

  // The entry went before the connection was reported.
  transfer_.OnPeerConnectionChanged(VavoFileEntryRef(), id, PeerConnectionChange{8, false, false, "", false});
  EXPECT_EQ(LinesWith("Failed to add file entry for peer [0013]"), 1u);
  EXPECT_EQ(peer->GetDownloadingCount(), 0u);
  // An unknown peer changes nothing.
  transfer_.OnPeerConnectionChanged(ref, NumberedPeer(0x70, 0x70), PeerConnectionChange{7, false, false, "", false});
  EXPECT_FALSE(peer->IsDownloading(entry));
}

}  // namespace transfer_peers_test
}  // namespace zuza
