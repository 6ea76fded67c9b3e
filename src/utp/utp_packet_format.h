#pragma once
// The first-generation transport's datagram: a 20-byte big-endian header,
// then an extension chain (selective acknowledgement, extension bits), then
// the payload. Parsing checks a datagram whole; the engine trusts the result.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace zuza {

inline constexpr size_t kUtpHeaderSize = 20;
inline constexpr uint8_t kUtpVersion = 1;

enum class UtpPacketType : uint8_t { ST_DATA = 0, ST_FIN = 1, ST_STATE = 2, ST_RESET = 3, ST_SYN = 4 };

enum class UtpExtension : uint8_t { none = 0, selective_ack = 1, extension_bits = 2 };

struct UtpHeader {
  UtpPacketType type = UtpPacketType::ST_DATA;
  UtpExtension extension = UtpExtension::none;
  uint16_t connection_id = 0;
  uint32_t timestamp = 0;             // sender's microseconds, low 32 bits
  uint32_t timestamp_difference = 0;  // microseconds
  uint32_t window = 0;
  uint16_t seq_nr = 0;
  uint16_t ack_nr = 0;
};

struct UtpDatagram {
  UtpHeader header;
  std::span<const uint8_t> selective_ack;  // empty when absent
  std::optional<std::array<uint8_t, 8>> extension_bits;
  std::span<const uint8_t> payload;
  size_t size = 0;  // the whole datagram
};

void WriteUtpHeader(std::span<uint8_t, kUtpHeaderSize> out, const UtpHeader& header);
// Offsets 4 and 8, written just before a datagram leaves.
void StampUtpTimes(std::span<uint8_t> datagram, uint32_t timestamp, uint32_t timestamp_difference);
// Offset 18, rewritten at every transmission.
void WriteUtpAckNr(std::span<uint8_t> datagram, uint16_t ack_nr);

// At least 20 bytes, version 1, a known type and a known first extension:
// the datagram is this transport's to handle.
bool IsUtpDatagram(std::span<const uint8_t> datagram);
// The header and its extensions; nothing when the datagram is not this
// transport's, its chain runs past the end, or extension bits are not 8 bytes.
std::optional<UtpDatagram> ParseUtpDatagram(std::span<const uint8_t> datagram);

}  // namespace zuza
