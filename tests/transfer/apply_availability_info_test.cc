#include "transfer/apply_availability_info.h"

#include <gtest/gtest.h>

#include <string>

#include "entries/availability_info.h"
#include "entries/availability_tree_fixture.h"
#include "entries/entry_extra.h"
#include "entries/entry_test_keys.h"
#include "file_jobs/files_availability.h"
#include "peers/vavo_peer.h"
#include "settings/setting_ids.h"
#include "support/capture_log.h"
#include "support/scoped_log_mask.h"

namespace zuza {

namespace {

constexpr uint32_t kGeneration2 = 0x0104001A;
constexpr uint32_t kGeneration4 = 0x02060000;

class FolderName : public StringSerializable {
 public:
  std::string ToString() const override { return "folder"; }
};

// The sender and the receiver hold the same tree; the receiver applies what
// the sender's tree encodes.
class ApplyAvailabilityInfoTest : public testing::Test {
 protected:
  ApplyAvailabilityInfoTest() : peer_(nullptr, PeerOf(0x42), 0, nullptr, SettingsView(g_main_settings)) {
    peer_.SetSlotIndex(0);
  }

  VavoFileEntry* Entry(const char* path) { return receiver_.tree->FindNode(path)->GetData(); }

  AppliedAvailability Apply(uint32_t version, std::span<const uint8_t> bits) {
    return ApplyAvailabilityInfo(*receiver_.tree, table_, peer_, version, bits, TestHashProvider(), folder_);
  }

  AvailabilityFixture sender_;
  AvailabilityFixture receiver_;
  FilesAvailability table_;
  VavoPeer peer_;
  FolderName folder_;
};

TEST_F(ApplyAvailabilityInfoTest, EveryEntryOfTheStreamReachesTheTable) {
  AvailabilityInfo& sent = sender_.tree->GetAvailabilityInfo(kGeneration4);
  const AppliedAvailability applied = Apply(kGeneration4, sent.GetBits());
  ASSERT_TRUE(applied.hash);
  EXPECT_EQ(*applied.hash, sent.GetHash());

  const struct {
    const char* path;
    int32_t have;
    bool whole;
    bool remote;
  } cases[] = {
      {"b", 65535, false, false}, {"c", 65536, false, false}, {"d/e", 10, true, true},
      {"d/f", 0, false, false},   {"d/g", -1, false, false},  {"d/h", -1, false, false},
      {"d/i", -1, false, false},  {"d/j", 3, false, false},   {"m", 2, true, true},
      {"p", 1, false, false},
  };
  for (const auto& c : cases) {
    VavoFileEntry* entry = Entry(c.path);
    const FileAvailability* record = table_.GetRecord(peer_, *entry);
    ASSERT_NE(record, nullptr) << c.path;
    EXPECT_EQ(record->have, c.have) << c.path;
    EXPECT_EQ(record->bits, nullptr) << c.path;
    EXPECT_EQ(table_.PeerHasWholeFile(peer_, *entry), c.whole) << c.path;
    EXPECT_EQ(entry->HasFlag(VavoFileEntry::kHasRemoteCopy), c.remote) << c.path;
    EXPECT_EQ(entry->HasFlag(VavoFileEntry::kEverHadRemoteCopy), c.remote) << c.path;
  }
  // The partial copies carry the sender's digest of its bitfield.
  const VavoFileEntry* b = Entry("b");
  EXPECT_EQ(table_.GetRecord(peer_, *b)->digest, DigestPrefix(TestHashProvider(), b->GetExtra()->have_bitfield));
  // Folders and empty files hold no pieces: nothing but the record.
  EXPECT_EQ(table_.GetRecord(peer_, *Entry("a"))->have, 0);
  EXPECT_TRUE(Entry("n")->HasFlag(VavoFileEntry::kHasRemoteCopy));

  std::vector<std::string> empty_hash;
  for (const VavoFileEntry* entry : applied.empty_hash_allowed) empty_hash.push_back(entry->GetPath());
  EXPECT_EQ(empty_hash, std::vector<std::string>{"d/j"});
  ASSERT_EQ(applied.modification_ignored.size(), 1u);
  EXPECT_EQ(applied.modification_ignored[0], Entry("m"));
}

TEST_F(ApplyAvailabilityInfoTest, PartialCopiesNotOfferedAreMarked) {
  sender_.settings->SetByIndex(kSeedPartiallyCompletedFiles, false);
  const AppliedAvailability applied = Apply(kGeneration4, sender_.tree->GetAvailabilityInfo(kGeneration4).GetBits());
  ASSERT_TRUE(applied.hash);
  EXPECT_FALSE(table_.GetRecord(peer_, *Entry("p"))->offered);
  EXPECT_TRUE(table_.GetRecord(peer_, *Entry("d/e"))->offered);
}

TEST_F(ApplyAvailabilityInfoTest, AStreamThatEndsEarlyStopsAtTheFirstEntryItCannotSupply) {
  ScopedLogMask mask(0x8000);
  CaptureLog log;
  // Generation 2: a code byte per entry, and the counts of "b" and "c"; the
  // first six bytes are "a" and "b", the seventh the code of "c" without
  // its count.
  const ByteVector& whole = sender_.tree->GetAvailabilityInfo(kGeneration2).GetBits();
  const ByteVector cut(whole.data(), 7);
  const AppliedAvailability applied = Apply(kGeneration2, cut);
  EXPECT_FALSE(applied.hash);
  EXPECT_EQ(table_.GetRecord(peer_, *Entry("b"))->have, 65535);
  EXPECT_EQ(table_.GetRecord(peer_, *Entry("c"))->have, 0);
  EXPECT_TRUE(log.Contains("SF[folder] [4242]: Parsing availability info AvailabilityInfo_v2"));
  EXPECT_TRUE(log.Contains("SF[folder] [4242]: Invalid have_pieces info for entry \"c\""));
  EXPECT_TRUE(log.Contains("SF[folder]: [4242] Invalid have_pieces info for entry \"c\""));
}

TEST_F(ApplyAvailabilityInfoTest, AnUnavailableEntryReplacesAWholeCopy) {
  VavoFileEntry* e = Entry("d/e");
  table_.SetPeerFile(peer_, *e, int32_t(e->total_pieces), std::nullopt, 0, &TestHashProvider());
  sender_.tree->FindNode("d/e")->GetData()->SetFlag(VavoFileEntry::kIgnored, true);
  sender_.tree->FindNode("d/e")->GetData()->SetNodesChanged();
  ASSERT_TRUE(Apply(kGeneration2, sender_.tree->GetAvailabilityInfo(kGeneration2).GetBits()).hash);
  EXPECT_EQ(table_.GetRecord(peer_, *e)->have, -1);
  EXPECT_FALSE(table_.PeerHasWholeFile(peer_, *e));
}

}  // namespace

}  // namespace zuza
