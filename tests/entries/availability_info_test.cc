#include "entries/availability_info.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "entries/availability_info_generations.h"
#include "entries/availability_tree_fixture.h"
#include "entries/entry_extra.h"
#include "entries/entry_test_keys.h"
#include "settings/setting_ids.h"

namespace zuza {

namespace {

struct Generation {
  int number;
  const char* golden;
};
constexpr Generation kGenerations[] = {{1, "1"}, {2, "2"}, {3, "3"}, {4, "4"}};

std::vector<AvailabilityEntry> DecodeAll(int generation, const ByteVector& bits, size_t limit) {
  std::unique_ptr<AvailabilityInfo> decoder =
      MakeAvailabilityDecoder(generation, ByteVector(20, 1), bits, TestHashProvider());
  std::vector<AvailabilityEntry> entries;
  while (entries.size() < limit) {
    const AvailabilityEntry entry = decoder->ReadNext();
    if (!entry.valid) break;
    entries.push_back(entry);
  }
  return entries;
}

std::vector<const VavoFileEntry*> WalkOrder(const VavoFileEntryTree& tree) {
  std::vector<const VavoFileEntry*> entries;
  AvailabilityInfo::ForEachEntry(tree, [&](const VavoFileEntry& entry) { entries.push_back(&entry); });
  return entries;
}

uint32_t Mine(const VavoFileEntry& entry) {
  return entry.HasContent() ? entry.have_pieces : 0;
}

bool Eligible(const VavoFileEntry& entry) {
  return entry.IsSelectedForDownload() && !entry.HasFlag(VavoFileEntry::kIgnored) &&
         !entry.HasFlag(VavoFileEntry::kInvalidated);
}

class AvailabilityInfoTest : public testing::Test {
 protected:
  AvailabilityFixture fixture_;
};

TEST_F(AvailabilityInfoTest, EncodersWriteTheGoldenStreams) {
  for (const Generation& g : kGenerations) {
    std::unique_ptr<AvailabilityInfo> record =
        BuildAvailabilityInfo(g.number, *fixture_.tree, fixture_.settings.get());
    EXPECT_EQ(record->GetBits(), fixture_.streams.at(g.golden)) << g.number;
    EXPECT_EQ(record->GetClassName(), "AvailabilityInfo_v" + std::to_string(g.number));
  }
  fixture_.settings->SetByIndex(kSeedPartiallyCompletedFiles, false);
  EXPECT_EQ(AvailabilityInfo_v4(*fixture_.tree, *fixture_.settings).GetBits(), fixture_.streams.at("4-noseed"));
}

TEST_F(AvailabilityInfoTest, FirstGenerationCountsAroundSixteenBits) {
  // Entry "a" (2 bits) comes first, so the 65535 of "b" starts at bit 4 and
  // spans three bytes; 65536 in "c" takes the 32-bit code.
  const ByteVector& bits = fixture_.streams.at("1");
  ASSERT_GE(bits.size(), 3u);
  EXPECT_EQ(bits[0], 0xF7);
  EXPECT_EQ(bits[1], 0xFF);
  EXPECT_EQ(bits[2] & 0x0F, 0x0F);
  const std::vector<AvailabilityEntry> entries = DecodeAll(1, bits, 3);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_TRUE(entries[0].complete);
  EXPECT_EQ(entries[1].have, 65535u);
  EXPECT_FALSE(entries[1].complete);
  EXPECT_EQ(entries[2].have, 65536u);
}

TEST_F(AvailabilityInfoTest, DecodingTheGoldenStreamsGivesTheEntriesBack) {
  const std::vector<const VavoFileEntry*> walk = WalkOrder(*fixture_.tree);
  for (const char* golden : {"1", "2", "3", "4", "4-noseed"}) {
    const int generation = golden[0] - '0';
    std::unique_ptr<AvailabilityInfo> decoder =
        MakeAvailabilityDecoder(generation, ByteVector(), fixture_.streams.at(golden), TestHashProvider());
    for (const VavoFileEntry* entry : walk) {
      SCOPED_TRACE(std::string(golden) + " " + entry->GetPath());
      const AvailabilityEntry read = decoder->ReadNext();
      ASSERT_TRUE(read.valid);
      const uint32_t mine = Mine(*entry);
      const bool partial_digest = generation >= 3;
      if (generation == 1) {
        EXPECT_FALSE(read.unavailable);
        EXPECT_EQ(read.complete, entry->HasContent() ? mine == entry->total_pieces : entry->total_pieces == 0);
        if (!read.complete) {
          EXPECT_EQ(read.have, mine);
        }
        continue;
      }
      EXPECT_EQ(read.unavailable, !Eligible(*entry));
      if (read.unavailable) continue;
      EXPECT_EQ(read.complete, mine == entry->total_pieces);
      if (read.complete) continue;
      EXPECT_EQ(read.have, mine);
      const ByteVector own = entry->GetExtra() ? entry->GetExtra()->have_bitfield : ByteVector();
      EXPECT_EQ(read.digest, partial_digest && mine != 0 ? DigestPrefix(TestHashProvider(), own) : 0u);
      if (generation == 4) {
        EXPECT_EQ(read.offered, mine == 0 || std::string(golden) == "4");
        EXPECT_EQ(read.empty_hash_allowed, entry->HasContent() && entry->file_hash.IsEmpty());
        EXPECT_EQ(read.modification_ignored, entry->HasFlag(VavoFileEntry::kModificationIgnored));
      }
    }
    // Generations 2 to 4 end exactly; the first one's padding reads as code 0.
    if (generation > 1) {
      EXPECT_FALSE(decoder->ReadNext().valid) << golden;
    }
  }
}

TEST_F(AvailabilityInfoTest, TruncatedStreamsEndTheReadingWithoutReadingPastTheEnd) {
  for (const Generation& g : kGenerations) {
    const ByteVector& whole = fixture_.streams.at(g.golden);
    const std::vector<AvailabilityEntry> all = DecodeAll(g.number, whole, 100);
    for (size_t cut = 0; cut < whole.size(); ++cut) {
      // A heap copy of exactly the cut bytes, so that a read past them is
      // caught by the address sanitizer.
      const ByteVector part(whole.data(), cut);
      const std::vector<AvailabilityEntry> read = DecodeAll(g.number, part, 100);
      ASSERT_LE(read.size(), all.size()) << g.number << " cut " << cut;
      for (size_t i = 0; i < read.size(); ++i) {
        EXPECT_EQ(read[i].have, all[i].have) << g.number << " cut " << cut << " entry " << i;
        EXPECT_EQ(read[i].complete, all[i].complete);
        EXPECT_EQ(read[i].digest, all[i].digest);
      }
    }
  }
}

TEST_F(AvailabilityInfoTest, UnknownCodesGiveAnInvalidEntry) {
  const struct {
    int generation;
    std::vector<uint8_t> bits;
    bool valid;
  } cases[] = {
      {2, {0x03}, true},  {2, {0x04}, false}, {2, {0xFF}, false}, {3, {0x04}, false},
      {4, {0x08}, true},  {4, {0x70}, false}, {4, {0x80}, false}, {4, {0x00}, false},
      {2, {0x02, 1, 0, 0, 0}, true},  {3, {0x02, 1, 0, 0, 0}, false},
      {4, {0x04, 1, 0, 0, 0, 9, 9, 9}, false}, {1, {}, false},
  };
  for (const auto& c : cases) {
    const ByteVector bits(c.bits.data(), c.bits.size());
    EXPECT_EQ(MakeAvailabilityDecoder(c.generation, ByteVector(), bits, TestHashProvider())->ReadNext().valid,
              c.valid)
        << c.generation << " " << bits.ToString();
  }
}

TEST_F(AvailabilityInfoTest, FourthGenerationModifiers) {
  const ByteVector bits(std::vector<uint8_t>{0x04 | 0x10 | 0x20 | 0x40, 7, 0, 0, 0, 0x78, 0x56, 0x34, 0x12}.data(),
                        9);
  const AvailabilityEntry entry = AvailabilityInfo_v4(ByteVector(), bits, TestHashProvider()).ReadNext();
  ASSERT_TRUE(entry.valid);
  EXPECT_EQ(entry.have, 7u);
  EXPECT_EQ(entry.digest, 0x12345678u);
  EXPECT_TRUE(entry.empty_hash_allowed);
  EXPECT_FALSE(entry.offered);
  EXPECT_TRUE(entry.modification_ignored);
  // A complete entry with every modifier bit set still takes them.
  const ByteVector complete(std::vector<uint8_t>{0x01 | 0x02 | 0x20}.data(), 1);
  const AvailabilityEntry whole = AvailabilityInfo_v4(ByteVector(), complete, TestHashProvider()).ReadNext();
  EXPECT_TRUE(whole.complete);
  EXPECT_FALSE(whole.offered);
}

TEST_F(AvailabilityInfoTest, TheDigestCoversTheTreeHashThenTheStream) {
  const ByteVector tree_hash(20, 0x5A);
  auto digest = [&](const ByteVector& bits) {
    std::unique_ptr<BaseHash> hasher = TestHashProvider().NewHavePiecesHasher();
    hasher->Update(tree_hash);
    hasher->Update(bits);
    return hasher->Final();
  };
  AvailabilityInfo_v2 empty(tree_hash, ByteVector(), TestHashProvider());
  EXPECT_EQ(empty.GetHash(), digest(ByteVector()));
  const ByteVector bits(3, 0x01);
  AvailabilityInfo_v2 some(tree_hash, bits, TestHashProvider());
  const ByteVector& first = some.GetHash();
  EXPECT_EQ(first, digest(bits));
  EXPECT_EQ(&some.GetHash(), &first);

  // An encoder's digest is that of its tree hash and stream.
  AvailabilityInfo_v3 encoder(*fixture_.tree);
  AvailabilityInfo_v3 decoder(fixture_.tree->GetTreeHash(), encoder.GetBits(), TestHashProvider());
  EXPECT_EQ(encoder.GetHash(), decoder.GetHash());
  EXPECT_EQ(encoder.GetTreeHash(), fixture_.tree->GetTreeHash());
}

TEST(DigestPrefixTest, FirstFourDigestBytesLittleEndian) {
  EXPECT_EQ(DigestPrefix(TestHashProvider(), {}), 0u);
  // SHA-1 of "abc" begins A9 99 3E 36.
  const uint8_t abc[] = {'a', 'b', 'c'};
  EXPECT_EQ(DigestPrefix(TestHashProvider(), abc), 0x363E99A9u);
}

}  // namespace

}  // namespace zuza
