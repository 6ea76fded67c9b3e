#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytevector.h"
#include "utp3/engine_test_support.h"
#include "utp3/packet_format.h"

namespace zuza {

namespace Utp3 {

namespace {

ByteVector Concat(const ByteVector& a, const ByteVector& b) {
  ByteVector joined = a;
  joined.Append(b.data(), b.size());
  return joined;
}

// Header fields below: type, reserved, connection id, sequence number, L,
// E (or the sample number with A's low half, for Data), A.
struct ParseCase {
  std::string name;
  ByteVector datagram;
  bool accepted;
  size_t body1_size = 0;
  size_t body2_size = 0;
};

TEST(Utp3PacketFormatTest, TheReceiverChecksDropShortUnknownAndTruncatedDatagrams) {
  const ByteVector data_l4 = HexBytes("bf 00 0100 01000000 0400 00000000 0000");
  const ByteVector ack_e48 = HexBytes("c2 00 0100 00000000 0000 3000 02000000");
  const ByteVector fin = HexBytes("c0 00 0100 07000000 ffff ffff ffffffff");
  const ByteVector syn_e0 = HexBytes("c3 00 0100 07000000 c005 0000 00000000");
  const ByteVector syn_e4 = HexBytes("c3 00 0100 07000000 c005 0400 00000000");
  const ByteVector runs_e0_l4 = HexBytes("c6 00 0100 05000000 0400 0000 09000000");
  const ByteVector bloom_e48_l8 = HexBytes("c7 00 0100 05000000 0800 3000 09000000");
  const ByteVector zeros48(48, 0);
  const std::vector<ParseCase> cases = {
      {"15 bytes", HexBytes("bf 00 0100 01000000 0000 00000000 00"), false},
      {"type below the range", HexBytes("be 00 0100 01000000 0000 00000000 0000"), false},
      {"type above the range", HexBytes("c9 00 0100 01000000 0000 00000000 0000"), false},
      {"data one byte short of 16 + L", Concat(data_l4, HexBytes("aabbcc")), false},
      {"data of 16 + L", Concat(data_l4, HexBytes("aabbccdd")), true, 0, 4},
      {"data with trailing bytes", Concat(data_l4, HexBytes("aabbccdd eeff")), true, 0, 4},
      {"ack E = 48 of 63 bytes", Concat(ack_e48, ByteVector(47, 0)), false},
      {"ack E = 48 of 64 bytes", Concat(ack_e48, zeros48), true, 48, 0},
      {"fin needs only the header, whatever L and E say", fin, true},
      {"reset", HexBytes("c1 00 0100 00000000 0000 0000 00000000"), true},
      {"syn with E = 0: L is a packet size, not a body", syn_e0, true},
      {"syn one byte short of 16 + E", Concat(syn_e4, HexBytes("010203")), false},
      {"syn of 16 + E", Concat(syn_e4, HexBytes("01020304")), true, 4, 0},
      {"sack runs one byte short", Concat(runs_e0_l4, HexBytes("0201 01")), false},
      {"sack runs of 16 + L", Concat(runs_e0_l4, HexBytes("0201 0180")), true, 0, 4},
      {"sack bloom one byte short of 16 + E + L", Concat(bloom_e48_l8, ByteVector(55, 0)), false},
      {"sack bloom of 16 + E + L", Concat(bloom_e48_l8, ByteVector(56, 0)), true, 48, 8},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<ParsedPacket> packet = ParsePacket(c.datagram);
    ASSERT_EQ(packet.has_value(), c.accepted);
    if (!c.accepted) continue;
    EXPECT_EQ(static_cast<uint8_t>(packet->type()), c.datagram[0]);
    EXPECT_EQ(packet->body1.size(), c.body1_size);
    EXPECT_EQ(packet->body2.size(), c.body2_size);
    if (c.body1_size > 0) {
      EXPECT_EQ(packet->body1.data(), c.datagram.data() + kPacketHeaderSize);
    }
    if (c.body2_size > 0) {
      EXPECT_EQ(packet->body2.data(), c.datagram.data() + kPacketHeaderSize + c.body1_size);
    }
  }
}

TEST(Utp3PacketFormatTest, FieldsAreReadLittleEndianAtAnyOffsetAndTheDataPayloadIsExactlyL) {
  // One byte in front, so that every field sits at an odd address.
  const ByteVector buffer = HexBytes("55 bf 00 3412 78563412 0400 efbeadde 0000 0a0b0c0d 0e0f");
  const std::span<const uint8_t> datagram = std::span<const uint8_t>(buffer).subspan(1);
  const std::optional<ParsedPacket> data = ParsePacket(datagram);
  ASSERT_TRUE(data);
  EXPECT_EQ(data->type(), PktType::Data);
  EXPECT_EQ(data->header.connection_id(), 0x1234);
  EXPECT_EQ(data->header.sequence_number(), 0x12345678u);
  EXPECT_EQ(data->header.length(), 4);
  EXPECT_EQ(data->header.sample_number(), 0xdeadbeefu);
  EXPECT_EQ(ByteVector(data->body2.data(), data->body2.size()), HexBytes("0a0b0c0d"));
  EXPECT_TRUE(data->body1.empty());

  const ByteVector sack = HexBytes("c8 00 cdab 00000000 0200 0c00 feffffff 01000000 02000000 03000000 0201");
  const std::optional<ParsedPacket> runs = ParsePacket(sack);
  ASSERT_TRUE(runs);
  EXPECT_EQ(runs->type(), PktType::SackRunsLast);
  EXPECT_EQ(runs->header.connection_id(), 0xabcd);
  EXPECT_EQ(runs->header.sequence_number(), 0u);
  EXPECT_EQ(runs->header.length(), 2);
  EXPECT_EQ(runs->header.extension_length(), 12);
  EXPECT_EQ(runs->header.a(), 0xfffffffeu);
  EXPECT_EQ(RateReport::Read(runs->body1).entries[0], (RateReportEntry{1, 2, 3}));
  EXPECT_EQ(ByteVector(runs->body2.data(), runs->body2.size()), HexBytes("0201"));
}

TEST(Utp3PacketFormatTest, HeadersWrittenFieldByFieldGiveTheWireBytes) {
  PacketHeader data;
  data.set_type(PktType::Data);
  data.set_connection_id(0x1234);
  data.set_sequence_number(0x12345678);
  data.set_length(1440);
  data.set_sample_number(0xdeadbeef);

  PacketHeader ack;
  ack.set_type(PktType::Ack);
  ack.set_connection_id(0xabcd);
  ack.set_extension_length(RateReport::kSize);
  ack.set_a(2);

  PacketHeader syn_ack;
  syn_ack.set_type(PktType::SynAck);
  syn_ack.set_connection_id(0x0102);
  syn_ack.set_sequence_number(0xffffffff);
  syn_ack.set_length(1472);
  syn_ack.set_a(50);

  PacketHeader reset;
  reset.set_type(PktType::Reset);
  reset.set_connection_id(0xfffe);

  const struct {
    const PacketHeader& header;
    ByteVector wire;
  } cases[] = {
      {data, HexBytes("bf 00 3412 78563412 a005 efbeadde 0000")},
      {ack, HexBytes("c2 00 cdab 00000000 0000 3000 02000000")},
      {syn_ack, HexBytes("c4 00 0201 ffffffff c005 0000 32000000")},
      {reset, HexBytes("c1 00 feff 00000000 0000 0000 00000000")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.wire.ToString());
    const std::span<const uint8_t> bytes = c.header.bytes();
    EXPECT_EQ(ByteVector(bytes.data(), bytes.size()), c.wire);
    const PacketHeader read(std::span<const uint8_t, kPacketHeaderSize>(c.wire.data(), kPacketHeaderSize));
    EXPECT_EQ(read.type(), c.header.type());
    EXPECT_EQ(read.connection_id(), c.header.connection_id());
    EXPECT_EQ(read.sequence_number(), c.header.sequence_number());
    EXPECT_EQ(read.a(), c.header.a());
  }
}

TEST(Utp3PacketFormatTest, SequenceNumbersCompareAroundTheCircle) {
  const struct {
    SequenceNumber x;
    SequenceNumber y;
    bool after;
  } cases[] = {
      {2, 0xffffffff, true},  {0xffffffff, 2, false}, {1, 0, true},
      {0, 1, false},          {5, 5, false},          {0x7fffffff, 0, true},
      {0x80000000, 0, false}, {0, 0x80000000, false}, {0x80000001, 0, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SequenceIsAfter(c.x, c.y), c.after) << c.x << " after " << c.y;
  }
}

TEST(Utp3PacketFormatTest, ARateReportReadsWholeEntriesUpToFourAndWritesBackItsBytes) {
  const ByteVector four_entries = HexBytes(
      "04030201 e8030000 07000000"
      "05030201 00000000 01000000"
      "06030201 10270000 ffffffff"
      "07030201 01000000 02000000");
  const RateReport full{{{{0x01020304, 1000, 7}, {0x01020305, 0, 1}, {0x01020306, 10000, 0xffffffff},
                          {0x01020307, 1, 2}}}};
  const ByteVector body = Concat(four_entries, ByteVector(52, 0xff));  // 100 bytes
  const struct {
    size_t e;
    size_t entries;
  } cases[] = {{100, 4}, {48, 4}, {47, 3}, {40, 3}, {12, 1}, {11, 0}, {0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.e);
    RateReport expected;
    for (size_t i = 0; i < c.entries; ++i) expected.entries[i] = full.entries[i];
    EXPECT_EQ(RateReport::Read(std::span<const uint8_t>(body).first(c.e)), expected);
  }

  uint8_t written[RateReport::kSize];
  full.Write(written);
  EXPECT_EQ(ByteVector(written, sizeof written), four_entries);
}

// Which distances of [0, last] a reader reports missing, asked in order.
template <typename Reader>
std::vector<uint32_t> MissingUpTo(Reader& reader, uint32_t last) {
  std::vector<uint32_t> missing;
  for (uint32_t d = 0; d <= last; ++d) {
    if (reader.IsMissing(d)) missing.push_back(d);
  }
  return missing;
}

struct RunsCase {
  std::string name;
  ByteVector pairs;
  std::function<bool(uint32_t)> missing;
};

TEST(Utp3PacketFormatTest, ByteRunsExpandLazilyAndEndAtAZeroPair) {
  const auto among = [](std::vector<uint32_t> set) {
    return [set](uint32_t d) { return std::find(set.begin(), set.end(), d) != set.end(); };
  };
  const std::vector<RunsCase> cases = {
      {"two ones then one high bit", HexBytes("0201 0180"), among({0, 8, 23})},
      {"zero bytes before a hole", HexBytes("0200 0101"), among({16})},
      {"the zero pair ends the list", HexBytes("0000"), among({})},
      {"nothing after the zero pair counts", HexBytes("0102 0000 01ff"), among({1})},
      {"an empty list", HexBytes(""), among({})},
      {"an odd last byte is no pair", HexBytes("0101 ff"), among({0})},
      {"a repeated pattern covers every distance asked", HexBytes("00ff"), [](uint32_t) { return true; }},
      {"a repeat after runs", HexBytes("0101 0010"), [](uint32_t d) { return d == 0 || (d >= 8 && d % 8 == 4); }},
      {"full runs of 255 bytes", HexBytes("ffff ffff 0101"), [](uint32_t d) { return d <= 4080; }},
  };
  for (const RunsCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The acknowledgement walk asks upward but skips distances it has no
    // packet for; every stride must read the same set.
    for (uint32_t stride : {1u, 3u, 8u, 255u, 2041u}) {
      ByteRunsReader reader(c.pairs);
      for (uint32_t d = 0; d <= 6000; d += stride) {
        ASSERT_EQ(reader.IsMissing(d), c.missing(d)) << "distance " << d << " stride " << stride;
      }
      for (uint32_t d : {1000000u, 0xfffffff8u, 0xffffffffu}) {
        ASSERT_EQ(reader.IsMissing(d), c.missing(d)) << "distance " << d;
      }
      // Asking lower again starts over instead of answering from a later run.
      for (uint32_t d = 24; d-- > 0;) ASSERT_EQ(reader.IsMissing(d), c.missing(d)) << "back to " << d;
    }
  }
}

TEST(Utp3PacketFormatTest, ABitSetCountsWholeLittleEndianWordsOnly) {
  const struct {
    std::string name;
    ByteVector words;
    std::vector<uint32_t> missing;
  } cases[] = {
      {"first and last bit of a word, then the next word's first",
       HexBytes("0100000000000080 0100000000000000 ffffffffffffff"), {0, 63, 64}},
      {"a partial word only", HexBytes("ffffffffffffff"), {}},
      {"empty", HexBytes(""), {}},
      {"bits inside the second word", HexBytes("0000000000000000 0002000000000010"), {73, 124}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const BitSetReader reader(c.words);
    EXPECT_EQ(MissingUpTo(reader, 1000), c.missing);
    EXPECT_FALSE(reader.IsMissing(0xffffffff));
  }
}

TEST(Utp3PacketFormatTest, ABloomFilterAnswersAsAnIndependentComputationDoes) {
  // The filters and their members in [0, 70000) come from this Python, run
  // once apart from the code under test:
  //   def x(s):
  //     s ^= (s << 13) & 0xFFFFFFFF; s ^= s >> 17; s ^= (s << 5) & 0xFFFFFFFF; return s
  //   m = 13 * 8; bits = [0] * m
  //   for d in (3, 77, 1000, 65537):   # h = d, then four times h = x(h), bit h % m
  //     ...set the four probed bits...
  //   member(d) = bits[0] if d == 0 else all four probed bits set
  // The second filter is the first with bit 0 set as well; the members
  // beyond the four inserted are false positives, reported all the same.
  const struct {
    std::string name;
    ByteVector filter;
    std::vector<uint32_t> members;
  } cases[] = {
      {"four distances inserted", HexBytes("000a0004002082080001430112"),
       {3, 77, 1000, 8503, 11651, 14132, 16790, 17338, 20795, 25348, 27820,
        29746, 31820, 33985, 37256, 42931, 48009, 52094, 52523, 64058, 65537, 69087}},
      {"and bit 0 set", HexBytes("010a0004002082080001430112"),
       {0,     3,     77,    1000,  2381,  8503,  11651, 14132, 16790, 17338, 20795, 25348, 27820, 29670, 29746,
        31820, 33985, 37256, 42931, 43092, 48009, 48802, 52094, 52523, 52608, 56730, 59267, 64058, 65537, 69087}},
      {"all zero bits", ByteVector(13, 0), {}},
      {"empty", HexBytes(""), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const BloomFilterReader reader(c.filter);
    EXPECT_EQ(MissingUpTo(reader, 69999), c.members);
  }
  EXPECT_FALSE(BloomFilterReader({}).IsMissing(0xffffffff));
}

}  // namespace

}  // namespace Utp3

}  // namespace zuza
