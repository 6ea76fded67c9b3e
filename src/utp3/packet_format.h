#pragma once
// The layout of the engine's datagrams: every UDP datagram carries one packet,
// a 16-byte PacketHeader and, by kind, body 1 (E bytes, the rate report of
// acknowledgements) and body 2 (L bytes: a data packet's payload, or the
// missing set of a selective acknowledgement). Every multi-byte field is
// little-endian and may sit at any offset.
//
// ParsePacket applies the receiver's checks to bytes from the network and
// hands back spans into those bytes; the readers below only ever look inside
// the spans they are given. Everything here is a plain value: any thread may
// use it, and a view lives no longer than the datagram it points into.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace zuza {

namespace Utp3 {

// The packet kinds. A receiver accepts exactly the codes Data to SackRunsLast.
enum class PktType : uint8_t {
  Data = 0xBF,
  Fin = 0xC0,
  Reset = 0xC1,
  Ack = 0xC2,
  Syn = 0xC3,
  SynAck = 0xC4,
  SackBitmap = 0xC5,
  SackRuns = 0xC6,
  SackBloom = 0xC7,
  SackRunsLast = 0xC8,
};

inline constexpr size_t kPacketHeaderSize = 16;

// Sequence numbers wrap: x is after y when the way forward from y to x is
// shorter than the way back. Two numbers exactly half the circle apart are
// neither after the other.
using SequenceNumber = uint32_t;

constexpr bool SequenceIsAfter(SequenceNumber x, SequenceNumber y) {
  return static_cast<uint32_t>(x - y) < static_cast<uint32_t>(y - x);
}

// The common header, kept as its 16 wire bytes so that fields sharing bytes
// (a data packet's sample number covers E and half of A) stay consistent.
// A default header is all zeros; bytes a kind does not use stay zero unless
// set.
class PacketHeader {
 public:
  PacketHeader() = default;
  explicit PacketHeader(std::span<const uint8_t, kPacketHeaderSize> bytes);

  // Byte 0. Only a header that ParsePacket accepted, or one this side set,
  // holds one of the listed kinds.
  PktType type() const { return static_cast<PktType>(bytes_[0]); }
  uint16_t connection_id() const;
  // The packet's own number for sequenced kinds; B, the low end of the
  // covered range, for acknowledgements.
  SequenceNumber sequence_number() const;
  // L: payload length (Data), offered packet size (Syn, SynAck), body 2
  // length (acknowledgements).
  uint16_t length() const;
  // E: body 1 length. Not in Data, whose bytes 10-13 are the sample number.
  uint16_t extension_length() const;
  uint32_t sample_number() const;
  // A: the high end or cumulative point of an acknowledgement; the sender's
  // receive limit in packets per millisecond in SynAck.
  uint32_t a() const;

  void set_type(PktType type) { bytes_[0] = static_cast<uint8_t>(type); }
  void set_connection_id(uint16_t id);
  void set_sequence_number(SequenceNumber number);
  void set_length(uint16_t length);
  void set_extension_length(uint16_t length);
  void set_sample_number(uint32_t sample);
  void set_a(uint32_t a);

  // The wire bytes, to be copied to the start of a datagram.
  std::span<const uint8_t, kPacketHeaderSize> bytes() const { return bytes_; }

 private:
  std::array<uint8_t, kPacketHeaderSize> bytes_{};
};

// A datagram that passed the receiver's checks, viewed in place. body1 is E
// bytes for acknowledgements, Syn and SynAck; body2 is the L bytes after it
// for acknowledgements, and the payload, the L bytes after the header, for
// Data. Other spans are empty, and bytes past what the header announces are
// in neither.
struct ParsedPacket {
  PktType type() const { return header.type(); }

  PacketHeader header;
  std::span<const uint8_t> body1;
  std::span<const uint8_t> body2;
};

// The receiver's checks: a datagram shorter than the header, of an unknown
// kind, or shorter than its header announces (16 + L for Data; 16 + E + L
// for Ack and the selective kinds; 16 + E for Syn and SynAck; 16 for Fin and
// Reset) is dropped.
std::optional<ParsedPacket> ParsePacket(std::span<const uint8_t> datagram);

// One receive-rate sample reported back to the data sender. A packet count
// of 0 marks an unused entry; a rate of 0 one not known yet.
struct RateReportEntry {
  uint32_t sample_number = 0;
  uint32_t receive_rate = 0;  // packets per second
  uint32_t packet_count = 0;

  bool operator==(const RateReportEntry&) const = default;
};

// Body 1 of acknowledgements: four entries of three 32-bit fields, newest
// sample first.
struct RateReport {
  static constexpr size_t kEntries = 4;
  static constexpr size_t kEntrySize = 12;
  static constexpr size_t kSize = kEntries * kEntrySize;

  // Reads min(4, body1.size() / 12) entries and ignores any rest; the
  // entries not read stay zero.
  static RateReport Read(std::span<const uint8_t> body1);
  void Write(std::span<uint8_t, kSize> out) const;

  bool operator==(const RateReport&) const = default;

  std::array<RateReportEntry, kEntries> entries{};
};

// The missing sets of selective acknowledgements. Distance d stands for the
// packet numbered A - d; a member is reported missing, anything else
// received. Since a member is resent and a non-member released, every
// reader errs towards members when the bytes are malformed.

// Body 2 of SackRuns and SackRunsLast: pairs (count, pattern) expanding to
// count bytes of pattern; bit k of expanded byte j is distance 8j + k. The
// pair (0, 0) ends the list, as does the end of body 2; past the end no
// distance is a member. A pair (0, p) with p non-zero repeats p for every
// distance after it, however far the caller asks. The reader expands pairs
// only as far as the distances asked: asking in increasing order reads each
// pair once; asking a lower distance starts over from the first pair.
class ByteRunsReader {
 public:
  explicit ByteRunsReader(std::span<const uint8_t> body2) : pairs_(body2) {}

  bool IsMissing(uint32_t distance);

 private:
  std::span<const uint8_t> pairs_;
  size_t next_pair_ = 0;
  // The expanded bytes [run_begin_, run_end_) hold pattern_; once the list
  // has ended or turned into a repeat, pattern_ holds for every byte after
  // run_begin_.
  uint64_t run_begin_ = 0;
  uint64_t run_end_ = 0;
  bool endless_ = false;
  uint8_t pattern_ = 0;
};

// Body 2 of SackBitmap: 64-bit little-endian words, bit d set when distance
// d is a member. Bytes after the last whole word count for nothing.
class BitSetReader {
 public:
  explicit BitSetReader(std::span<const uint8_t> body2) : words_(body2.first(body2.size() / 8 * 8)) {}

  bool IsMissing(uint32_t distance) const;

 private:
  std::span<const uint8_t> words_;
};

// Body 2 of SackBloom: a filter of m = 8 x length bits. Distance 0 is a
// member when bit 0 is set; any other distance d when the four bits
// h1..h4 mod m are set, h1 = x(d) and each next one x of the last, x being
// the 32-bit xorshift step. False members are resent, which is harmless. An
// empty filter has no members.
class BloomFilterReader {
 public:
  explicit BloomFilterReader(std::span<const uint8_t> body2) : bits_(body2) {}

  bool IsMissing(uint32_t distance) const;

 private:
  std::span<const uint8_t> bits_;
};

}  // namespace Utp3

}  // namespace zuza
