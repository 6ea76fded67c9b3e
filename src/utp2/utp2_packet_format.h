#pragma once
// The second-generation transport's datagram: a 12-byte big-endian header
// (type and version, flags, connection id, 32-bit sequence and
// acknowledgement numbers), then either the payload or, in an
// acknowledgement with the missing-list flag, the list of sequence numbers
// the receiver still lacks. Parsing checks a datagram whole; the engine
// trusts the result.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "utp/utp_packet_format.h"

namespace zuza {

inline constexpr size_t kUtp2HeaderSize = 12;
inline constexpr uint8_t kUtp2Version = 3;
// Header flags.
inline constexpr uint8_t kUtp2EchoRequest = 0x01;
inline constexpr uint8_t kUtp2EchoReply = 0x02;
inline constexpr uint8_t kUtp2MissingList = 0x04;
// The missing list: upper bound and entry count after the header.
inline constexpr size_t kUtp2MissingListHeaderSize = kUtp2HeaderSize + 6;
inline constexpr size_t kUtp2MaxMissingEntries = 500;
inline constexpr uint32_t kUtp2MaxMissingSpan = 65534;

struct Utp2Header {
  UtpPacketType type = UtpPacketType::ST_DATA;
  uint8_t flags = 0;
  uint16_t connection_id = 0;
  uint32_t seq_nr = 0;
  uint32_t ack_nr = 0;
};

// A missing list as received: the entries are the peer's, in any order and
// with any repeats; only their count is checked against the datagram.
struct Utp2MissingList {
  uint32_t upper_bound = 0;
  std::span<const uint8_t> entries;  // 2 bytes each

  size_t count() const { return entries.size() / 2; }
  uint16_t entry(size_t index) const {
    return static_cast<uint16_t>(entries[2 * index] << 8 | entries[2 * index + 1]);
  }
};

// Why a missing list was refused.
enum class Utp2MissingListError : uint8_t { shorter_than_header, shorter_than_entries };

struct Utp2MissingListParse {
  std::optional<Utp2MissingList> list;
  Utp2MissingListError error = Utp2MissingListError::shorter_than_header;
  uint16_t count = 0;  // the count field, when the datagram holds it
};

void WriteUtp2Header(std::span<uint8_t, kUtp2HeaderSize> out, const Utp2Header& header);
// Offset 8, rewritten at every transmission.
void WriteUtp2AckNr(std::span<uint8_t> datagram, uint32_t ack_nr);

// At least 12 bytes, version 3 and a type below 5.
bool IsUtp2Datagram(std::span<const uint8_t> datagram);
// The header of a datagram IsUtp2Datagram takes; nothing otherwise.
std::optional<Utp2Header> ParseUtp2Header(std::span<const uint8_t> datagram);
// The list after the header of a datagram carrying the missing-list flag.
Utp2MissingListParse ParseUtp2MissingList(std::span<const uint8_t> datagram);

// A whole 12-byte datagram.
std::vector<uint8_t> BuildUtp2Datagram(const Utp2Header& header);
// An acknowledgement with the missing-list flag and the given entries
// (sequence number minus acknowledgement number).
std::vector<uint8_t> BuildUtp2MissingList(const Utp2Header& header, uint32_t upper_bound,
                                          std::span<const uint16_t> entries);

}  // namespace zuza
