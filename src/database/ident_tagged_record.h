#pragma once
// The ident-tagged record: metadata stored under a path key together with the
// ident of the entry version it belongs to, so that a reader asking for
// another version gets nothing. Layout (little-endian, no padding):
//   8 bytes   magic 3F BE 93 68 55 BB AE FF
//   4 bytes   n, the ident's length
//   n bytes   the ident
//   the rest  the payload, at least one byte
// Any other value (too short, another magic, no byte left for a payload)
// reads as untagged: the whole value is the payload and the ident is empty,
// which matches every ident asked for.
//
// Values and views only; any thread.

#include <cstdint>
#include <span>

#include "base/bytevector.h"

namespace zuza {

ByteVector EncodeIdentTaggedRecord(std::span<const uint8_t> ident, std::span<const uint8_t> payload);

enum class IdentTaggedForm {
  kTagged,
  kUntagged,
  // The magic is there, but the declared ident leaves no byte for a payload
  // (or claims more than follows): read as untagged, worth a log line.
  kNoRoomForPayload,
};

// Views into the decoded value.
struct IdentTaggedRecord {
  IdentTaggedForm form = IdentTaggedForm::kUntagged;
  std::span<const uint8_t> ident;
  std::span<const uint8_t> payload;
  // n as stored, for kNoRoomForPayload's log line; 0 when untagged.
  uint32_t declared_ident_size = 0;

  // An empty (untagged) ident matches every ident.
  bool Matches(std::span<const uint8_t> wanted) const;
};

IdentTaggedRecord DecodeIdentTaggedRecord(std::span<const uint8_t> value);

}  // namespace zuza
