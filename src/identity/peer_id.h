#pragma once
// PeerID: the 20-byte identifier of a device, or of a folder's presence on a
// device where a folder key carries one of its own. All zero is "no id". The
// high nibble of the first byte is the id's format version: ids made here
// are version 2 (first byte 0x20) with 19 random bytes; ids from peers may
// carry anything. Log lines print the short id, the last two bytes, as
// "%04X", and whole ids with "%H".
//
// A plain value: copy it freely across threads. The device's own id is a
// process-wide value set by the core manager when it loads its state, before
// folders start; SetLocalPeerId and GetLocalPeerId may be called from any
// thread.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/bytevector.h"

namespace zuza {

class PeerID {
 public:
  static constexpr size_t kSize = 20;

  // The empty id.
  PeerID() = default;

  // The bytes when there are exactly 20 of them; else the empty id.
  static PeerID FromBytes(std::span<const uint8_t> bytes);
  // 40 hexadecimal digits (either case), else lenient Base32 (codec/base64.h)
  // of which the first 20 bytes are kept. A text that breaks off keeps what
  // was read before the break; bytes never reached stay zero.
  static PeerID FromString(std::string_view text);
  // The strict form of FromString for ids a user typed: all 40 hexadecimal
  // digits, or Base32 of exactly 20 bytes; nothing otherwise (a few
  // characters are no device however they decode).
  static std::optional<PeerID> Parse(std::string_view text);
  // 0x20 and 19 bytes of the system's cryptographic random source. When the
  // source fails it is reported and the id keeps what it holds.
  static PeerID Generate();

  bool IsSet() const;
  // The high nibble of the first byte (0 to 15).
  int GetVersion() const { return bytes_[0] >> 4; }
  // False only for a non-empty id of version 0 (an old peer's).
  bool IsVersionedOrEmpty() const { return GetVersion() != 0 || !IsSet(); }
  // Bytes 18 and 19, big-endian.
  uint16_t ShortId() const { return static_cast<uint16_t>(bytes_[18] << 8 | bytes_[19]); }
  // 40 upper-case hexadecimal digits ("%H").
  std::string Format() const;
  // 32 Base32 characters, the form user interfaces show and read back.
  std::string ToBase32() const;
  ByteVector ToByteVector() const { return ByteVector(bytes_.data(), bytes_.size()); }
  const std::array<uint8_t, kSize>& bytes() const { return bytes_; }

  friend bool operator==(const PeerID& a, const PeerID& b) = default;

 private:
  std::array<uint8_t, kSize> bytes_{};
};

// The device's own id; empty until it is set.
PeerID GetLocalPeerId();
void SetLocalPeerId(const PeerID& id);

// The record's id when it is set, else the device's own.
PeerID PeerIdOrLocal(const PeerID& recordId);

}  // namespace zuza
