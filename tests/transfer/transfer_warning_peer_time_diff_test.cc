#include "settings/settings_view.h"
#include "transfer/transfer_warning_peer_time_diff.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "codec/benc_dict.h"
#include "peers/vavo_peer.h"
#include "transfer/saved_entry.h"
#include "transfer/warning_folder.h"

namespace zuza {

namespace {

PeerID TestPeerID(uint8_t first) {
  uint8_t bytes[PeerID::kSize];
  for (size_t i = 0; i < PeerID::kSize; ++i) bytes[i] = static_cast<uint8_t>(first + i);
  return PeerID::FromBytes(bytes);
}

using TransferWarningPeerTimeDiffTest = WarningFolderTest;

TEST_F(TransferWarningPeerTimeDiffTest, StaysWhileThePeerReportsTheTimeDifference) {
  const PeerID id = TestPeerID(0x20);
  auto other =
      std::make_shared<VavoPeer>(nullptr, TestPeerID(0x40), 0, nullptr, SettingsView(g_main_settings));
  other->SetLastError(VAVO_ERROR::SE_MC_EXCESSIVE_TIME_DIFF);
  transfer_->AddPeer(other);
  TransferWarningPeerTimeDiff warning(id);
  EXPECT_TRUE(warning.IsValid());
  EXPECT_EQ(warning.Revalidate(transfer_.get()), Revalidation::kGone) << "not among the peers";
  EXPECT_EQ(warning.GetPeerID(), id);
  EXPECT_EQ(warning.Revalidate(nullptr), Revalidation::kGone);

  auto peer = std::make_shared<VavoPeer>(nullptr, id, 0, nullptr, SettingsView(g_main_settings));
  peer->SetLastError(VAVO_ERROR::SE_MC_EXCESSIVE_TIME_DIFF);
  transfer_->AddPeer(peer);
  EXPECT_EQ(warning.Revalidate(transfer_.get()), Revalidation::kUnchanged);
  EXPECT_TRUE(warning.IsValid());

  peer->SetLastError(VAVO_ERROR::SE_NO_ERROR);
  EXPECT_EQ(warning.Revalidate(transfer_.get()), Revalidation::kGone);
  EXPECT_FALSE(warning.GetPeerID().IsSet());
  EXPECT_FALSE(warning.IsValid());
}

TEST_F(TransferWarningPeerTimeDiffTest, NeverMerges) {
  TransferWarningPeerTimeDiff warning(TestPeerID(1));
  TransferWarningPeerTimeDiff other(TestPeerID(2));
  EXPECT_TRUE(warning.IsSame(&other));
  EXPECT_FALSE(warning.Merge(&other));
  EXPECT_EQ(warning.GetPeerID(), TestPeerID(1));
  EXPECT_EQ(warning.GetCount(), 1u);
  EXPECT_TRUE(warning.IsPersistent());
  EXPECT_FALSE(TransferWarningPeerTimeDiff(PeerID()).IsValid());
}

TEST_F(WarningClockTest, PeerTimeDiffSavedBytesAndData) {
  clock_.SetWallClockSeconds(1700000000);
  RefreshClockCache();
  TransferWarningPeerTimeDiff warning(TestPeerID(0x20));
  std::string raw_id;
  for (char c = 0x20; c < 0x34; ++c) raw_id += c;
  EXPECT_EQ(SavedBytes(warning),
            "d4:typei2e12:last_updatedi1700000000e12:warning_typei4e7:ignoredi0e7:peer_id20:" + raw_id + "e");

  auto restored = std::dynamic_pointer_cast<TransferWarningPeerTimeDiff>(Restore(warning));
  ASSERT_NE(restored, nullptr);
  EXPECT_EQ(restored->GetPeerID(), TestPeerID(0x20));
  EXPECT_EQ(restored->GetLastUpdated(), 1700000000);

  BencodedDict data;
  warning.WriteData(data, nullptr);
  EXPECT_EQ(data.GetString("peer_id"), "202122232425262728292A2B2C2D2E2F30313233");
}

TEST(TransferWarningPeerTimeDiffFactoryTest, NeedsTwentyIdBytes) {
  struct Case {
    std::string peer_id;  // the bencoded value
    bool rebuilt;
  } cases[] = {
      {"20:" + std::string(20, 'x'), true},
      {"19:" + std::string(19, 'x'), false},
      {"21:" + std::string(21, 'x'), false},
      {"20:" + std::string(20, '\0'), false},
      {"i5e", false},
  };
  for (const Case& c : cases) {
    std::string saved = "d4:typei2e12:last_updatedi7e12:warning_typei4e7:peer_id" + c.peer_id + "e";
    EXPECT_EQ(CreateTransferError(ParseDict(saved)) != nullptr, c.rebuilt) << c.peer_id;
  }
}

}  // namespace

}  // namespace zuza
