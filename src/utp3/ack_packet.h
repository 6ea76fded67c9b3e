#pragma once
// Acknowledgement datagrams as the acknowledgement generation hands them
// out: a packet kind, body 1 (the rate report, or nothing), body 2 (the
// missing set of a selective acknowledgement, or nothing) and the two
// sequence fields, A for header offset 12 and B for offset 4. The
// acknowledgement queue turns each one into a datagram with BuildAckPacket,
// in a span it takes from its own arena.
//
// Everything here is a plain value or a pure function: any thread may use it.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include "utp3/packet_format.h"

namespace zuza {

namespace Utp3 {

// Bytes lent for the length of one call.
using UserData = std::span<const uint8_t>;

// Receives each acknowledgement as it is produced: kind, body 1, body 2, A,
// B, and the number of the acknowledgement decision that produced it. The
// bodies live only for the call.
using AckEmitter = std::function<void(PktType type, UserData body1, UserData body2, SequenceNumber a,
                                      SequenceNumber b, uint64_t ack_rounds)>;

// The datagram's length: the header, then body 1, then body 2.
constexpr size_t AckPacketSize(size_t body1_size, size_t body2_size) {
  return kPacketHeaderSize + body1_size + body2_size;
}

// Writes the datagram to the start of out: the header (E = body 1's length,
// L = body 2's, reserved byte 0), body 1, body 2. Returns the bytes
// written; none when out is shorter than AckPacketSize or a body is longer
// than its 16-bit length field can say.
std::optional<std::span<uint8_t>> BuildAckPacket(std::span<uint8_t> out, PktType type, uint16_t connection_id,
                                                 UserData body1, UserData body2, SequenceNumber a,
                                                 SequenceNumber b);

}  // namespace Utp3

}  // namespace zuza
