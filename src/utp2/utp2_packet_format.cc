#include "utp2/utp2_packet_format.h"

#include "base/byte_copy.h"

namespace zuza {

void WriteUtp2Header(std::span<uint8_t, kUtp2HeaderSize> out, const Utp2Header& header) {
  out[0] = static_cast<uint8_t>(static_cast<uint8_t>(header.type) << 4 | kUtp2Version);
  out[1] = header.flags;
  out[2] = static_cast<uint8_t>(header.connection_id >> 8);
  out[3] = static_cast<uint8_t>(header.connection_id);
  WriteBigEndian32(out.data() + 4, header.seq_nr);
  WriteBigEndian32(out.data() + 8, header.ack_nr);
}

void WriteUtp2AckNr(std::span<uint8_t> datagram, uint32_t ack_nr) {
  WriteBigEndian32(datagram.data() + 8, ack_nr);
}

bool IsUtp2Datagram(std::span<const uint8_t> datagram) {
  return datagram.size() >= kUtp2HeaderSize && (datagram[0] & 0x0f) == kUtp2Version && (datagram[0] >> 4) < 5;
}

std::optional<Utp2Header> ParseUtp2Header(std::span<const uint8_t> datagram) {
  if (!IsUtp2Datagram(datagram)) return std::nullopt;
  return Utp2Header{.type = static_cast<UtpPacketType>(datagram[0] >> 4),
                    .flags = datagram[1],
                    .connection_id = static_cast<uint16_t>(datagram[2] << 8 | datagram[3]),
                    .seq_nr = ReadBigEndian32(datagram.data() + 4),
                    .ack_nr = ReadBigEndian32(datagram.data() + 8)};
}

Utp2MissingListParse ParseUtp2MissingList(std::span<const uint8_t> datagram) {
  Utp2MissingListParse parse;
  if (datagram.size() < kUtp2MissingListHeaderSize) return parse;
  parse.count = static_cast<uint16_t>(datagram[16] << 8 | datagram[17]);
  size_t needed = kUtp2MissingListHeaderSize + 2 * size_t{parse.count};
  if (datagram.size() < needed) {
    parse.error = Utp2MissingListError::shorter_than_entries;
    return parse;
  }
  parse.list = Utp2MissingList{.upper_bound = ReadBigEndian32(datagram.data() + 12),
                               .entries = datagram.subspan(kUtp2MissingListHeaderSize, 2 * size_t{parse.count})};
  return parse;
}

std::vector<uint8_t> BuildUtp2Datagram(const Utp2Header& header) {
  std::vector<uint8_t> bytes(kUtp2HeaderSize);
  WriteUtp2Header(std::span<uint8_t, kUtp2HeaderSize>(bytes.data(), kUtp2HeaderSize), header);
  return bytes;
}

std::vector<uint8_t> BuildUtp2MissingList(const Utp2Header& header, uint32_t upper_bound,
                                          std::span<const uint16_t> entries) {
  std::vector<uint8_t> bytes(kUtp2MissingListHeaderSize + 2 * entries.size());
  Utp2Header flagged = header;
  flagged.flags |= kUtp2MissingList;
  WriteUtp2Header(std::span<uint8_t, kUtp2HeaderSize>(bytes.data(), kUtp2HeaderSize), flagged);
  WriteBigEndian32(bytes.data() + 12, upper_bound);
  bytes[16] = static_cast<uint8_t>(entries.size() >> 8);
  bytes[17] = static_cast<uint8_t>(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    bytes[18 + 2 * i] = static_cast<uint8_t>(entries[i] >> 8);
    bytes[19 + 2 * i] = static_cast<uint8_t>(entries[i]);
  }
  return bytes;
}

}  // namespace zuza
