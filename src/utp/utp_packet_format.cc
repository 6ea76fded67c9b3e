#include "utp/utp_packet_format.h"

#include <algorithm>

#include "base/byte_copy.h"

namespace zuza {

namespace {

uint16_t Read16(const uint8_t* bytes) { return static_cast<uint16_t>(bytes[0] << 8 | bytes[1]); }

void Write16(uint8_t* out, uint16_t value) {
  out[0] = static_cast<uint8_t>(value >> 8);
  out[1] = static_cast<uint8_t>(value);
}

}  // namespace

void WriteUtpHeader(std::span<uint8_t, kUtpHeaderSize> out, const UtpHeader& header) {
  out[0] = static_cast<uint8_t>(static_cast<uint8_t>(header.type) << 4 | kUtpVersion);
  out[1] = static_cast<uint8_t>(header.extension);
  Write16(&out[2], header.connection_id);
  WriteBigEndian32(&out[4], header.timestamp);
  WriteBigEndian32(&out[8], header.timestamp_difference);
  WriteBigEndian32(&out[12], header.window);
  Write16(&out[16], header.seq_nr);
  Write16(&out[18], header.ack_nr);
}

void StampUtpTimes(std::span<uint8_t> datagram, uint32_t timestamp, uint32_t timestamp_difference) {
  WriteBigEndian32(&datagram[4], timestamp);
  WriteBigEndian32(&datagram[8], timestamp_difference);
}

void WriteUtpAckNr(std::span<uint8_t> datagram, uint16_t ack_nr) { Write16(&datagram[18], ack_nr); }

bool IsUtpDatagram(std::span<const uint8_t> datagram) {
  return datagram.size() >= kUtpHeaderSize && (datagram[0] & 0x0f) == kUtpVersion &&
         (datagram[0] >> 4) <= static_cast<uint8_t>(UtpPacketType::ST_SYN) &&
         datagram[1] <= static_cast<uint8_t>(UtpExtension::extension_bits);
}

std::optional<UtpDatagram> ParseUtpDatagram(std::span<const uint8_t> datagram) {
  if (!IsUtpDatagram(datagram)) return std::nullopt;
  UtpDatagram result;
  UtpHeader& header = result.header;
  header.type = static_cast<UtpPacketType>(datagram[0] >> 4);
  header.extension = static_cast<UtpExtension>(datagram[1]);
  header.connection_id = Read16(&datagram[2]);
  header.timestamp = ReadBigEndian32(&datagram[4]);
  header.timestamp_difference = ReadBigEndian32(&datagram[8]);
  header.window = ReadBigEndian32(&datagram[12]);
  header.seq_nr = Read16(&datagram[16]);
  header.ack_nr = Read16(&datagram[18]);
  size_t at = kUtpHeaderSize;
  uint8_t kind = datagram[1];
  while (kind != 0) {
    if (datagram.size() - at < 2) return std::nullopt;
    uint8_t next = datagram[at];
    size_t length = datagram[at + 1];
    at += 2;
    if (datagram.size() - at < length) return std::nullopt;
    std::span<const uint8_t> body = datagram.subspan(at, length);
    if (kind == static_cast<uint8_t>(UtpExtension::selective_ack)) {
      result.selective_ack = body;
    } else if (kind == static_cast<uint8_t>(UtpExtension::extension_bits)) {
      if (length != 8) return std::nullopt;
      std::array<uint8_t, 8> bits;
      std::copy(body.begin(), body.end(), bits.begin());
      result.extension_bits = bits;
    }
    at += length;
    kind = next;
  }
  result.payload = datagram.subspan(at);
  result.size = datagram.size();
  return result;
}

}  // namespace zuza
