#include "file_jobs/files_availability.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytevector.h"
#include "entries/entry_extra.h"
#include "entries/entry_test_keys.h"
#include "entries/vavo_file_entry.h"
#include "entries/vavo_file_entry_tree.h"
#include "files/path_vector.h"
#include "peers/vavo_peer.h"

namespace zuza {

namespace {

// Bytes from hexadecimal digits; spaces are skipped.
ByteVector Hex(std::string_view text) {
  ByteVector bytes;
  std::string digits;
  for (char c : text) {
    if (c != ' ') digits += c;
  }
  for (size_t i = 0; i + 1 < digits.size(); i += 2) {
    bytes.push_back(static_cast<uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

ByteVector Zeros(size_t count) {
  return ByteVector(count, 0);
}

ByteVector Concat(std::initializer_list<ByteVector> parts) {
  ByteVector all;
  for (const ByteVector& part : parts) all.Append(part.data(), part.size());
  return all;
}

// First four bytes, little-endian, of the SHA-1 of the bytes (the test key's
// digest), computed outside the code under test.
constexpr uint32_t kSha1Of05000000 = 0xd50eafdd;
constexpr uint32_t kSha1Of06000000 = 0xdfe79880;

class FilesAvailabilityTest : public ::testing::Test {
 protected:
  FilesAvailabilityTest() : tree_(TestHashProvider(), '/') {
    tree_.CreateRoot("/data/f");
    peer_a_.SetSlotIndex(0);
    peer_b_.SetSlotIndex(1);
  }

  // A created file of total pieces, of which this device holds have; own is
  // the bitfield recorded for them (none when empty).
  VavoFileEntry* AddFile(const char* path, uint32_t total, uint32_t have, const ByteVector& own = {}) {
    VavoFileEntry* entry = Add(path, total == 0 ? EntryType::kEmpty : EntryType::kFile);
    entry->size = int64_t{total} * 4096;
    entry->total_pieces = total;
    entry->have_pieces = have;
    if (!own.empty()) entry->GetOrCreateExtra().have_bitfield = own;
    return entry;
  }

  VavoFileEntry* Add(const char* path, EntryType type) {
    VavoFileEntry entry;
    entry.state = EntryState::kCreated;
    entry.type = type;
    entry.GetOrCreateLocation().path = PathVector(path);
    VavoFileEntry* added = tree_.AddEntry(entry);
    EXPECT_NE(added, nullptr) << path;
    return added;
  }

  ByteVector Block() const {
    ByteVector block;
    table_.Serialize(block);
    return block;
  }

  void Set(const VavoPeer& peer, const VavoFileEntry& entry, int32_t have,
           std::optional<std::span<const uint8_t>> bits = std::nullopt, uint32_t digest = 0) {
    table_.SetPeerFile(peer, entry, have, bits, digest, &TestHashProvider());
  }

  VavoFileEntryTree tree_;
  VavoPeer peer_a_{nullptr, PeerOf(0xA1), 0, nullptr, SettingsView(g_main_settings)};
  VavoPeer peer_b_{nullptr, PeerOf(0xB2), 0, nullptr, SettingsView(g_main_settings)};
  FilesAvailability table_;
};

TEST_F(FilesAvailabilityTest, BlockBytes) {
  EXPECT_EQ(Block(), Zeros(8));

  VavoFileEntry* file = AddFile("a", 40, 0);
  ASSERT_EQ(file->serial, 0);
  Set(peer_a_, *file, FileAvailability::kUnavailable);
  // One slot of 128 records (index 0 and the spare ones).
  EXPECT_EQ(Block(), Concat({Hex("01000000 00000000  80000000 00000000  FFFFFFFF 00000000"), Zeros(127 * 8)}));

  // A partial copy keeps its bitfield in whole words: 40 pieces, 8 bytes.
  const uint8_t given[] = {0x07};
  Set(peer_a_, *file, 3, given);
  EXPECT_EQ(Block(), Concat({Hex("01000000 00000000  80000000 00000000  03000000 08000000  07000000 00000000"),
                             Zeros(127 * 8)}));

  // An emptied slot stays, with no records.
  table_.RemovePeer(peer_a_);
  EXPECT_EQ(Block(), Concat({Hex("01000000 00000000"), Zeros(8)}));
}

TEST_F(FilesAvailabilityTest, SetKeepsBitsOnlyForAPartialCopyGivenWithThem) {
  VavoFileEntry* file = AddFile("a", 10, 0);
  const uint8_t bits[] = {0x0F, 0x00, 0x00, 0x00};
  struct Case {
    int32_t have;
    bool with_bits;
    bool kept;
  };
  const Case cases[] = {
      {4, true, true}, {0, true, false}, {10, true, false}, {4, false, false}, {-1, true, false},
  };
  for (const Case& c : cases) {
    // Start from a stored bitfield each time: a setting that keeps none drops it.
    Set(peer_a_, *file, 5, bits);
    ASSERT_NE(table_.GetRecord(peer_a_, *file)->bits, nullptr);
    std::optional<std::span<const uint8_t>> given;
    if (c.with_bits) given = bits;
    Set(peer_a_, *file, c.have, given, 77);
    const FileAvailability& record = *table_.GetRecord(peer_a_, *file);
    EXPECT_EQ(record.have, c.have);
    EXPECT_EQ(record.digest, 77u);
    EXPECT_EQ(record.bits != nullptr, c.kept) << "have " << c.have << " bits " << c.with_bits;
    if (c.kept) {
      EXPECT_EQ(*record.bits, ByteVector(bits, sizeof(bits)));
    }
  }
}

TEST_F(FilesAvailabilityTest, ShortPeerBitfieldIsReadOnlyAsFarAsGiven) {
  // A peer reports (total + 7) / 8 bytes; the copy is whole words.
  VavoFileEntry* file = AddFile("a", 100, 0);
  for (size_t length : {size_t{13}, size_t{1}}) {
    // On the heap at its exact size, so that a read past it is caught.
    std::vector<uint8_t> given(length, 0xFF);
    Set(peer_a_, *file, 50, std::span<const uint8_t>(given));
    const FileAvailability& record = *table_.GetRecord(peer_a_, *file);
    ASSERT_NE(record.bits, nullptr);
    ByteVector expected(16, 0);
    std::fill_n(expected.begin(), length, 0xFF);
    EXPECT_EQ(*record.bits, expected) << length;
  }
}

TEST_F(FilesAvailabilityTest, ReserveGrowsSlotsExactlyAndRecordsWithSpares) {
  for (int i = 0; i < 3; ++i) AddFile(("f" + std::to_string(i)).c_str(), 1, 0);
  VavoFileEntry* third = tree_.FindNode("f2")->GetData();
  ASSERT_EQ(third->serial, 2);
  EXPECT_TRUE(table_.Reserve(3, *third));
  ASSERT_EQ(table_.GetPeers().size(), 4u);
  EXPECT_EQ(table_.GetPeers()[3].files.size(), 130u);
  EXPECT_TRUE(table_.GetPeers()[0].files.empty());
  // A smaller index shrinks nothing.
  EXPECT_TRUE(table_.Reserve(1, *tree_.FindNode("f0")->GetData()));
  EXPECT_EQ(table_.GetPeers().size(), 4u);
  EXPECT_EQ(table_.GetPeers()[1].files.size(), 128u);

  const FileAvailability& grown = table_.GetPeers()[3].files[129];
  EXPECT_EQ(grown.have, 0);
  EXPECT_EQ(grown.digest, 0u);
  EXPECT_TRUE(grown.offered);
  EXPECT_EQ(grown.bits, nullptr);

  // Negative indexes are refused and change nothing.
  VavoFileEntry loose;
  EXPECT_FALSE(table_.Reserve(0, loose));
  EXPECT_FALSE(table_.Reserve(-1, *third));
  EXPECT_FALSE(table_.Reserve(-7, *third));
  VavoPeer no_slot(nullptr, PeerOf(0xC3), 0, nullptr, SettingsView(g_main_settings));
  EXPECT_EQ(table_.GetRecord(no_slot, *third), nullptr);
  table_.SetPeerFile(no_slot, *third, 1, std::nullopt, 0, nullptr);
  table_.SetPeerFile(peer_a_, loose, 1, std::nullopt, 0, nullptr);
  EXPECT_EQ(table_.GetPeers().size(), 4u);
  EXPECT_TRUE(table_.GetPeers()[0].files.empty());
}

// The four answers on a small tree with two peers.
TEST_F(FilesAvailabilityTest, Queries) {
  VavoFileEntry* none = AddFile("none", 10, 0);
  VavoFileEntry* half = AddFile("half", 10, 5, Hex("1F000000"));  // pieces 0-4
  VavoFileEntry* full = AddFile("full", 10, 10);
  VavoFileEntry* dir = Add("dir", EntryType::kFolder);
  VavoFileEntry* empty = AddFile("empty", 0, 0);
  VavoFileEntry* unknown = AddFile("unknown", 10, 0);

  Set(peer_a_, *none, 10);
  const uint8_t a_half[] = {0xF8, 0x00};  // pieces 3-7
  Set(peer_a_, *half, 5, a_half);
  Set(peer_a_, *full, FileAvailability::kUnavailable);
  // Bits of its own, but none here: the counts decide.
  const uint8_t b_none[] = {0x0F, 0x00};
  Set(peer_b_, *none, 4, b_none);
  // Equal counts over another set: each side lacks something.
  Set(peer_b_, *half, 5, std::nullopt, kSha1Of06000000);
  Set(peer_b_, *full, 3);

  VavoPeer beyond(nullptr, PeerOf(0xC3), 0, nullptr, SettingsView(g_main_settings));
  beyond.SetSlotIndex(5);
  VavoPeer no_slot(nullptr, PeerOf(0xD4), 0, nullptr, SettingsView(g_main_settings));

  struct Case {
    const char* name;
    const VavoPeer& peer;
    VavoFileEntry* entry;
    uint32_t file_info;
    uint32_t partial_info;
    bool whole;
  };
  const Case cases[] = {
      {"whole copy: total - mine", peer_a_, none, 10, 0, true},
      {"both bitfields: pieces set on one side only", peer_a_, half, 3, 3, false},
      {"unavailable counts nothing", peer_a_, full, 0, 0, false},
      {"more pieces than mine", peer_b_, none, 4, 0, false},
      {"equal counts, other digest", peer_b_, half, 1, 1, false},
      {"fewer pieces than mine", peer_b_, full, 0, 7, false},
      {"no pieces: a grown record is whole", peer_a_, dir, 0, 0, true},
      {"empty file: a grown record is whole", peer_b_, empty, 0, 0, true},
      {"slot beyond the table", beyond, half, 0, 5, false},
      {"peer without a slot", no_slot, half, 0, 5, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(table_.GetPeerFileInfo(c.peer, *c.entry, false), c.file_info) << c.name;
    EXPECT_EQ(table_.GetPeerPartialInfo(c.peer, *c.entry), c.partial_info) << c.name;
    EXPECT_EQ(table_.PeerHasWholeFile(c.peer, *c.entry), c.whole) << c.name;
  }

  EXPECT_TRUE(table_.IsOnAnyPeer(*none));
  EXPECT_FALSE(table_.IsOnAnyPeer(*half));
  EXPECT_FALSE(table_.IsOnAnyPeer(*full));  // -1 and 3 of 10
  EXPECT_TRUE(table_.IsOnAnyPeer(*dir));
  EXPECT_FALSE(table_.IsOnAnyPeer(*unknown));
  VavoFileEntry loose;
  loose.type = EntryType::kFolder;
  EXPECT_FALSE(table_.IsOnAnyPeer(loose));
  EXPECT_EQ(table_.GetPeerPartialInfo(peer_a_, loose), 0u);

  // Only an offered copy counts when asked so.
  table_.GetRecord(peer_a_, *none)->offered = false;
  EXPECT_EQ(table_.GetPeerFileInfo(peer_a_, *none, true), 0u);
  EXPECT_EQ(table_.GetPeerFileInfo(peer_a_, *none, false), 10u);
  EXPECT_EQ(table_.GetPeerFileInfo(peer_b_, *none, true), 4u);
}

TEST_F(FilesAvailabilityTest, EqualCountsCompareDigests) {
  VavoFileEntry* file = AddFile("a", 10, 2, Hex("05000000"));  // pieces 0 and 2
  VavoFileEntry* unrecorded = AddFile("b", 10, 2);             // no own bitfield
  struct Case {
    uint32_t digest;
    const HashProvider* provider;
    uint32_t answer;
  };
  const Case cases[] = {
      {kSha1Of06000000, &TestHashProvider(), 1},
      {kSha1Of05000000, &TestHashProvider(), 0},
      {0, &TestHashProvider(), 0},
      {kSha1Of06000000, nullptr, 0},
  };
  for (const Case& c : cases) {
    table_.SetPeerFile(peer_a_, *file, 2, std::nullopt, c.digest, c.provider);
    EXPECT_EQ(table_.GetPeerFileInfo(peer_a_, *file, false), c.answer) << std::hex << c.digest;
    EXPECT_EQ(table_.GetPeerPartialInfo(peer_a_, *file), c.answer) << std::hex << c.digest;
  }
  Set(peer_a_, *unrecorded, 2, std::nullopt, kSha1Of06000000);
  EXPECT_EQ(table_.GetPeerFileInfo(peer_a_, *unrecorded, false), 0u);
  EXPECT_EQ(table_.GetPeerPartialInfo(peer_a_, *unrecorded), 0u);
}

TEST_F(FilesAvailabilityTest, RemovePeerForgetsItsRecordsButKeepsTheSlot) {
  VavoFileEntry* file = AddFile("a", 10, 4);
  const uint8_t bits[] = {0xFF, 0x03};
  Set(peer_a_, *file, 10);
  Set(peer_b_, *file, 6, bits);
  table_.RemovePeer(peer_b_);
  EXPECT_EQ(table_.GetPeerPartialInfo(peer_b_, *file), 4u);
  EXPECT_EQ(table_.GetPeerFileInfo(peer_b_, *file, false), 0u);
  ASSERT_EQ(table_.GetPeers().size(), 2u);
  EXPECT_TRUE(table_.GetPeers()[1].files.empty());
  EXPECT_EQ(table_.GetPeers()[1].provider, &TestHashProvider());
  // The other peer is untouched.
  EXPECT_TRUE(table_.PeerHasWholeFile(peer_a_, *file));
  VavoPeer beyond(nullptr, PeerOf(0xC3), 0, nullptr, SettingsView(g_main_settings));
  beyond.SetSlotIndex(9);
  table_.RemovePeer(beyond);
  EXPECT_EQ(table_.GetPeers().size(), 2u);
}

TEST_F(FilesAvailabilityTest, ResetFileForgetsEveryPeersStateOfTheFile) {
  VavoFileEntry* file = AddFile("a", 10, 2, Hex("05000000"));
  VavoFileEntry* other = AddFile("b", 10, 2, Hex("05000000"));
  const uint8_t bits[] = {0x03};
  Set(peer_a_, *file, 10);
  Set(peer_b_, *file, 2, bits, 5);
  Set(peer_b_, *other, 2, std::nullopt, kSha1Of06000000);
  table_.GetRecord(peer_b_, *file)->offered = false;
  EXPECT_EQ(table_.GetPeerFileInfo(peer_b_, *other, false), 1u);

  table_.ResetFile(*file);
  for (const VavoPeer* peer : {&peer_a_, &peer_b_}) {
    const FileAvailability& record = *table_.GetRecord(*peer, *file);
    EXPECT_EQ(record.have, 0);
    EXPECT_EQ(record.digest, 0u);
    EXPECT_EQ(record.bits, nullptr);
  }
  EXPECT_FALSE(table_.GetRecord(peer_b_, *file)->offered);
  EXPECT_FALSE(table_.IsOnAnyPeer(*file));
  // The slots' providers went: the peer's other digests compare as unknown
  // until it is set again.
  EXPECT_EQ(table_.GetPeerFileInfo(peer_b_, *other, false), 0u);
  Set(peer_b_, *other, 2, std::nullopt, kSha1Of06000000);
  EXPECT_EQ(table_.GetPeerFileInfo(peer_b_, *other, false), 1u);
}

TEST_F(FilesAvailabilityTest, LoadRestoresShapeHavesAndBits) {
  VavoFileEntry* file = AddFile("a", 40, 0);
  const uint8_t bits[] = {0x07, 0x01};
  Set(peer_a_, *file, 4, bits, 123);
  Set(peer_b_, *file, FileAvailability::kUnavailable);
  table_.GetRecord(peer_a_, *file)->offered = false;
  const ByteVector block = Block();

  FilesAvailability fresh;
  ASSERT_TRUE(fresh.Load(block));
  ByteVector again;
  fresh.Serialize(again);
  EXPECT_EQ(again, block);
  // New records know no digest and are offered.
  const FileAvailability& loaded = fresh.GetPeers()[0].files[0];
  EXPECT_EQ(loaded.have, 4);
  ASSERT_NE(loaded.bits, nullptr);
  EXPECT_EQ(*loaded.bits, Hex("07010000 00000000"));
  EXPECT_EQ(loaded.digest, 0u);
  EXPECT_TRUE(loaded.offered);
  EXPECT_EQ(fresh.GetPeers()[0].provider, nullptr);

  // Records that stay keep what the block does not hold; what lies beyond
  // the block goes.
  Set(peer_a_, *file, 10);
  VavoPeer third(nullptr, PeerOf(0xC3), 0, nullptr, SettingsView(g_main_settings));
  third.SetSlotIndex(2);
  Set(third, *file, 1);
  ASSERT_TRUE(table_.Load(block));
  ASSERT_EQ(table_.GetPeers().size(), 2u);
  const FileAvailability& kept = *table_.GetRecord(peer_a_, *file);
  EXPECT_EQ(kept.have, 4);
  ASSERT_NE(kept.bits, nullptr);
  EXPECT_EQ(kept.digest, 0u);  // the full copy's setting stored digest 0
  EXPECT_FALSE(kept.offered);
  EXPECT_EQ(table_.GetPeers()[0].provider, &TestHashProvider());
}

TEST_F(FilesAvailabilityTest, LoadKeepsDigestsOfRecordsThatStay) {
  VavoFileEntry* file = AddFile("a", 10, 0);
  Set(peer_a_, *file, 3, std::nullopt, 0xABCD);
  const ByteVector block = Block();
  Set(peer_a_, *file, 7, std::nullopt, 0x1234);
  ASSERT_TRUE(table_.Load(block));
  EXPECT_EQ(table_.GetRecord(peer_a_, *file)->have, 3);
  EXPECT_EQ(table_.GetRecord(peer_a_, *file)->digest, 0x1234u);
}

TEST_F(FilesAvailabilityTest, BadBlocksLeaveTheTableEmpty) {
  VavoFileEntry* file = AddFile("a", 10, 0);
  struct Case {
    const char* name;
    ByteVector block;
  };
  const Case cases[] = {
      {"nothing", {}},
      {"short peer count", Zeros(7)},
      {"slot without its count", Hex("01000000 00000000")},
      {"peer count past the end", Concat({Hex("FFFFFFFF FFFFFF7F"), Zeros(64)})},
      {"record count past the end", Concat({Hex("01000000 00000000 00000000 00010000"), Zeros(64)})},
      {"record cut short", Hex("01000000 00000000 01000000 00000000 FFFFFFFF")},
      {"bits past the end", Hex("01000000 00000000 01000000 00000000 01000000 05000000 01020304")},
      {"huge bits length", Hex("01000000 00000000 01000000 00000000 01000000 FFFFFFFF 01020304")},
      {"second record missing", Hex("01000000 00000000 02000000 00000000 01000000 00000000 00000000")},
      {"second slot missing", Hex("02000000 00000000 01000000 00000000 05000000 00000000")},
  };
  for (const Case& c : cases) {
    Set(peer_a_, *file, 10);
    EXPECT_FALSE(table_.Load(c.block)) << c.name;
    EXPECT_TRUE(table_.GetPeers().empty()) << c.name;
  }
  EXPECT_TRUE(table_.Load(Zeros(8)));
  EXPECT_TRUE(table_.GetPeers().empty());
}

TEST_F(FilesAvailabilityTest, LoadedBitsShorterThanTheFileAreReadAsFarAsTheyGo) {
  // A block may hold fewer bitfield bytes than the file's pieces need (the
  // file changed since it was saved).
  VavoFileEntry* file = AddFile("a", 40, 8, Hex("FF000000 00000000"));  // pieces 0-7
  const ByteVector block =
      Concat({Hex("01000000 00000000 80000000 00000000 03000000 01000000 F0"), Zeros(127 * 8)});
  ASSERT_TRUE(table_.Load(block));
  EXPECT_EQ(table_.GetPeerFileInfo(peer_a_, *file, false), 0u);
  EXPECT_EQ(table_.GetPeerPartialInfo(peer_a_, *file), 4u);  // pieces 0-3
}

}  // namespace

}  // namespace zuza
