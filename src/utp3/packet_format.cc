#include "utp3/packet_format.h"

#include <algorithm>

#include "base/byte_copy.h"

namespace zuza {

namespace Utp3 {

namespace {

constexpr size_t kConnectionIdOffset = 2;
constexpr size_t kSequenceNumberOffset = 4;
constexpr size_t kLengthOffset = 8;
constexpr size_t kExtensionLengthOffset = 10;
constexpr size_t kSampleNumberOffset = 10;
constexpr size_t kAOffset = 12;

constexpr uint8_t kFirstCode = static_cast<uint8_t>(PktType::Data);
constexpr uint8_t kLastCode = static_cast<uint8_t>(PktType::SackRunsLast);

uint32_t XorShift32(uint32_t s) {
  s ^= s << 13;
  s ^= s >> 17;
  s ^= s << 5;
  return s;
}

// Bit i of a span of bytes, least significant bit of the first byte first.
bool BitAt(std::span<const uint8_t> bytes, uint64_t i) { return (bytes[i / 8] >> (i % 8)) & 1; }

}  // namespace

PacketHeader::PacketHeader(std::span<const uint8_t, kPacketHeaderSize> bytes) {
  std::copy(bytes.begin(), bytes.end(), bytes_.begin());
}

uint16_t PacketHeader::connection_id() const { return ReadLittleEndian16(&bytes_[kConnectionIdOffset]); }
SequenceNumber PacketHeader::sequence_number() const { return ReadLittleEndian32(&bytes_[kSequenceNumberOffset]); }
uint16_t PacketHeader::length() const { return ReadLittleEndian16(&bytes_[kLengthOffset]); }
uint16_t PacketHeader::extension_length() const { return ReadLittleEndian16(&bytes_[kExtensionLengthOffset]); }
uint32_t PacketHeader::sample_number() const { return ReadLittleEndian32(&bytes_[kSampleNumberOffset]); }
uint32_t PacketHeader::a() const { return ReadLittleEndian32(&bytes_[kAOffset]); }

void PacketHeader::set_connection_id(uint16_t id) { WriteLittleEndian16(&bytes_[kConnectionIdOffset], id); }
void PacketHeader::set_sequence_number(SequenceNumber number) {
  WriteLittleEndian32(&bytes_[kSequenceNumberOffset], number);
}
void PacketHeader::set_length(uint16_t length) { WriteLittleEndian16(&bytes_[kLengthOffset], length); }
void PacketHeader::set_extension_length(uint16_t length) {
  WriteLittleEndian16(&bytes_[kExtensionLengthOffset], length);
}
void PacketHeader::set_sample_number(uint32_t sample) { WriteLittleEndian32(&bytes_[kSampleNumberOffset], sample); }
void PacketHeader::set_a(uint32_t a) { WriteLittleEndian32(&bytes_[kAOffset], a); }

std::optional<ParsedPacket> ParsePacket(std::span<const uint8_t> datagram) {
  if (datagram.size() < kPacketHeaderSize) return std::nullopt;
  if (datagram[0] < kFirstCode || datagram[0] > kLastCode) return std::nullopt;
  ParsedPacket packet{PacketHeader(datagram.first<kPacketHeaderSize>()), {}, {}};
  size_t body1 = 0;
  size_t body2 = 0;
  switch (packet.type()) {
    case PktType::Data:
      body2 = packet.header.length();
      break;
    case PktType::Fin:
    case PktType::Reset:
      break;
    case PktType::Syn:
    case PktType::SynAck:
      body1 = packet.header.extension_length();
      break;
    case PktType::Ack:
    case PktType::SackBitmap:
    case PktType::SackRuns:
    case PktType::SackBloom:
    case PktType::SackRunsLast:
      body1 = packet.header.extension_length();
      body2 = packet.header.length();
      break;
  }
  const std::span<const uint8_t> bodies = datagram.subspan(kPacketHeaderSize);
  if (bodies.size() < body1 + body2) return std::nullopt;
  packet.body1 = bodies.first(body1);
  packet.body2 = bodies.subspan(body1, body2);
  return packet;
}

RateReport RateReport::Read(std::span<const uint8_t> body1) {
  RateReport report;
  const size_t count = std::min(kEntries, body1.size() / kEntrySize);
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* entry = body1.data() + i * kEntrySize;
    report.entries[i] = {ReadLittleEndian32(entry), ReadLittleEndian32(entry + 4), ReadLittleEndian32(entry + 8)};
  }
  return report;
}

void RateReport::Write(std::span<uint8_t, kSize> out) const {
  for (size_t i = 0; i < kEntries; ++i) {
    uint8_t* entry = out.data() + i * kEntrySize;
    WriteLittleEndian32(entry, entries[i].sample_number);
    WriteLittleEndian32(entry + 4, entries[i].receive_rate);
    WriteLittleEndian32(entry + 8, entries[i].packet_count);
  }
}

bool ByteRunsReader::IsMissing(uint32_t distance) {
  const uint64_t byte = distance / 8;
  if (byte < run_begin_) *this = ByteRunsReader(pairs_);
  while (!endless_ && byte >= run_end_) {
    run_begin_ = run_end_;
    if (pairs_.size() - next_pair_ < 2) {
      endless_ = true;
      pattern_ = 0;
      break;
    }
    const uint8_t count = pairs_[next_pair_];
    pattern_ = pairs_[next_pair_ + 1];
    next_pair_ += 2;
    if (count == 0) {
      endless_ = true;
      break;
    }
    run_end_ += count;
  }
  return (pattern_ >> (distance % 8)) & 1;
}

bool BitSetReader::IsMissing(uint32_t distance) const {
  // Bit d of little-endian 64-bit words is bit d mod 8 of byte d / 8.
  return distance / 8 < words_.size() && BitAt(words_, distance);
}

bool BloomFilterReader::IsMissing(uint32_t distance) const {
  const uint64_t m = uint64_t{bits_.size()} * 8;
  if (m == 0) return false;
  if (distance == 0) return BitAt(bits_, 0);
  uint32_t h = distance;
  for (int probe = 0; probe < 4; ++probe) {
    h = XorShift32(h);
    if (!BitAt(bits_, h % m)) return false;
  }
  return true;
}

}  // namespace Utp3

}  // namespace zuza
