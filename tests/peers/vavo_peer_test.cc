#include "peers/vavo_peer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>

#include "base/strfmt.h"
#include "peers/peer_test_support.h"
#include "settings/setting_ids.h"
#include "settings/settings_view.h"
#include "support/capture_log.h"

namespace zuza {

namespace {

class VavoPeerTest : public PeerRecordTest {
 protected:
  VavoPeerTest()
      : peer_(std::make_shared<VavoPeer>(folder_, PeerOf(0x5A), 1, nullptr, SettingsView(g_main_settings))) {}

  // "SP[5A5A]": the record's short id as its log lines show it.
  std::string Prefix() const { return FormatString("SP[%04X] ", peer_->GetPeerID().ShortId()); }

  std::shared_ptr<VavoPeer> peer_;
};

TEST_F(VavoPeerTest, NewRecordFollowsTheGlobalSettings) {
  EXPECT_TRUE(peer_->IsChoked());
  EXPECT_EQ(peer_->GetQueueLimit(), uint64_t{kMinQueue});
  EXPECT_EQ(peer_->GetTransport(), TRANSPORT::UNKNOWN);
  EXPECT_EQ(uint16_t{peer_->GetCurrentAddress().port}, 0);
  EXPECT_EQ(peer_->GetPriority(), 0);

  g_main_settings.choke_peers.store(0);
  EXPECT_FALSE(VavoPeer(folder_, PeerOf(1), 0, nullptr, SettingsView(g_main_settings)).IsChoked());
}

TEST_F(VavoPeerTest, DiscoveryResultAndLoss) {
  const struct {
    SockAddr address;
    int32_t priority;
  } cases[] = {
      {IPv4(0xC0A80105, 3000), VavoPeer::kLocalNetworkPriority},  // 192.168.1.5
      {IPv4(0x0A000001, 3000), VavoPeer::kLocalNetworkPriority},  // 10.0.0.1
      {IPv4(0x08080808, 3000), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(FormatString("%A", &c.address));
    VavoPeer peer(folder_, PeerOf(2), 1, nullptr, SettingsView(g_main_settings));
    peer.UpdateFound(c.address, TRANSPORT::uTP2, 0x02060000, ByteVector{1, 2, 3}, true);
    EXPECT_EQ(peer.GetPriority(), c.priority);
    EXPECT_TRUE(peer.GetCurrentAddress().Equals(c.address));
    EXPECT_TRUE(peer.GetLastAddress().Equals(c.address));
    EXPECT_EQ(peer.GetTransport(), TRANSPORT::uTP2);
    EXPECT_EQ(peer.GetVersion(), 0x02060000u);
    EXPECT_EQ(peer.GetUserId(), (ByteVector{1, 2, 3}));
    EXPECT_TRUE(peer.IsEncryptedPeer());
    EXPECT_EQ(peer.GetUserIdBase32(), "AEBAG");

    peer.SetAvailabilityHash(ByteVector(20, 1));
    peer.SetMergedRootHash(ByteVector(20, 2));
    peer.SetEntriesMergedRootHash(ByteVector(20, 3));
    peer.AddToDownloading(*AddFile(FormatString("a%u", c.address.GetIPv4()).c_str()));
    peer.Reset();
    EXPECT_EQ(uint16_t{peer.GetCurrentAddress().port}, 0);
    EXPECT_TRUE(peer.GetLastAddress().Equals(c.address)) << "the last address outlives the loss";
    EXPECT_EQ(peer.GetTransport(), TRANSPORT::UNKNOWN);
    EXPECT_TRUE(peer.GetAvailabilityHash().empty());
    EXPECT_TRUE(peer.GetMergedRootHash().empty());
    EXPECT_EQ(peer.GetEntriesMergedRootHash(), ByteVector(20, 3));
    EXPECT_EQ(peer.GetDownloadingCount(), 0u);
  }
}

TEST_F(VavoPeerTest, AddressStringIsTheNameWhenThereIsOne) {
  peer_->UpdateFound(IPv4(0x0A000001, 4000), TRANSPORT::TCP, 0, {}, false);
  EXPECT_EQ(peer_->GetAddressString(), "10.0.0.1:4000");
  peer_->SetName("office");
  EXPECT_EQ(peer_->GetAddressString(), "office");
}

// A device stays unchoked for at least a minute; choking it drops what was
// being fetched from it.
TEST_F(VavoPeerTest, ChokeHonoursTheMinimumUnchokedTime) {
  const struct {
    uint64_t after;
    bool choked;
  } cases[] = {{30, false}, {60, false}, {61, true}, {3600, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.after);
    VavoPeer peer(folder_, PeerOf(0x5A), 1, nullptr, SettingsView(g_main_settings));
    CaptureLog log;
    peer.Unchoke();
    EXPECT_FALSE(peer.IsChoked());
    EXPECT_EQ(peer.GetUnchokedAt(), CachedNowSeconds.load());
    EXPECT_TRUE(log.Contains(Prefix() + "unchoked"));
    peer.AddToDownloading(*AddFile(FormatString("c%u", static_cast<unsigned>(c.after)).c_str()));

    Advance(c.after);
    EXPECT_EQ(peer.Choke(), c.choked);
    EXPECT_EQ(peer.IsChoked(), c.choked);
    EXPECT_EQ(log.Contains(Prefix() + "choked"), c.choked);
    EXPECT_EQ(peer.GetDownloadingCount(), c.choked ? 0u : 1u);
    EXPECT_EQ(peer.GetUnchokedAt() == 0, c.choked);
    if (c.choked) {
      EXPECT_TRUE(peer.Choke()) << "an already choked device answers true";
    }
  }
}

TEST_F(VavoPeerTest, UnchokingAnUnchokedDeviceKeepsItsTime) {
  peer_->Unchoke();
  const int64_t since = peer_->GetUnchokedAt();
  Advance(50);
  CaptureLog log;
  peer_->Unchoke();
  EXPECT_EQ(peer_->GetUnchokedAt(), since);
  EXPECT_TRUE(log.Lines().empty());
  Advance(11);
  EXPECT_TRUE(peer_->Choke());
}

TEST_F(VavoPeerTest, QueueLimitFollowsSpeedWithinTheSettings) {
  const uint64_t kHuge = std::numeric_limits<uint64_t>::max();
  const struct {
    uint64_t speed;
    double factor;
    uint64_t limit;
  } cases[] = {
      {10000, 2.0, 20000},
      {10000, 30.0, 200000},                                         // the factor acts as 20
      {100000, 0.01, 10000},                                         // the factor acts as 0.1
      {100, 2.0, kMinQueue},                                         // 200 is below the least queue
      {1000000, 2.0, kMaxQueue},                                     // 2 MB is above the largest
      {kHuge, 20.0, kMaxQueue},                                      // no wrap past 2^64
      {10001, 1.5, 15001},                                           // floored
      {10000, std::numeric_limits<double>::quiet_NaN(), kMinQueue},  // no factor at all: the least one
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.speed << " x " << c.factor);
    ASSERT_TRUE(folder_->SetByIndex<double>(kPeerQueueFactor, c.factor));
    peer_->UpdateQueueLimit(c.speed);
    EXPECT_EQ(peer_->GetQueueLimit(), c.limit);
  }
}

TEST_F(VavoPeerTest, QueueLimitOfSpeedZeroIsTheMetersDownloadSpeed) {
  ASSERT_TRUE(folder_->SetByIndex<double>(kPeerQueueFactor, 3.0));
  peer_->GetSpeedMeter().Add(100000, 0);
  clock_.AdvanceMilliseconds(1000);
  peer_->GetSpeedMeter().Update();
  const uint64_t speed = peer_->GetSpeedMeter().GetDownSpeed();
  ASSERT_GT(speed * 3, uint64_t{kMinQueue});
  peer_->UpdateQueueLimit(0);
  EXPECT_EQ(peer_->GetQueueLimit(), speed * 3);
}

TEST_F(VavoPeerTest, DownloadStartsWhileBelowBothLimits) {
  peer_->UpdateQueueLimit(5000);  // 10000 bytes at the default factor 2
  ASSERT_EQ(peer_->GetQueueLimit(), 10000u);
  const struct {
    uint64_t queued;
    int files;
    bool can;
  } cases[] = {
      {0, 0, true}, {9999, 1, true}, {10000, 0, false}, {20000, 1, false}, {0, kMaxActive, false},
  };
  int made = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.queued << " bytes, " << c.files << " files");
    peer_->ClearDownloads();
    for (int i = 0; i < c.files; ++i) peer_->AddToDownloading(*AddFile(FormatString("q%d", made++).c_str()));
    peer_->SetBytesQueued(c.queued);
    EXPECT_EQ(peer_->CanStartDownload(), c.can);
  }
}

TEST_F(VavoPeerTest, DownloadingIsKeptByEntryIndex) {
  VavoFileEntry* first = AddFile("one");
  VavoFileEntry* second = AddFile("two");
  CaptureLog log;
  peer_->AddToDownloading(*second);
  peer_->AddToDownloading(*first);
  peer_->AddToDownloading(*first);
  EXPECT_EQ(peer_->GetDownloadingCount(), 2u);
  EXPECT_TRUE(log.Contains(FormatString("%sAddToDownloading index = %d", Prefix().c_str(), first->serial)));
  EXPECT_TRUE(peer_->IsDownloading(*first));
  // In index order, whatever order they were added in.
  const VavoPeer::DownloadingFiles& downloading = peer_->GetDownloading();
  ASSERT_EQ(downloading.size(), 2u);
  EXPECT_LT(downloading[0].first, downloading[1].first);
  const auto held = std::ranges::find(downloading, second->serial, &VavoPeer::DownloadingFiles::value_type::first);
  ASSERT_NE(held, downloading.end());
  EXPECT_EQ(held->second.Resolve(), second);

  peer_->RemoveFromDownloading(first->serial);
  peer_->RemoveFromDownloading(first->serial);
  EXPECT_TRUE(
      log.Contains(FormatString("%sRemoveFromDownloading index = %d", Prefix().c_str(), first->serial)));
  EXPECT_FALSE(peer_->IsDownloading(*first));
  EXPECT_TRUE(peer_->IsDownloading(*second));

  peer_->GetDownloadRefs().emplace_back(second);
  peer_->NoteFailedDownload(*second, "hash");
  peer_->ClearDownloads();
  EXPECT_EQ(peer_->GetDownloadingCount(), 0u);
  EXPECT_TRUE(peer_->GetDownloadRefs().empty());
  EXPECT_FALSE(peer_->ExpireFailedDownloads(0)) << "the failures went with the downloads";
}

TEST_F(VavoPeerTest, ThirdFailureBlocksTheFileUntilItExpires) {
  VavoFileEntry* file = AddFile("report.txt");
  VavoFileEntry* other = AddFile("other.txt");
  CaptureLog log;
  const std::string blocked = Prefix() + "Blocked downloading file \"report.txt\" due timeout";
  for (int failure = 1; failure <= 3; ++failure) {
    SCOPED_TRACE(failure);
    EXPECT_FALSE(peer_->IsBlocked(*file));
    EXPECT_FALSE(log.Contains(blocked));
    peer_->NoteFailedDownload(*file, "timeout");
    Advance(10);
  }
  EXPECT_TRUE(peer_->IsBlocked(*file));
  EXPECT_TRUE(log.Contains(blocked)) << testing::PrintToString(log.Lines());
  EXPECT_FALSE(peer_->IsBlocked(*other));

  // The last failure was 10 seconds ago.
  peer_->NoteFailedDownload(*other, "timeout");
  EXPECT_FALSE(peer_->ExpireFailedDownloads(11));
  EXPECT_TRUE(peer_->IsBlocked(*file));
  EXPECT_TRUE(peer_->ExpireFailedDownloads(10));
  EXPECT_FALSE(peer_->IsBlocked(*file));
  EXPECT_TRUE(peer_->ExpireFailedDownloads(0)) << "the other file's failure is 0 seconds old";
  EXPECT_FALSE(peer_->ExpireFailedDownloads(0));
}

// Failures are kept by the entry object; a different entry that comes to
// occupy the same object (another serial) is not blocked by them.
TEST_F(VavoPeerTest, FailuresDoNotPassToAnotherEntryAtTheSameAddress) {
  VavoFileEntry* file = AddFile("old");
  for (int i = 0; i < 3; ++i) peer_->NoteFailedDownload(*file, "io");
  ASSERT_TRUE(peer_->IsBlocked(*file));
  const int32_t serial = file->serial;
  file->serial = serial + 1000;
  EXPECT_FALSE(peer_->IsBlocked(*file));
  peer_->NoteFailedDownload(*file, "io");
  EXPECT_FALSE(peer_->IsBlocked(*file)) << "the new entry's count starts at one";
  file->serial = serial;
}

TEST_F(VavoPeerTest, RemovingAConnectionDropsEveryReferenceToIt) {
  // The record never looks inside its connections: stand-ins at distinct
  // addresses, kept alive by one owner, do for real ones here.
  auto storage = std::make_shared<int[]>(2);
  const std::shared_ptr<PeerMessageConnection> first(storage,
                                                     reinterpret_cast<PeerMessageConnection*>(&storage[0]));
  const std::shared_ptr<PeerMessageConnection> second(storage,
                                                      reinterpret_cast<PeerMessageConnection*>(&storage[1]));

  peer_->AddMessageConnection(first);
  peer_->AddMessageConnection(second);
  peer_->AddMessageConnection(first);
  peer_->SetMessageConnection(first);
  peer_->SetOtherMessageConnection(second);

  peer_->RemoveMessageConnection(first.get());
  EXPECT_EQ(peer_->GetMessageConnections(), std::vector<std::shared_ptr<PeerMessageConnection>>{second});
  EXPECT_EQ(peer_->GetMessageConnection(), nullptr);
  EXPECT_EQ(peer_->GetOtherMessageConnection(), second);

  peer_->RemoveMessageConnection(second.get());
  EXPECT_TRUE(peer_->GetMessageConnections().empty());
  EXPECT_EQ(peer_->GetOtherMessageConnection(), nullptr);
}

}  // namespace

}  // namespace zuza
