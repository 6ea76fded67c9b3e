#pragma once
// What the acknowledgement tests share: packet headers to mark, an emitter
// that keeps every acknowledgement as the datagram the queue would send, and
// a decoder that reads one decision's datagrams back with the receiver's
// own readers into the set of numbers they call missing.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/bytevector.h"
#include "utp3/ack_packet.h"
#include "utp3/engine_test_support.h"
#include "utp3/packet_format.h"

namespace zuza {

namespace Utp3 {

constexpr uint16_t kTestConnectionId = 0x1234;

inline PacketHeader MakeHeader(PktType type, SequenceNumber number, uint32_t sample = 0) {
  PacketHeader header;
  header.set_type(type);
  header.set_connection_id(kTestConnectionId);
  header.set_sequence_number(number);
  if (type == PktType::Data) header.set_sample_number(sample);
  return header;
}

struct EmittedAck {
  ByteVector datagram;
  uint64_t ack_rounds;
};

// Builds each acknowledgement into a datagram of exactly its size.
class AckRecorder {
 public:
  AckEmitter Emitter() {
    return [this](PktType type, UserData body1, UserData body2, SequenceNumber a, SequenceNumber b,
                  uint64_t ack_rounds) {
      ByteVector datagram(AckPacketSize(body1.size(), body2.size()), 0);
      const std::optional<std::span<uint8_t>> built =
          BuildAckPacket(datagram, type, kTestConnectionId, body1, body2, a, b);
      ASSERT_TRUE(built);
      EXPECT_EQ(built->size(), datagram.size());
      acks_.push_back({std::move(datagram), ack_rounds});
    };
  }

  // The acknowledgements emitted since the last call.
  std::vector<EmittedAck> Take() { return std::exchange(acks_, {}); }

 private:
  std::vector<EmittedAck> acks_;
};

// One decision read back: A of its first packet (the highest number
// received) and the numbers it lists as missing, highest first.
struct DecodedAcks {
  SequenceNumber highest = 0;
  std::vector<SequenceNumber> missing;
  RateReport report;
};

// Reads the datagrams of one decision and checks their shape: one Ack, or
// SackRuns pieces whose ranges follow each other downward and a closing
// SackRunsLast; the rate report in the first packet only, no SACK body
// longer than capacity, and nothing missing outside a piece's range. The
// last piece reaches down to lowest, the oldest number the sender could
// still have outstanding (numbers below it are not looked at).
inline std::optional<DecodedAcks> DecodeAcks(const std::vector<EmittedAck>& acks, SequenceNumber lowest,
                                             size_t capacity) {
  if (acks.empty()) {
    ADD_FAILURE() << "no acknowledgement";
    return std::nullopt;
  }
  DecodedAcks decoded;
  std::optional<SequenceNumber> next_top;
  for (size_t i = 0; i < acks.size(); ++i) {
    SCOPED_TRACE(i);
    const std::optional<ParsedPacket> packet = ParsePacket(acks[i].datagram);
    if (!packet) {
      ADD_FAILURE() << "unreadable datagram " << acks[i].datagram.ToString();
      return std::nullopt;
    }
    EXPECT_EQ(packet->header.connection_id(), kTestConnectionId);
    EXPECT_EQ(packet->body1.size(), i == 0 ? RateReport::kSize : 0u);
    EXPECT_EQ(acks[i].ack_rounds, acks[0].ack_rounds);
    const SequenceNumber a = packet->header.a();
    if (i == 0) {
      decoded.highest = a;
      decoded.report = RateReport::Read(packet->body1);
    } else {
      EXPECT_EQ(a, *next_top);
    }
    const bool last = i + 1 == acks.size();
    if (packet->type() == PktType::Ack) {
      EXPECT_EQ(acks.size(), 1u);
      EXPECT_EQ(packet->header.sequence_number(), 0u);
      EXPECT_TRUE(packet->body2.empty());
      return decoded;
    }
    EXPECT_EQ(packet->type(), last ? PktType::SackRunsLast : PktType::SackRuns);
    EXPECT_LE(packet->body2.size(), capacity);
    const SequenceNumber bottom = last ? lowest : packet->header.sequence_number();
    if (!last) {
      EXPECT_FALSE(SequenceIsAfter(bottom, a));
    }
    // The pairs may stand for a few distances past the range; those must
    // not be missing, nor can the list end in an endless repeat.
    uint64_t expanded = 0;
    for (size_t pair = 0; pair + 1 < packet->body2.size(); pair += 2) {
      EXPECT_NE(packet->body2[pair], 0) << "pair " << pair / 2;
      expanded += uint64_t{packet->body2[pair]} * 8;
    }
    ByteRunsReader reader(packet->body2);
    const uint64_t range = uint64_t{static_cast<uint32_t>(a - bottom)} + 1;
    for (uint64_t distance = 0; distance < std::max(range, expanded); ++distance) {
      if (!reader.IsMissing(static_cast<uint32_t>(distance))) continue;
      EXPECT_LT(distance, range) << "missing past the range";
      decoded.missing.push_back(a - static_cast<SequenceNumber>(distance));
    }
    next_top = bottom - 1;
  }
  return decoded;
}

}  // namespace Utp3

}  // namespace zuza
